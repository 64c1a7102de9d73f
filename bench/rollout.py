"""Rollout throughput from Python: trials per second of the opening (after
3-1 played 8/5 6/5) with a 5-network GamePlanStrategy of 120-hidden networks
(80 for the pure race, seeded random weights): cubeless and cubeful (a cube
rollout plays every trial twice, no double and double/take), with and without
variance reduction, truncated at 7 moves and played to the end, 1-ply and
2-ply checker play, on one thread and on all. Also the construction time and
peak memory of a multi-threaded strategy (its shared position cache comes
with the first multi-threaded rollout), and the per-call cost of
cube_decision_rollout, which loads the networks and builds a strategy on
every call. The first line is a checksum of a few rollout equities."""
import hashlib
import os
import resource
import tempfile
import time

import ravek_core as rc

from bench_common import START, plan_weight_files

AFTER_31 = rc.possible_moves(START, 3, 1)[0]
ALL = len(os.sched_getaffinity(0))


def make(paths, **kw):
    return rc.create_rollout_5nn(*paths, 80, 120, 120, 120, 120, **kw)


def rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def timed(label, s, n_trials, cube=False):
    t0 = time.perf_counter()
    if cube:
        s.cube_decision(START, owner=rc.CubeOwner.CENTERED)
    else:
        s.rollout_position(AFTER_31)
    dt = time.perf_counter() - t0
    print(f"{label:58s} {n_trials / dt:10.1f} trials/s {1e3 * dt:9.1f} ms")


def main():
    with tempfile.TemporaryDirectory() as d:
        paths = plan_weight_files(d)
        h = hashlib.sha256()
        for seed in (1, 2, 3):
            r = make(paths, n_trials=72, seed=seed).rollout_position(AFTER_31)
            h.update(repr((r.equity, r.std_error)).encode())
        print("checksum", h.hexdigest()[:16])

        for threads in (1, ALL):
            for depth, label in ((7, "truncated 7"), (0, "full")):
                for vr in (False, True):
                    for ply in (1, 2):
                        if ply == 2 and depth == 0:
                            continue  # minutes per rollout; the truncated figure shows the cost
                        n = 1296 if ply == 1 else 144
                        s = make(paths, n_trials=n, truncation_depth=depth, decision_ply=ply, enable_vr=vr,
                                 n_threads=threads, parallelize_trials=True)
                        tag = f"{threads} thr, {label}, {'VR' if vr else 'raw'}, {ply}-ply"
                        timed(f"cubeless {tag}", s, n)
                        timed(f"cube     {tag}", s, n, cube=True)

        before = rss_mb()
        t0 = time.perf_counter()
        s = make(paths, n_trials=1296, n_threads=ALL)
        built = time.perf_counter() - t0
        s.rollout_position(AFTER_31)
        print(f"multi-threaded strategy: built in {1e3 * built:.1f} ms; peak RSS {before:.0f} MB before its first "
              f"rollout, {rss_mb():.0f} MB after")

        t0 = time.perf_counter()
        for _ in range(5):
            rc.cube_decision_rollout(START, 1, rc.CubeOwner.CENTERED, *paths, 80, 120, 120, 120, 120, n_trials=36,
                                     truncation_depth=1, n_threads=1)
        per_call = (time.perf_counter() - t0) / 5
        s1 = make(paths, n_trials=36, truncation_depth=1, n_threads=1)
        t0 = time.perf_counter()
        for _ in range(5):
            s1.cube_decision(START, owner=rc.CubeOwner.CENTERED)
        method = (time.perf_counter() - t0) / 5
        print(f"cube_decision_rollout {1e3 * per_call:.1f} ms per call against RolloutStrategy.cube_decision "
              f"{1e3 * method:.1f} ms (36 trials, truncated at 1 move)")


if __name__ == "__main__":
    main()
