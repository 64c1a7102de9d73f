"""Supervised training: the result, its files and their scores checked against
the benchmark scorers, the printed epochs, runs of any length and repeated
seeds giving identical files, learning a constant target, refused arguments
and failed saves; then the accelerator entry points, which check their arrays
and answer with the default result."""
import os
import re
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import ravek_core as rc
from conftest import START, played_positions

LINE = re.compile(r"^Epoch +(\d+)  loss=(\S+)  score=(-?\d+\.\d\d)( \(race positions by an untrained network\))?"
                  r"  time=\d+\.\ds$")


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(5)
    boards = np.array(played_positions(120, 5), dtype=np.int32)
    targets = rng.uniform(0, 1, (120, 5)).astype(np.float32)
    return boards, targets


@pytest.fixture(scope="module")
def bench():
    s = rc.ScenarioSet()
    for i, b in enumerate(played_positions(150, 6)):
        d1, d2 = 1 + i % 6, 1 + (i * 5) % 6
        cands = rc.possible_moves(b, d1, d2)
        if len(cands) >= 2:
            s.add(b, d1, d2, [rc.flip_board(c) for c in cands[:3]], [0.0, 0.05, 0.1][:len(cands[:3])])
    return s


def lines(out):
    found = [LINE.match(line) for line in out.splitlines()]
    assert all(found), out
    return found


def train(capfd, *args, **kw):
    r = rc.supervised_train(*args, **kw)
    out, err = capfd.readouterr()
    return r, lines(out), err


@pytest.mark.parametrize("n_inputs", [196, 244])
def test_the_files_hold_the_scored_weights(data, bench, tmp_path, capfd, n_inputs):
    boards, targets = data
    save = str(tmp_path / "w.bin")
    r, found, _ = train(capfd, boards, targets, n_hidden=8, n_inputs=n_inputs, alpha=0.05, epochs=4,
                        save_path=save, benchmark_scenarios=bench)
    assert list(r) == ["best_score", "epochs", "total_seconds", "weights_path", "best_weights_path"]
    assert (r["epochs"], r["weights_path"], r["best_weights_path"]) == (4, save, save + ".best")
    assert 0 <= r["total_seconds"] < 60
    assert [int(m[1]) for m in found] == [0, 1, 2, 3]
    scores = [float(m[3]) for m in found]
    assert r["best_score"] == pytest.approx(min(scores), abs=0.005)
    # The score of 244 inputs pairs the trained network with an untrained race
    # network made from the same seed, and every line says so.
    assert all(bool(m[4]) == (n_inputs == 244) for m in found)
    if n_inputs == 196:
        def score(path):
            return rc.score_benchmarks_nn(bench, path, 8, 196).score()
    else:
        race = str(tmp_path / "race.bin")
        assert rc.NeuralNetwork(8, 196, 0.1, 42).save_weights(race)

        def score(path):
            return rc.score_benchmarks_multi_nn(bench, path, race, 8).score()
    assert score(save + ".best") == r["best_score"]
    assert score(save) == pytest.approx(scores[-1], abs=0.005)


def test_printed_epochs_and_the_result_without_a_benchmark(data, tmp_path, capfd):
    boards, targets = data
    save = str(tmp_path / "w.bin")
    for bench in (None, rc.ScenarioSet()):
        r, found, _ = train(capfd, boards[:10], targets[:10], n_hidden=4, epochs=25, print_interval=10,
                            save_path=save, benchmark_scenarios=bench)
        assert [int(m[1]) for m in found] == [0, 10, 20, 24]
        assert all(m[3] == "-1.00" for m in found)
        # No best file is written, so none is named.
        assert r == {"best_score": 1e9, "epochs": 25, "total_seconds": r["total_seconds"], "weights_path": save}
        assert os.listdir(tmp_path) == ["w.bin"]
    r, found, _ = train(capfd, boards[:10], targets[:10], n_hidden=4, epochs=0, save_path=str(tmp_path / "x"))
    assert found == [] and r["best_score"] == 1e9 and r["epochs"] == 0 and r["total_seconds"] < 1
    assert "weights_path" not in r and os.listdir(tmp_path) == ["w.bin"]
    r, found, _ = train(capfd, boards[:0], targets[:0], n_hidden=4, epochs=2)
    assert [m[2] for m in found] in (["nan", "nan"], ["-nan", "-nan"])


def test_same_seed_same_files_for_any_run_length(data, tmp_path, capfd):
    boards, targets = data

    def weights(name, **kw):
        path = str(tmp_path / name)
        rc.supervised_train(boards, targets, n_hidden=6, alpha=0.1, epochs=3, save_path=path, **kw)
        with open(path, "rb") as f:
            return f.read()

    first = weights("a", batch_size=1)
    assert weights("b", batch_size=1) == first
    for batch in (7, 120, 512, 10**6):
        assert weights(f"batch{batch}", batch_size=batch) == first
    assert weights("seed", seed=43) != first
    # The same data in another form converts to the same arrays.
    path = str(tmp_path / "lists")
    rc.supervised_train(boards.astype(np.int64).tolist(), targets.astype(np.float64), n_hidden=6, alpha=0.1,
                        epochs=3, save_path=path)
    with open(path, "rb") as f:
        assert f.read() == first
    capfd.readouterr()


