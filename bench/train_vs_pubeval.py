"""Learning check of TD(0) self-play: trains a 196-input network with
td_train, saves a checkpoint at each of the given game counts and plays each
against PubEval (fixed seed), printing points per game with its standard
error and the training speed, and drawing the learning curve to a PNG
(matplotlib, a benchmark-only dependency; the curve is skipped without it).

Training runs in segments between checkpoints, each resuming the last one
with its own dice seed (seed + segment number), so a checkpoint is the
network after exactly that many games.

  python bench/train_vs_pubeval.py --checkpoints 0,20000,100000,200000
"""
import argparse
import math
import os
import shutil
import tempfile
import time

import ravek_core as rc


def points_per_game(stats):
    """Mean points per game for the network and its standard error."""
    outcomes = [(1, stats.p1_wins), (2, stats.p1_gammons), (3, stats.p1_backgammons),
                (-1, stats.p2_wins), (-2, stats.p2_gammons), (-3, stats.p2_backgammons)]
    n = stats.n_games
    mean = sum(v * c for v, c in outcomes) / n
    var = sum(c * (v - mean) ** 2 for v, c in outcomes) / (n - 1)
    return mean, math.sqrt(var / n)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--checkpoints", default="0,20000,100000,200000",
                    help="game counts to evaluate at, ascending")
    ap.add_argument("--hidden", type=int, default=120)
    ap.add_argument("--alpha", type=float, default=0.1)
    ap.add_argument("--eps", type=float, default=0.1)
    ap.add_argument("--seed", type=int, default=42)
    ap.add_argument("--eval-games", type=int, default=5000)
    ap.add_argument("--eval-seed", type=int, default=12345)
    ap.add_argument("--eval-threads", type=int, default=0)
    ap.add_argument("--dir", default="", help="where the checkpoints go (default: a temporary directory)")
    ap.add_argument("--png", default="train_vs_pubeval.png")
    args = ap.parse_args()
    if args.eval_games < 2:
        ap.error("--eval-games must be at least 2")
    checkpoints = sorted({int(c) for c in args.checkpoints.split(",")})

    work = args.dir or tempfile.mkdtemp(prefix="td_curve_")
    os.makedirs(work, exist_ok=True)
    done, previous, train_seconds = 0, "", 0.0
    rows = []
    print(f"{'games':>8} {'ppg':>8} {'stderr':>7} {'train games/s':>14}")
    for segment, target in enumerate(checkpoints):
        games = target - done
        t0 = time.perf_counter()
        rc.td_train(n_games=games, alpha=args.alpha, n_hidden=args.hidden, eps=args.eps,
                    seed=(args.seed + segment) % 2**32, benchmark_interval=max(games, 1),
                    model_name="seg", models_dir=work, resume_from=previous)
        seconds = time.perf_counter() - t0
        train_seconds += seconds
        checkpoint = os.path.join(work, f"td_{target}.weights")
        shutil.copyfile(os.path.join(work, "seg.weights"), checkpoint)
        previous, done = checkpoint, target
        stats = rc.play_games_nn_vs_pubeval(checkpoint, n_hidden=args.hidden, n_games=args.eval_games,
                                            seed=args.eval_seed, n_threads=args.eval_threads)
        ppg, se = points_per_game(stats)
        speed = f"{games / seconds:14.0f}" if games > 0 else f"{'':14}"
        print(f"{target:8d} {ppg:+8.3f} {se:7.3f} {speed}", flush=True)
        rows.append((target, ppg, se))
    if done > 0:
        print(f"training: {done} games in {train_seconds:.1f} s, {done / train_seconds:.0f} games/s on one core")

    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed: no curve drawn")
        return
    fig, ax = plt.subplots(figsize=(6, 4))
    ax.errorbar([r[0] for r in rows], [r[1] for r in rows], yerr=[r[2] for r in rows], marker="o", capsize=3)
    ax.axhline(0, color="grey", linewidth=0.5)
    ax.set_xlabel("games trained")
    ax.set_ylabel(f"points per game vs PubEval ({args.eval_games} games)")
    ax.set_title(f"TD(0) 196x{args.hidden}, alpha {args.alpha}")
    fig.tight_layout()
    fig.savefig(args.png, dpi=80)
    print("curve:", args.png)


if __name__ == "__main__":
    main()
