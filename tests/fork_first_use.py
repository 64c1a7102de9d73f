"""Forks while another thread makes the process's first use of shared engine state.

Usage: python fork_first_use.py pool|escape

`pool`: a thread generates a bearoff database (the worker pool's first use);
`escape`: a thread encodes a batch of contact boards with the interpreter lock
released (the escape tables' first use). The main thread forks at once and the
child repeats the work. Exit status 0 when both finish with the right answer;
a child still running after the time limit is killed and the status is 2.
"""
import os
import sys
import threading
import time

import numpy as np

import ravek_core as rc

START = [0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0]
CHILD_SECONDS = 60


def work(mode):
    if mode == "pool":
        db = rc.BearoffDB()
        db.generate()
        return db.is_loaded() and db.lookup_probs([0, 1] + [0] * 22 + [-1, 0])[0] == 1.0
    boards = np.tile(np.array(START, dtype=np.int32), (2000, 1))
    rows = rc.encode_boards_batch(boards)
    return bool((rows == rc.compute_extended_contact_inputs(START)).all())


def main(mode):
    results = []
    thread = threading.Thread(target=lambda: results.append(work(mode)))
    thread.start()
    pid = os.fork()
    if pid == 0:
        os._exit(0 if work(mode) else 1)
    deadline = time.monotonic() + CHILD_SECONDS
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            return 2
        time.sleep(0.01)
    thread.join()
    if not results or not results[0]:
        return 1
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
