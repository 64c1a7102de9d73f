"""Bearoff database through Python: generation of the full database and exact
lookups per second, including argument conversion. The first line is a checksum
of the saved file and of a fixed set of lookups."""
import hashlib
import os
import random
import tempfile
import time

import ravek_core as rc


def bearoff_boards(count, seed=42):
    rng = random.Random(seed)
    boards = []
    for _ in range(count):
        b = [0] * 26
        for _ in range(rng.randint(0, 15)):
            b[rng.randint(1, 6)] += 1
        for _ in range(rng.randint(0, 15)):
            b[rng.randint(19, 24)] -= 1
        boards.append(b)
    return boards


def main():
    db = rc.BearoffDB()
    times = []
    for _ in range(5):
        fresh = rc.BearoffDB()
        t0 = time.perf_counter()
        fresh.generate()
        times.append(time.perf_counter() - t0)
        db = fresh
    boards = bearoff_boards(50_000)

    digest = hashlib.sha256()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bearoff.db")
        assert db.save(path)
        digest.update(open(path, "rb").read())
        t0 = time.perf_counter()
        assert rc.BearoffDB().load(path)
        load_s = time.perf_counter() - t0
    for b in boards[:2000]:
        digest.update(repr(db.lookup_probs(b)).encode())
    print("checksum", digest.hexdigest()[:16])
    print(f"generate                 {min(times) * 1e3:8.1f} ms (best of 5)")
    print(f"load                     {load_s * 1e3:8.1f} ms")
    for post_move in (False, True):
        t0 = time.perf_counter()
        for b in boards:
            db.lookup_probs(b, post_move)
        print(f"lookup_probs post_move={post_move:d} {len(boards) / (time.perf_counter() - t0):10.0f} lookups/s")


if __name__ == "__main__":
    main()
