"""Forks while another thread makes the process's first use of the worker pool.

A thread generates a bearoff database (the pool's first use: it is created and
its workers started); the main thread forks at once and the child generates one
too. Exit status 0 when both finish with a loaded database; a child still
running after the time limit is killed and the status is 2.
"""
import os
import sys
import threading
import time

import ravek_core as rc

CHILD_SECONDS = 60


def generate():
    db = rc.BearoffDB()
    db.generate()
    return db.is_loaded()


def main():
    results = []
    thread = threading.Thread(target=lambda: results.append(generate()))
    thread.start()
    pid = os.fork()
    if pid == 0:
        os._exit(0 if generate() else 1)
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
    if results != [True]:
        return 1
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
