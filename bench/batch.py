"""Batch analysis from Python with a 5-network GamePlanStrategy of 120-hidden
networks (80 for the pure race, seeded random weights) on seeded contact
positions:

- items per second of batch_evaluate_positions against batch size (1, 16,
  1k, 100k) and thread count (1, 2, 4, all), the whole call included
  (reading the items, the work, building the dicts);
- the same for batch_checker_play at 1 ply and with 2-ply rescoring;
- the fixed cost of a call: an empty call, one item, and one item per thread
  (thread start and join), at 1 ply and with N-ply strategies whose per-thread
  caches each worker creates on first use;
- memory of one call, measured in a fresh process: the peak resident set
  during the call and the resident set left after it, each less the one
  before it.

The first line is a checksum of 1k pre-roll results."""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time

import ravek_core as rc

from bench_common import plan_weight_files, random_play

HERE = os.path.dirname(os.path.abspath(__file__))
C = rc.CubeOwner.CENTERED
ALL = len(os.sched_getaffinity(0))
SIZES = (1, 16, 1000, 100_000)
THREADS = (1, 2, 4, 0)


def contact_boards(count, seed=42):
    out = []
    for board, moves in random_play(seed):
        if len(out) == count:
            return out
        if not rc.is_race(board) and len(moves) >= 2:
            out.append(board)


def play_inputs(boards, seed=7):
    import random
    rng = random.Random(seed)
    return [{"board": b, "die1": rng.randint(1, 6), "die2": rng.randint(1, 6), "cube_value": 1, "cube_owner": C}
            for b in boards]


def strategies(paths):
    gp = rc.GamePlanStrategy(*paths, 80, 120, 120, 120, 120)
    two = rc.create_multipy_5nn(*paths, 80, 120, 120, 120, 120, n_plies=2)
    two_full = rc.create_multipy_5nn(*paths, 80, 120, 120, 120, 120, n_plies=2, full_depth_opponent=True)
    return gp, two, two_full


def per_call(call, min_seconds=0.3, min_calls=3, rounds=7):
    """Seconds per call: the best of a few rounds, each averaged over repeated
    calls (the best round is the one least disturbed by other work on the
    machine)."""
    call()  # warm
    best = float("inf")
    for _ in range(rounds):
        n, t0 = 0, time.perf_counter()
        while True:
            call()
            n += 1
            dt = time.perf_counter() - t0
            if dt >= min_seconds / rounds and n >= min_calls:
                break
        best = min(best, dt / n)
    return best


def label(threads):
    return f"all ({ALL})" if threads == 0 else str(threads)


def throughput_table(title, make_call, sizes, threads=THREADS, min_seconds=0.3):
    print(title)
    print(f"  {'items':>8s} " + " ".join(f"{'threads ' + label(t):>16s}" for t in threads))
    for n in sizes:
        row = []
        for t in threads:
            sec = per_call(make_call(n, t), min_seconds=min_seconds, min_calls=1 if n >= 100_000 else 3)
            row.append(f"{n / sec:>12,.0f} it/s")
        print(f"  {n:>8,d} " + " ".join(f"{r:>16s}" for r in row))


def overheads(gp, two, two_full, boards):
    print("Fixed cost per call (microseconds per call)")
    items = [(b, 1, C) for b in boards]
    posts = [(rc.possible_moves(b, 3, 1)[0], C) for b in boards]
    empty = per_call(lambda: rc.batch_evaluate_positions([], gp))
    one = per_call(lambda: rc.batch_evaluate_positions(items[:1], gp, n_threads=1))
    print(f"  empty list, 1-ply                            {1e6 * empty:10.1f}")
    print(f"  1 item, 1-ply, calling thread                {1e6 * one:10.1f}")
    for w in sorted({2, 4, ALL}):
        serial = per_call(lambda: rc.batch_evaluate_positions(items[:w], gp, n_threads=1))
        threaded = per_call(lambda: rc.batch_evaluate_positions(items[:w], gp, n_threads=w))
        print(f"  {w:2d} items, 1-ply, {w:2d} threads (serial {1e6 * serial:8.1f}) {1e6 * threaded:10.1f}"
              f"   start+join {1e6 * (threaded - serial / w) / w:6.1f} per thread")
    # N-ply: W copies of one item. Serially the first copy fills the calling
    # thread's caches and the others are answered from them; on W threads each
    # thread searches the item once with caches of its own, all at the same
    # time. The difference is what threads cost: their start and join, the
    # first use of their per-thread caches and buffers, and whatever else
    # runs on the machine's cores meanwhile.
    for name, s in (("2-ply", two), ("2-ply full-depth", two_full)):
        one = per_call(lambda: rc.batch_evaluate_post_move(posts[:1], s, n_threads=1))
        print(f"  1 item, {name:16s} calling thread + cache clear {1e6 * one:10.1f}")
        for w in sorted({2, 4, ALL}):
            same = posts[:1] * w
            serial = per_call(lambda: rc.batch_evaluate_post_move(same, s, n_threads=1))
            threaded = per_call(lambda: rc.batch_evaluate_post_move(same, s, n_threads=w))
            print(f"  {w:2d} copies, {name:16s} {w:2d} threads (serial {1e6 * serial:9.1f}) {1e6 * threaded:10.1f}"
                  f"   threads cost {1e6 * (threaded - serial) / w:7.1f} per thread")