def test_a_constant_target_is_learned(data, tmp_path, capfd):
    boards = data[0][:40]
    target = np.array([0.7, 0.3, 0.05, 0.1, 0.02], dtype=np.float32)
    path = str(tmp_path / "w.bin")
    r, found, _ = train(capfd, boards, np.tile(target, (40, 1)), n_hidden=8, alpha=0.5, epochs=30, save_path=path)
    losses = [float(m[2]) for m in found]
    assert losses[-1] < losses[0] / 100 and losses[-1] < 1e-4
    net = rc.NNStrategy(path, 8, 196)
    for b in boards[:10].tolist():
        assert net.evaluate_board(b, b)["probs"] == pytest.approx(target.tolist(), abs=0.02)


def test_targets_are_copied_before_training(data, tmp_path, capfd):
    boards, targets = data

    def weights(name, t):
        path = str(tmp_path / name)
        rc.supervised_train(boards, t, n_hidden=16, epochs=1000, print_interval=1000, save_path=path)
        with open(path, "rb") as f:
            return f.read(), time.perf_counter()

    clean, _ = weights("clean", targets)
    changing = targets.copy()
    go = threading.Lock()
    go.acquire()
    spoiled_at = []

    def spoil():
        with go:
            changing[:] = np.nan
            spoiled_at.append(time.perf_counter())
    # The spoiler wakes when the lock is released but needs the interpreter
    # lock, which this thread keeps (no forced switch for 10 s) until training
    # releases it: so the array changes while training runs.
    t = threading.Thread(target=spoil)
    t.start()
    interval = sys.getswitchinterval()
    sys.setswitchinterval(10)
    try:
        go.release()
        spoiled, ended_at = weights("spoiled", changing)
    finally:
        sys.setswitchinterval(interval)
        t.join()
    assert spoiled_at[0] < ended_at and np.isnan(changing).all()
    assert spoiled == clean
    capfd.readouterr()


def test_a_failed_save_is_reported_and_not_named(data, bench, tmp_path, capfd):
    boards, targets = data
    save = str(tmp_path / "missing-dir" / "w.bin")
    r, found, err = train(capfd, boards[:20], targets[:20], n_hidden=4, epochs=2, save_path=save,
                          benchmark_scenarios=bench)
    assert len(found) == 2 and r["best_score"] < 1e9
    assert list(r) == ["best_score", "epochs", "total_seconds"]
    assert err.count(f"Failed to save weights: {save}\n") == 2
    assert err.count(f"Failed to save weights: {save}.best\n") >= 1
    assert os.listdir(tmp_path) == []


B, T = np.zeros((4, 26), np.int32), np.zeros((4, 5), np.float32)


@pytest.mark.parametrize("args,kw,error,match", [
    ((B[:, :25], T), {}, RuntimeError, r"^boards must be shape \[N, 26\]$"),
    ((B[0], T[:, :4]), {}, RuntimeError, r"^boards must be shape \[N, 26\]$"),
    ((B, T[:, :4]), {}, RuntimeError, r"^targets must be shape \[N, 5\]$"),
    ((B, T[0]), {}, RuntimeError, r"^targets must be shape \[N, 5\]$"),
    ((B, T[:3]), {}, RuntimeError, "^boards and targets must have same number of rows$"),
    ((B, T), {"print_interval": 0}, ValueError, "print_interval"),
    ((B, T), {"batch_size": 0}, ValueError, "batch_size"),
    ((B, T), {"batch_size": -1}, ValueError, "batch_size"),
    ((B, T), {"n_inputs": 200}, ValueError, "n_inputs"),
    ((B, T), {"n_inputs": 128}, ValueError, "n_inputs"),
    ((B, T), {"n_hidden": 0}, ValueError, None),
    ((B, np.where(np.eye(4, 5) > 0, np.nan, T)), {}, ValueError, "finite"),
    ((B, np.full((4, 5), np.inf)), {}, ValueError, "finite"),
    ((B, T), {"weights_path": "/nonexistent/w.bin"}, RuntimeError, "^Failed to load weights: /nonexistent/w.bin$"),
    ((B, T), {"seed": -1}, TypeError, None),
    ((B, T), {"seed": 2**32}, TypeError, None),
    ((B, T), {"benchmark_scenarios": []}, TypeError, None),
    ((B, [["a"] * 5] * 4), {}, TypeError, None),
    ((B + 0.5, T), {}, TypeError, None),
])
def test_refused_arguments(args, kw, error, match, tmp_path, capfd):
    with pytest.raises(error, match=match):
        rc.supervised_train(*args, epochs=3, save_path=str(tmp_path / "w"), **kw)
    assert os.listdir(tmp_path) == []
    assert capfd.readouterr().out == ""


