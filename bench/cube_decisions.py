"""Cube decisions from Python through the weight-file functions: 1-ply
(evaluate_cube_decision) and N-ply (cube_decision_nply) decisions of contact
positions with 120-hidden networks (80 for the pure race, seeded random
weights), 3 plies with and without details, on one thread and all threads.
Every call loads its five networks; the first line times that load alone, so
the search's own cost is the difference (bash bench/run.sh cube_decisions runs
the same decisions with a strategy in hand)."""
import os
import random
import tempfile
import time

import ravek_core as rc

START = [0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0]
PLANS = ["purerace_weights", "racing_weights", "attacking_weights", "priming_weights", "anchoring_weights"]
SIZES = ["n_hidden_purerace", "n_hidden_racing", "n_hidden_attacking", "n_hidden_priming", "n_hidden_anchoring"]


def contact_positions(count, seed=42):
    rng = random.Random(seed)
    out, board = [], START
    while len(out) < count:
        if not rc.is_race(board):
            out.append(board)
        moves = rc.possible_moves(board, rng.randint(1, 6), rng.randint(1, 6))
        after = moves[rng.randrange(len(moves))]
        board = START if rc.check_game_over(after) else rc.flip_board(after)
    return out


def timed(label, boards, fn):
    t0 = time.perf_counter()
    for b in boards:
        fn(b)
    dt = time.perf_counter() - t0
    print(f"{label:40s} {len(boards) / dt:9.1f} decisions/s {1e3 * dt / len(boards):9.2f} ms/decision")


def main():
    boards = contact_positions(200)
    with tempfile.TemporaryDirectory() as d:
        paths = {}
        for plan, name in enumerate(PLANS):
            path = os.path.join(d, f"plan{plan}.w")
            rc.NeuralNetwork(80 if plan == 0 else 120, 196 if plan == 0 else 244, 0.1, plan + 1).save_weights(path)
            paths[name] = path
        kw = {**paths, **dict(zip(SIZES, [80, 120, 120, 120, 120]))}
        all_threads = os.cpu_count() or 1
        timed("network load only (GamePlanStrategy)", boards[:100],
              lambda b: rc.GamePlanStrategy(*[paths[p] for p in PLANS], 80, 120, 120, 120, 120))
        timed("1-ply evaluate_cube_decision", boards[:100], lambda b: rc.evaluate_cube_decision(b, **kw))
        timed("2-ply cube_decision_nply", boards[:100], lambda b: rc.cube_decision_nply(b, n_plies=2, **kw))
        timed("3-ply, 1 thread", boards[:10], lambda b: rc.cube_decision_nply(b, n_plies=3, **kw))
        timed(f"3-ply, {all_threads} threads", boards[:10],
              lambda b: rc.cube_decision_nply(b, n_plies=3, n_threads=all_threads, **kw))
        timed("3-ply with details, 1 thread", boards[:10],
              lambda b: rc.cube_decision_nply(b, n_plies=3, incl_2ply_details=True, **kw))
        timed(f"3-ply with details, {all_threads} threads", boards[:10],
              lambda b: rc.cube_decision_nply(b, n_plies=3, incl_2ply_details=True, n_threads=all_threads, **kw))


if __name__ == "__main__":
    main()