# --- Peak memory, one call in a fresh process. ---

MEMORY_CASES = [
    ("1-ply pre-roll, 100k items, all threads", "pos", "gp", 100_000, 0),
    ("1-ply pre-roll, 1k items, all threads", "pos", "gp", 1000, 0),
    ("2-ply post-move, 16 items, 1 thread", "post", "two", 16, 1),
    ("2-ply post-move, 16 items, all threads", "post", "two", 16, 0),
    ("2-ply full-depth post-move, 16 items, 1 thread", "post", "two_full", 16, 1),
    ("2-ply full-depth post-move, 16 items, all threads", "post", "two_full", 16, 0),
]


def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def reset_peak():
    """Sets the peak resident set (VmHWM) to the current one."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def memory_child(paths, kind, which, n, threads):
    gp, two, two_full = strategies(paths)
    s = {"gp": gp, "two": two, "two_full": two_full}[which]
    boards = contact_boards(min(n, 2000))
    boards = (boards * (n // len(boards) + 1))[:n]
    if kind == "pos":
        items = [(b, 1, C) for b in boards]
        rc.batch_evaluate_positions(items[:1], gp, n_threads=1)  # networks' caches built
        reset_peak()
        before = status_kib("VmRSS")
        out = rc.batch_evaluate_positions(items, s, n_threads=threads)
    else:
        items = [(rc.possible_moves(b, 3, 1)[0], C) for b in boards]
        rc.batch_evaluate_post_move(items[:1], gp, n_threads=1)
        reset_peak()
        before = status_kib("VmRSS")
        out = rc.batch_evaluate_post_move(items, s, n_threads=threads)
    peak = status_kib("VmHWM")
    del out
    # What the call leaves resident besides its answer (the calling thread's caches).
    print(json.dumps({"before": before, "peak": peak, "after": status_kib("VmRSS")}))


def peak_memory(paths):
    print("Memory of one call (fresh process; growth of the resident set: peak during the call, and what stays"
          " after it with the answer dropped)")
    for title, kind, which, n, threads in MEMORY_CASES:
        code = (f"import sys; sys.path.insert(0, {HERE!r}); import batch; "
                f"batch.memory_child({paths!r}, {kind!r}, {which!r}, {n}, {threads})")
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
        r = json.loads(out.stdout.strip().splitlines()[-1])
        print(f"  {title:52s} peak {(r['peak'] - r['before']) / 1024:7.1f} MB   after {(r['after'] - r['before']) / 1024:7.1f} MB")


def main():
    boards = contact_boards(2000)
    with tempfile.TemporaryDirectory() as d:
        paths = plan_weight_files(d)
        gp, two, two_full = strategies(paths)
        h = hashlib.sha256()
        for r in rc.batch_evaluate_positions([(b, 1, C) for b in boards[:1000]], gp, n_threads=1):
            h.update(json.dumps(r).encode())
        print("checksum", h.hexdigest()[:16])
        print(f"hardware threads: {ALL}")

        def positions(n, t):
            items = [(b, 1, C) for b in (boards * (n // len(boards) + 1))[:n]]
            return lambda: rc.batch_evaluate_positions(items, gp, n_threads=t)

        def play(n, t):
            inputs = play_inputs((boards * (n // len(boards) + 1))[:n])
            return lambda: rc.batch_checker_play(inputs, gp, n_threads=t)

        def play_nply(n, t):
            inputs = play_inputs(boards[:n])
            return lambda: rc.batch_checker_play(inputs, gp, two, n_threads=t)

        throughput_table("batch_evaluate_positions, 1-ply (items per second)", positions, SIZES)
        throughput_table("batch_checker_play, 1-ply (rolls per second)", play, SIZES[:3])
        throughput_table("batch_checker_play, 1-ply screening + 2-ply rescoring (rolls per second)", play_nply,
                         (1, 16), min_seconds=0.5)
        overheads(gp, two, two_full, boards)
        peak_memory(paths)


if __name__ == "__main__":
    main()