def test_weights_of_other_sizes_are_refused(tmp_path):
    path = str(tmp_path / "w.bin")
    assert rc.NeuralNetwork(8, 196, 0.1, 1).save_weights(path)
    for kw, expected in (({"n_hidden": 9}, "9 hidden units and 196 inputs"),
                         ({"n_inputs": 244, "n_hidden": 8}, "8 hidden units and 244 inputs")):
        message = (f"Failed to load weights: {path} (the file holds a network of 8 hidden units and 196 inputs;"
                   f" expected {expected})")
        with pytest.raises(RuntimeError, match=f"^{re.escape(message)}$"):
            rc.supervised_train(B, T, weights_path=path, epochs=1, **kw)


# --- The accelerator entry points. ---

DEFAULT = {"best_score": 1e9, "best_epoch": -1, "epochs_completed": 0, "total_seconds": 0.0, "weights_path": "",
           "best_weights_path": ""}


def test_accelerator_answers_with_the_default_result(tmp_path, capfd):
    assert rc.cuda_available() is False
    save = str(tmp_path / "w.bin")
    r = rc.cuda_supervised_train(B, T, weights_path="/nonexistent", epochs=5, save_path=save)
    assert r == DEFAULT and list(r) == list(DEFAULT)
    inputs = np.zeros((4, 244), np.float32)
    r = rc.cuda_supervised_train_preencoded(inputs, T, n_inputs=244, save_path=save, sample_weights=np.ones(4))
    assert r == DEFAULT and list(r) == list(DEFAULT)
    assert os.listdir(tmp_path) == []
    out = capfd.readouterr().out
    assert out.count("\n") == 1 and out.startswith("Pre-encoded 4 positions (196 inputs each)")


def test_accelerator_header_follows_the_stream_format():
    code = textwrap.dedent("""
        import numpy as np, ravek_core as rc
        b, t = np.zeros((3, 26), np.int32), np.zeros((3, 5), np.float32)
        rc.cuda_supervised_train(b, t)
        rc.cuda_supervised_train(b, t, n_hidden=64, n_inputs=244, alpha=0.25, batch_size=8, seed=2**32 - 1,
                                 label="run a", sample_weights=[1, 2, 3])
        rc.supervised_train(b, t, n_hidden=4, epochs=1)
        rc.cuda_supervised_train(b, t)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()
    assert lines[0] == "Pre-encoded 3 positions (196 inputs each)  hidden=120  alpha=1  batch=4096  seed=42"
    assert lines[1] == ("Pre-encoded 3 positions (244 inputs each)  hidden=64  alpha=0.25  batch=8  seed=4294967295"
                        "  [run a]  (sample weights enabled)")
    assert LINE.match(lines[2])
    assert lines[3] == "Pre-encoded 3 positions (196 inputs each)  hidden=120  alpha=1.0  batch=4096  seed=42"


I244 = np.zeros((4, 244), np.float32)


@pytest.mark.parametrize("call,args,kw,error,match", [
    ("train", (B[:, :20], T[:, :2]), {}, RuntimeError, r"^boards must be shape \[N, 26\]$"),
    ("train", (B, T[:, :2]), {}, RuntimeError, r"^targets must be shape \[N, 5\]$"),
    ("train", (B, T[:2]), {}, RuntimeError, "^boards and targets must have same number of rows$"),
    ("train", (B, T), {"sample_weights": np.ones((4, 1))}, RuntimeError, r"^sample_weights must be shape \[N\]$"),
    ("train", (B, T), {"sample_weights": [1, 2, 3]}, RuntimeError, r"^sample_weights must be shape \[N\]$"),
    ("train", (B, T), {"sample_weights": "abc"}, ValueError, None),
    ("train", (B, T), {"seed": -1}, TypeError, None),
    ("train", (B, T), {"benchmark_scenarios": 3}, TypeError, None),
    ("pre", (I244[0], T[:, :2]), {}, RuntimeError, r"^inputs must be 2D array \[N, n_inputs\]$"),
    ("pre", (I244, T[:, :2]), {}, RuntimeError, r"^targets must be shape \[N, 5\]$"),
    ("pre", (I244, T), {}, RuntimeError, "^inputs dim 1 must match n_inputs$"),
    ("pre", (I244[:3], T), {"n_inputs": 244}, RuntimeError, "^inputs and targets must have same N$"),
    ("pre", (I244, T), {"n_inputs": 244, "sample_weights": np.ones(5)}, RuntimeError,
     r"^sample_weights must be shape \[N\]$"),
])
def test_accelerator_checks(call, args, kw, error, match, capfd):
    f = rc.cuda_supervised_train if call == "train" else rc.cuda_supervised_train_preencoded
    with pytest.raises(error, match=match):
        f(*args, **kw)
    assert capfd.readouterr().out == ""
