"""Benchmark scoring throughput: scenarios scored per second by PubEval, a
5-network GamePlanStrategy of 120-hidden networks (80 for the pure race,
seeded random weights) and the same at 2 plies, on one thread and on all
threads, over a fixed set of scenarios built from random play (each roll's
first four candidates ranked). The first line is a checksum of the
per-scenario errors of the 5-network strategy."""
import hashlib
import os
import struct
import tempfile
import time

import ravek_core as rc

from bench_common import plan_weight_files, random_play


def scenarios(count, seed=42):
    s = rc.ScenarioSet()
    for board, moves in random_play(seed):
        if len(s) == count:
            return s
        if len(moves) < 2:
            continue
        ranked = [rc.flip_board(m) for m in moves[:4]]
        # The roll of these candidates is not kept by random_play; recover it.
        s.add(board, *roll_of(board, moves), ranked, [0.0, 0.05, 0.1, 0.2][:len(ranked)])


def roll_of(board, moves):
    for d1 in range(1, 7):
        for d2 in range(d1, 7):
            if rc.possible_moves(board, d1, d2) == moves:
                return d1, d2
    raise AssertionError("no roll gives these candidates")


def rate(label, n, fn):
    t0 = time.perf_counter()
    fn()
    dt = time.perf_counter() - t0
    print(f"{label:42s} {n / dt:11.1f} scenarios/s")


def main():
    cpus = len(os.sched_getaffinity(0))
    big, small = scenarios(5000), scenarios(400)
    with tempfile.TemporaryDirectory() as d:
        paths = plan_weight_files(d)
        errors = rc.score_benchmarks_per_scenario_5nn(big, *paths, 80, 120, 120, 120, 120, n_threads=0)
        print("checksum", hashlib.sha256(struct.pack(f"<{len(errors)}d", *errors)).hexdigest()[:16])
        for threads in (1, cpus):
            rate(f"PubEval, {threads} thread(s)", len(big), lambda: rc.score_benchmarks_pubeval(big, n_threads=threads))
            rate(f"5-NN 120 hidden, {threads} thread(s)", len(big),
                 lambda: rc.score_benchmarks_5nn(big, *paths, 80, 120, 120, 120, 120, n_threads=threads))
            mp = rc.create_multipy_5nn(*paths, 80, 120, 120, 120, 120, n_plies=2)
            rate(f"5-NN 2-ply, {threads} thread(s)", len(small),
                 lambda: rc.score_benchmarks_multipy(small, mp, n_threads=threads))


if __name__ == "__main__":
    main()
