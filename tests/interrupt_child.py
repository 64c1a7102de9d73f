"""One long call of the module, stopped by Ctrl-C, for test_interrupt.py.

Usage: interrupt_child.py CASE MODE WORKDIR WEIGHTS_DIR; WEIGHTS_DIR holds the
plan networks the test wrote, files are written in WORKDIR. MODE "interrupt":
builds the case, prints "ready" with the monotonic clock, starts the long call
(minutes or more unless stopped) and, once KeyboardInterrupt ends it, prints
"interrupted" with the clock and then what the case's follow-up call answers
("after ..."), made with the same objects. MODE "fresh": builds the case and
prints only the follow-up's answer, for comparison with a fresh process. What
the engine prints goes to /dev/null.
"""
import hashlib
import os
import signal
import sys
import time

import numpy as np

import ravek_core as rc

START = [0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0]
C = rc.CubeOwner.CENTERED
HIDDEN = [16, 24, 24, 24, 24]  # the plan networks' sizes (written by the test)
MODE = "interrupt"
PATHS = [f"plan{i}.w" for i in range(5)]  # in WEIGHTS_DIR, set by main()
PLANS = {}
PAIR_SIZES = [4] * 17
FOREVER = 10 ** 8


def positions(n, seed=7):
    """Pre-roll contact positions of seeded random play."""
    rng = np.random.default_rng(seed)
    out, b = [], list(START)
    while len(out) < n:
        if rc.check_game_over(b) or rc.is_race(b):
            b = list(START)
        out.append(b)
        moves = rc.possible_moves(b, int(rng.integers(1, 7)), int(rng.integers(1, 7)))
        b = rc.flip_board(moves[int(rng.integers(len(moves)))])
    return out


def gameplan():
    return rc.GamePlanStrategy(*PATHS, *HIDDEN)


def multipy(n_plies, **kw):
    return rc.create_multipy_5nn(*PATHS, *HIDDEN, n_plies=n_plies, **kw)


def rollout(**kw):
    return rc.create_rollout_5nn(*PATHS, *HIDDEN, **kw)


