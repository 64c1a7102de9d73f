"""Cube decisions from Python through the weight-file functions: 1-ply
(evaluate_cube_decision) and N-ply (cube_decision_nply) decisions of contact
positions with 120-hidden networks (80 for the pure race, seeded random
weights), 3 plies with and without details, on one thread and all threads.
The functions keep the networks they load, so only the first call reads the
files; the first line times a load of the five networks alone, which each call
paid before (bash bench/run.sh cube_decisions runs the same decisions with a
strategy in hand, bench/deep_analysis.py the figures of deep analysis)."""
import os
import tempfile
import time

import ravek_core as rc

from bench_common import contact_positions, plan_weight_files

PLANS = ["purerace_weights", "racing_weights", "attacking_weights", "priming_weights", "anchoring_weights"]
SIZES = ["n_hidden_purerace", "n_hidden_racing", "n_hidden_attacking", "n_hidden_priming", "n_hidden_anchoring"]


def timed(label, boards, fn):
    t0 = time.perf_counter()
    for b in boards:
        fn(b)
    dt = time.perf_counter() - t0
    print(f"{label:40s} {len(boards) / dt:9.1f} decisions/s {1e3 * dt / len(boards):9.2f} ms/decision")


def main():
    boards = contact_positions(200)
    with tempfile.TemporaryDirectory() as d:
        paths = dict(zip(PLANS, plan_weight_files(d)))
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
