"""Supervised training throughput: positions trained per second in an epoch
at 196 x 120 and 244 x 120 (inputs x hidden units), and the trainer's encoding
of a million boards (its preparation, timed by a run of no epoch). The first
line is a checksum of the weights files of a fixed seeded run at each size."""
import hashlib
import os
import sys
import tempfile
import time

import numpy as np

import ravek_core as rc

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import random_play  # noqa: E402


def corpus(count, seed=42):
    boards = []
    for board, _ in random_play(seed):
        if len(boards) == count:
            return np.array(boards, dtype=np.int32)
        boards.append(board)


def targets_for(boards, seed=7):
    rng = np.random.default_rng(seed)
    return rng.uniform(0, 1, (len(boards), 5)).astype(np.float32)


def best_seconds(fn, reps=3):
    best = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def quiet(fn):
    """Runs fn with the process's standard output (where the trainer prints
    its lines) sent to /dev/null."""
    sys.stdout.flush()
    saved = os.dup(1)
    with open(os.devnull, "wb") as null:
        os.dup2(null.fileno(), 1)
        try:
            return fn()
        finally:
            os.dup2(saved, 1)
            os.close(saved)


def main():
    boards = corpus(20_000)
    targets = targets_for(boards)

    digest = hashlib.sha256()
    with tempfile.TemporaryDirectory() as d:
        for n_inputs in (196, 244):
            path = os.path.join(d, f"w{n_inputs}")
            quiet(lambda: rc.supervised_train(boards[:2000], targets[:2000], n_hidden=120, n_inputs=n_inputs,
                                              epochs=2, seed=3, save_path=path))
            with open(path, "rb") as f:
                digest.update(f.read())
    print(f"checksum {digest.hexdigest()[:16]}")

    # Per epoch: the difference between runs of 5 epochs and of none, so the
    # preparation (network, encoding) drops out.
    n = len(boards)
    for n_inputs in (196, 244):
        def run(epochs):
            return lambda: quiet(lambda: rc.supervised_train(boards, targets, n_hidden=120, n_inputs=n_inputs,
                                                             epochs=epochs, print_interval=1000))
        per_epoch = (best_seconds(run(5)) - best_seconds(run(0))) / 5
        print(f"train {n_inputs} x 120, one epoch of {n:,}   {n / per_epoch:>12,.0f} positions/s"
              f"   ({per_epoch * 1e3:.0f} ms/epoch)")

    million = np.tile(corpus(50_000, seed=5), (20, 1))
    few = targets_for(million)
    for n_inputs in (196, 244):
        seconds = best_seconds(lambda: quiet(lambda: rc.supervised_train(million, few, n_hidden=120,
                                                                         n_inputs=n_inputs, epochs=0)))
        print(f"encode {len(million):,} boards for {n_inputs} inputs   {len(million) / seconds:>12,.0f} boards/s"
              f"   ({seconds:.2f} s)")


if __name__ == "__main__":
    main()
