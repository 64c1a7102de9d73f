"""Cubeful N-ply search from Python: pre-roll contact positions valued by
cubeful_equity_nply for one money cube state at 1, 2 and 3 plies with a
GamePlanStrategy of 120-hidden networks (80 for the pure race, seeded random
weights), on one thread and on all threads. The first line is a checksum of the
2-ply equities. Node counts and cache hit rates of the same search come from
the C++ benchmark (bash bench/run.sh cubeful)."""
import hashlib
import os
import struct
import tempfile
import time

import ravek_core as rc

from bench_common import contact_positions, plan_weight_files


def strategy(directory):
    return rc.GamePlanStrategy(*plan_weight_files(directory))


def run(directory, boards, plies, threads):
    s = strategy(directory)  # a new object: nothing answered from earlier runs
    t0 = time.perf_counter()
    for b in boards:
        rc.cubeful_equity_nply(b, rc.CubeOwner.CENTERED, s, n_plies=plies, n_threads=threads)
    dt = time.perf_counter() - t0
    print(f"{plies}-ply {threads:2d} thread(s): {len(boards) / dt:10.1f} positions/s {1e3 * dt / len(boards):8.3f} ms/position")


def main():
    boards = contact_positions(600)
    with tempfile.TemporaryDirectory() as d:
        s = strategy(d)
        h = hashlib.sha256()
        for b in boards[:40]:
            h.update(struct.pack("<f", rc.cubeful_equity_nply(b, rc.CubeOwner.CENTERED, s, n_plies=2)))
        print("checksum", h.hexdigest()[:16])
        all_threads = os.cpu_count() or 1
        run(d, boards, 1, 1)
        run(d, boards[:300], 2, 1)
        run(d, boards[:30], 3, 1)
        run(d, boards[:30], 3, all_threads)


if __name__ == "__main__":
    main()
