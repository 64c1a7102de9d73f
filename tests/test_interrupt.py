"""Ctrl-C stops every long call within about a second.

Each case of interrupt_child.py starts a call that would run for minutes in a
process of its own; once the child says it is about to start, the test sends
it SIGINT and expects KeyboardInterrupt within 2 s of the signal. Where a case
has a follow-up call, made in the same process with the same objects after
the stop, its answer must equal that of a fresh process."""
import os
import signal
import subprocess
import sys
import time

import pytest

import ravek_core as rc
from interrupt_child import CASES, HIDDEN

CHILD = os.path.join(os.path.dirname(__file__), "interrupt_child.py")
STOP_LIMIT = 2.0
# Time given to the call to get well under way; no result depends on it.
HEAD_START = 0.4



@pytest.fixture(scope="module")
def weights(tmp_path_factory):
    d = tmp_path_factory.mktemp("plans")
    for plan, n_hidden in enumerate(HIDDEN):
        assert rc.NeuralNetwork(n_hidden, 196 if plan == 0 else 244, 0.1, plan + 1).save_weights(
            str(d / f"plan{plan}.w"))
    return str(d)


def child(case, mode, workdir, weights):
    return subprocess.Popen([sys.executable, CHILD, case, mode, str(workdir), weights], stdout=subprocess.PIPE,
                            text=True)


def report(lines, key):
    found = [line.split(" ", 1)[1] for line in lines if line.startswith(key + " ")]
    return found[0] if found else None


@pytest.mark.parametrize("case", CASES)
def test_ctrl_c_stops_the_call_and_leaves_everything_usable(case, tmp_path, weights):
    (tmp_path / "stopped").mkdir()
    proc = child(case, "interrupt", tmp_path / "stopped", weights)
    try:
        ready = proc.stdout.readline()
        assert ready.startswith("ready "), ready
        time.sleep(HEAD_START)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=300)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    lines = out.splitlines()
    assert proc.returncode == 0, lines
    assert report(lines, "interrupted") is not None, lines
    stop_seconds = float(report(lines, "interrupted")) - sent
    print(f"{case}: KeyboardInterrupt {stop_seconds:.3f} s after SIGINT")
    assert stop_seconds < STOP_LIMIT, f"{case}: KeyboardInterrupt {stop_seconds:.2f} s after SIGINT"
    after = report(lines, "after")
    if after is None:
        return
    (tmp_path / "fresh").mkdir()
    fresh = child(case, "fresh", tmp_path / "fresh", weights)
    fresh_out, _ = fresh.communicate(timeout=300)
    assert fresh.returncode == 0
    assert after == report(fresh_out.splitlines(), "after")
