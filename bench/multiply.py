"""N-ply move choice from Python: MultiPlyStrategy.best_move_index with a
5-network GamePlanStrategy of 120-hidden networks (80 for the pure race,
seeded random weights) and the factory's PubEval reply pre-filter, on a fixed
corpus of contact rolls: 2 and 3 plies on one thread, then 3 and 4 plies with
parallel evaluation on 1, 2, 4 and 8 threads (where the speed-up saturates),
and the cached expectimax (full-depth opponent) with its position-cache hit
rate. The first line is a checksum of the 2-ply choices."""
import hashlib
import tempfile
import time

import ravek_core as rc

from bench_common import contact_rolls, plan_weight_files


def strategy(paths, **kw):
    return rc.create_multipy_5nn(*paths, 80, 120, 120, 120, 120, **kw)


def run(label, s, rolls):
    s.clear_cache()
    t0 = time.perf_counter()
    for pre, cands in rolls:
        s.best_move_index(cands, pre)
    dt = time.perf_counter() - t0
    lookups = s.cache_hits() + s.cache_misses()
    hits = f"  position-cache hits {100 * s.cache_hits() / lookups:5.1f}%" if lookups else ""
    print(f"{label:40s} {len(rolls) / dt:9.2f} choices/s {1e3 * dt / len(rolls):9.2f} ms/choice{hits}")
    return dt


def main():
    rolls = contact_rolls(200)
    with tempfile.TemporaryDirectory() as d:
        paths = plan_weight_files(d)
        two = strategy(paths, n_plies=2)
        h = hashlib.sha256()
        for pre, cands in rolls[:50]:
            h.update(bytes([two.best_move_index(cands, pre)]))
        print("checksum", h.hexdigest()[:16])
        print("memory per searching thread: N-ply position cache 36 MB (262,144 entries), cubeful cache 7 MB")
        run("2-ply, 1 thread", strategy(paths, n_plies=2), rolls[:200])
        run("3-ply, 1 thread", strategy(paths, n_plies=3), rolls[:30])
        for plies, n in ((3, 30), (4, 6)):
            base = None
            for threads in (1, 2, 4, 8):
                s = strategy(paths, n_plies=plies, parallel_evaluate=True, parallel_threads=threads)
                dt = run(f"{plies}-ply, parallel_evaluate, {threads} thread(s)", s, rolls[:n])
                base = base or dt
                print(f"{'':40s} speed-up {base / dt:5.2f}")
        run("3-ply full-depth opponent, 8 threads",
            strategy(paths, n_plies=3, full_depth_opponent=True, parallel_evaluate=True, parallel_threads=8),
            rolls[:3])


if __name__ == "__main__":
    main()