def scenarios(n):
    s = rc.ScenarioSet()
    for i, b in enumerate(positions(n)):
        d1, d2 = 1 + i % 6, 1 + (i // 6) % 6
        answers = [rc.flip_board(m) for m in rc.possible_moves(b, d1, d2)]
        s.add(b, d1, d2, answers, [0.0] + [0.1] * (len(answers) - 1))
    return s


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def shrink(ro, n_trials=36, depth=5):
    """The same rollout strategy, told to run a short rollout next."""
    ro.config().n_trials = n_trials
    ro.config().truncation_depth = depth
    ro.config().target_se = 0.0
    return ro


# --- The cases: each returns (long call, follow-up call or None). ---

def cube_decision_rollout():
    long = lambda: rc.cube_decision_rollout(START, n_trials=20000, truncation_depth=0, n_threads=2, **PLANS)
    after = lambda: rc.cube_decision_rollout(START, n_trials=36, truncation_depth=5, n_threads=2, **PLANS)
    return long, after


def cube_decision_rollout_nested():
    # Every trial's cube action is a nested rollout of its own.
    nested = rc.TrialEvalConfig(0, 200000, 5, 1)
    long = lambda: rc.cube_decision_rollout(START, n_trials=36, truncation_depth=5, n_threads=1, cube=nested,
                                            **PLANS)
    return long, None


def rollout_evaluate_board():
    ro = rollout(n_trials=20000, truncation_depth=0, n_threads=2)
    post = rc.possible_moves(START, 3, 1)[0]
    return (lambda: ro.evaluate_board(post, START)), (lambda: shrink(ro).evaluate_board(post, START))


def rollout_evaluate_board_with_progress():
    ro = rollout(n_trials=20000, truncation_depth=0, n_threads=2)
    post = rc.possible_moves(START, 3, 1)[0]
    reports = []
    long = lambda: ro.evaluate_board(post, START, lambda done, total: reports.append(done))
    return long, (lambda: shrink(ro).evaluate_board(post, START, lambda done, total: None))


def rollout_position_one_thread():
    ro = rollout(n_trials=20000, truncation_depth=0, n_threads=1)
    post = rc.possible_moves(START, 3, 1)[0]
    return (lambda: ro.rollout_position(post)), (lambda: shrink(ro).rollout_position(post).equity)


def rollout_cube():
    ro = rollout(n_trials=20000, truncation_depth=0, n_threads=2)
    return (lambda: ro.cube_decision(START, owner=C)), (lambda: shrink(ro).cube_decision(START, owner=C))


def rollout_cube_to_target_se():
    ro = rc.create_rollout("5nn", PATHS, HIDDEN, n_trials=72, truncation_depth=0, n_threads=2, target_se=1e-9,
                           max_batches=10 ** 6)
    return (lambda: ro.cube_decision(START, owner=C)), (lambda: shrink(ro).cube_decision(START, owner=C))


def rollout_cubeful_evaluate_board():
    ro = rollout(n_trials=20000, truncation_depth=0, n_threads=2)
    post = rc.possible_moves(START, 3, 1)[0]
    return (lambda: ro.cubeful_evaluate_board(post, START, owner=C)), None


def cubeful_equity_nply():
    gp = gameplan()
    long = lambda: rc.cubeful_equity_nply(START, C, gp, n_plies=7, n_threads=2)
    after = lambda: rc.cubeful_equity_nply(START, C, gp, n_plies=3, n_threads=2)
    return long, after


def cubeful_probs_and_equity_nply_one_thread():
    gp = gameplan()
    long = lambda: rc.cubeful_probs_and_equity_nply(START, C, gp, n_plies=7, n_threads=1)
    after = lambda: rc.cubeful_probs_and_equity_nply(START, C, gp, n_plies=3, n_threads=1)
    return long, after


def multipy_move_choice():
    mp = multipy(7, parallel_evaluate=True, parallel_threads=2)
    return (lambda: mp.best_move_index(rc.possible_moves(START, 6, 5), START)), None


def multipy_full_depth_evaluate():
    mp = multipy(5, full_depth_opponent=True, parallel_evaluate=True, parallel_threads=2)
    mp3 = multipy(3, full_depth_opponent=True)
    post = rc.possible_moves(START, 6, 5)[0]
    return (lambda: mp.evaluate_board(post, START)), (lambda: mp3.evaluate_board(post, START))


def cube_decision_nply_details():
    long = lambda: rc.cube_decision_nply(START, n_plies=6, incl_2ply_details=True, n_threads=2, **PLANS)
    after = lambda: rc.cube_decision_nply(START, n_plies=3, incl_2ply_details=True, n_threads=2, **PLANS)
    return long, after


def cube_decision_nply_unified():
    long = lambda: rc.cube_decision_nply_unified(START, n_plies=6, strategy_type="5nn", weight_paths=PATHS,
                                                 hidden_sizes=HIDDEN, n_threads=1)
    return long, None


def batch_checker_play_nply():
    gp, mp = gameplan(), multipy(3)
    rolls = [{"board": b, "die1": 1 + i % 6, "die2": 1 + (i // 6) % 6, "cube_value": 1, "cube_owner": C}
             for i, b in enumerate(positions(10000))]
    long = lambda: rc.batch_checker_play(rolls, gp, mp, n_threads=2)
    after = lambda: rc.batch_checker_play(rolls[:3], gp, mp, n_threads=2)
    return long, after


def batch_evaluate_positions_nply():
    mp = multipy(4)
    items = [(b, 1, C) for b in positions(10000)]
    return (lambda: rc.batch_evaluate_positions(items, mp, n_threads=2)), (
        lambda: rc.batch_evaluate_positions(items[:3], mp, n_threads=2))


def batch_evaluate_post_move_nply():
    mp = multipy(4)
    items = [(rc.flip_board(b), C) for b in positions(10000)]
    return (lambda: rc.batch_evaluate_post_move(items, mp, n_threads=1)), None


def play_games_multipy():
    mp = multipy(2)
    long = lambda: rc.play_games_multipy_vs_pubeval(mp, n_games=FOREVER, n_threads=2)
    after = lambda: vars_of(rc.play_games_multipy_vs_pubeval(mp, n_games=4, n_threads=2))
    return long, after


def play_games_pubeval_one_thread():
    long = lambda: rc.play_games_pubeval(2 * 10 ** 9, n_threads=1)
    after = lambda: vars_of(rc.play_games_pubeval(300, n_threads=1))
    return long, after


def vars_of(stats):
    return [getattr(stats, k) for k in ("n_games", "p1_wins", "p1_gammons", "p1_backgammons", "p2_wins",
                                        "p2_gammons", "p2_backgammons")]


def score_benchmarks_rollout():
    ro = rollout(n_trials=20000, truncation_depth=0, n_threads=1)
    bench = scenarios(50)
    small_ro = rollout(n_trials=36, truncation_depth=3, n_threads=1)
    long = lambda: rc.score_benchmarks_rollout(bench, ro, n_threads=2)

    def after():
        bench.add(START, 3, 1, [START], [0.0])  # no longer held by the stopped scoring
        return rc.score_benchmarks_rollout(scenarios(4), small_ro, n_threads=2).total_error
    return long, after


def score_benchmarks_multipy():
    mp = multipy(4)
    bench = scenarios(10000)
    return (lambda: rc.score_benchmarks_multipy(bench, mp, n_threads=2)), None


def score_benchmark_pr_nply():
    decisions = []
    for i, b in enumerate(positions(10000)):
        moves = rc.possible_moves(b, 1 + i % 6, 1 + (i // 6) % 6)
        decisions.append({"board": b, "dice": [1 + i % 6, 1 + (i // 6) % 6], "candidates": moves,
                          "rollout_equities": [0.01 * k for k in range(len(moves))]})
    long = lambda: rc.score_benchmark_pr_nply(decisions, n_plies=4, n_threads=2, **PLANS)
    return long, None


def trainer(run, weights_file):
    """A trainer stopped long before its second report, then a short run."""
    def long():
        run(n_games=FOREVER, benchmark_interval=FOREVER, model_name="long")

    def after():
        # The stopped run keeps the files of its one report (game 0, before any
        # training): the same as a run of no games writes.
        run(n_games=0, model_name="zero")
        if MODE == "interrupt":
            assert digest(f"long{weights_file}") == digest(f"zero{weights_file}")
            history = open("long.history.csv").read().splitlines()
            assert len(history) == 2 and history[1].startswith("0,-1,"), history
        run(n_games=30, benchmark_interval=10, model_name="short")
        return digest(f"short{weights_file}")
    return long, after


def quiet(train):
    return lambda **kw: train(models_dir=".", **kw)


def td_train():
    return trainer(quiet(lambda **kw: rc.td_train(n_hidden=8, **kw)), ".weights")


def td_train_multi():
    return trainer(quiet(lambda **kw: rc.td_train_multi(n_hidden_contact=8, n_hidden_crashed=8, n_hidden_race=8,
                                                         **kw)), "_contact.weights")


def td_train_gameplan():
    sizes = dict(n_hidden_purerace=8, n_hidden_racing=8, n_hidden_attacking=8, n_hidden_priming=8,
                 n_hidden_anchoring=8)
    return trainer(quiet(lambda **kw: rc.td_train_gameplan(**sizes, **kw)), "_attacking.weights")


def td_train_gameplan_pair():
    return trainer(quiet(lambda **kw: rc.td_train_gameplan_pair(hidden_sizes=PAIR_SIZES, **kw)),
                   "_att_att.weights")


def supervised_train():
    boards = np.array(positions(2000), dtype=np.int32)
    targets = np.random.default_rng(3).random((2000, 5), dtype=np.float32) * 0.5

    def long():
        rc.supervised_train(boards, targets, n_hidden=8, epochs=FOREVER, save_path="long.w")

    def after():
        if MODE == "interrupt" and os.path.exists("long.w"):
            net = rc.NeuralNetwork(8, 196)
            assert net.load_weights("long.w")  # whole: the last epoch's save
        r = rc.supervised_train(boards[:100], targets[:100], n_hidden=8, epochs=3, save_path="short.w")
        return r["best_score"], digest("short.w")
    return long, after


def bearoff_generate():
    db = rc.BearoffDB()

    def long():
        # One generation takes about a second: ask for many.
        for _ in range(FOREVER):
            db.generate()

    def after():
        fresh = rc.BearoffDB()
        fresh.generate()
        sixes = [0] * 26
        sixes[6], sixes[19] = 1, -1
        return fresh.lookup_probs(sixes), fresh.lookup_epc(sixes)
    return long, after


CASES = {f.__name__: f for f in [
    cube_decision_rollout, cube_decision_rollout_nested, rollout_evaluate_board,
    rollout_evaluate_board_with_progress, rollout_position_one_thread,
    rollout_cube, rollout_cube_to_target_se, rollout_cubeful_evaluate_board,
    cubeful_equity_nply, cubeful_probs_and_equity_nply_one_thread, multipy_move_choice,
    multipy_full_depth_evaluate, cube_decision_nply_details, cube_decision_nply_unified, batch_checker_play_nply,
    batch_evaluate_positions_nply, batch_evaluate_post_move_nply, play_games_multipy,
    play_games_pubeval_one_thread, score_benchmarks_rollout, score_benchmarks_multipy, score_benchmark_pr_nply,
    td_train, td_train_multi, td_train_gameplan, td_train_gameplan_pair, supervised_train, bearoff_generate]}


def main():
    global MODE, PATHS
    # Python raises KeyboardInterrupt only where SIGINT has its handler: a
    # process started in the background of a script inherits SIGINT ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    MODE = sys.argv[2]
    PATHS = [os.path.join(os.path.abspath(sys.argv[4]), name) for name in PATHS]
    PLANS.update(zip(("purerace_weights", "racing_weights", "attacking_weights", "priming_weights",
                      "anchoring_weights"), PATHS))
    PLANS.update(zip(("n_hidden_purerace", "n_hidden_racing", "n_hidden_attacking", "n_hidden_priming",
                      "n_hidden_anchoring"), HIDDEN))
    os.chdir(sys.argv[3])
    long, after = CASES[sys.argv[1]]()
    # The trainers' progress lines go to the process's standard output: keep
    # them apart from this script's report.
    out = os.fdopen(os.dup(1), "w")
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    if MODE == "interrupt":
        print("ready", time.monotonic(), file=out, flush=True)
        try:
            long()
            print("finished", file=out, flush=True)
            return
        except KeyboardInterrupt:
            print("interrupted", time.monotonic(), file=out, flush=True)
    if after is not None:
        print("after", repr(after()), file=out, flush=True)


if __name__ == "__main__":
    main()
