"""Games per second: PubEval against PubEval, a 5-network GamePlanStrategy of
120-hidden networks (80 for the pure race, seeded random weights) against
PubEval, and the same strategy at 2 plies against PubEval, on one thread and
on all threads, with the scaling. The first line is a checksum of the
outcome counts of a fixed seeded run."""
import hashlib
import os
import tempfile
import time

import ravek_core as rc

from bench_common import plan_weight_files

FIELDS = ["n_games", "p1_wins", "p1_gammons", "p1_backgammons", "p2_wins", "p2_gammons", "p2_backgammons"]


def rate(label, play, n_games, threads):
    t0 = time.perf_counter()
    play(n_games, threads)
    dt = time.perf_counter() - t0
    per_second = n_games / dt
    print(f"{label:34s} {threads:2d} thread(s): {per_second:10.1f} games/s {per_second / threads:10.1f} per thread")
    return per_second


def main():
    cpus = len(os.sched_getaffinity(0))
    check = rc.play_games_pubeval(500, seed=42, weights2=rc.PubEvalWeights.LISTNET, n_threads=1)
    print("checksum", hashlib.sha256(str([getattr(check, f) for f in FIELDS]).encode()).hexdigest()[:16])
    with tempfile.TemporaryDirectory() as d:
        paths = plan_weight_files(d)
        cases = [
            ("PubEval vs PubEval", lambda n, t: rc.play_games_pubeval(n, n_threads=t), 20000),
            ("5-NN 120 hidden vs PubEval", lambda n, t: rc.play_games_5nn_vs_pubeval(*paths, n_games=n, n_threads=t),
             2000),
            ("5-NN 2-ply vs PubEval",
             lambda n, t: rc.play_games_multipy_vs_pubeval(rc.create_multipy_5nn(*paths, 80, 120, 120, 120, 120),
                                                           n_games=n, n_threads=t), 16),
        ]
        for label, play, n in cases:
            one = rate(label, play, max(1, n // cpus), 1)
            many = rate(label, play, n, cpus)
            print(f"{'':34s} scaling {many / one:5.2f} on {cpus} CPUs ({many / one / cpus:4.2f} of linear)")


if __name__ == "__main__":
    main()
