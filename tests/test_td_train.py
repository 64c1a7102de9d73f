"""TD(0) self-play trainers: progress output, files, determinism, resume,
argument checks and a small learning check."""
import os
import re
import signal
import subprocess
import sys

import pytest

import ravek_core as rc

from conftest import START

PLAN_NAMES = ["purerace", "racing", "attacking", "priming", "anchoring"]
PAIR_NAMES = ["purerace", "race_race", "race_att", "race_prim", "race_anch", "att_race", "att_att", "att_prim",
              "att_anch", "prim_race", "prim_att", "prim_prim", "prim_anch", "anch_race", "anch_att", "anch_prim",
              "anch_anch"]
SMALL_PAIR = [4] * 17


def fresh(code, cwd, prelude=""):
    """Standard output (file descriptor 1) of `code` run in a new interpreter,
    `prelude` before the module is imported."""
    run = subprocess.run([sys.executable, "-c", prelude + "import ravek_core as rc\n" + code], cwd=cwd,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    return run.stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()


def initial_weights(tmp_path, n_hidden, n_inputs, seed, eps=0.1):
    path = tmp_path / f"init_{n_hidden}_{n_inputs}_{seed}.w"
    rc.NeuralNetwork(n_hidden, n_inputs, eps, seed).save_weights(str(path))
    return read(path)


def zero_error_set():
    """Scenarios every move answers without error: a score of exactly 0."""
    s = rc.ScenarioSet()
    for d1, d2 in [(3, 1), (6, 5), (4, 2)]:
        s.add(START, d1, d2, [rc.flip_board(rc.possible_moves(START, d1, d2)[0])], [0.0])
    return s


TIME = r"  time=\d+\.\ds"


def test_td_train_progress_lines_history_and_files(tmp_path):
    out = fresh("r = rc.td_train(n_games=25, n_hidden=8, benchmark_interval=10, models_dir='.')\n"
                "print([(h.game_number, h.contact_score) for h in r.history], r.games_played)", tmp_path)
    lines = out.splitlines()
    out_part = r"  out: s=\d+\.\d% g=\d+\.\d% b=\d+\.\d%"
    assert re.fullmatch("Game      0  contact=-1.00" + TIME, lines[0])
    assert re.fullmatch("Game     10  contact=-1.00" + out_part + TIME, lines[1])
    assert re.fullmatch("Game     20  contact=-1.00" + out_part + TIME, lines[2])
    assert re.fullmatch("Game     25  contact=-1.00" + out_part + TIME + r"  \(final\)", lines[3])
    assert lines[4] == "[(0, -1.0), (10, -1.0), (20, -1.0), (25, -1.0)] 25"
    # The shares of the last report cover its 5 games only.
    s, g, b = map(float, re.search(r"s=(\S+)% g=(\S+)% b=(\S+)%", lines[3]).groups())
    assert round((s + g + b) / 20) == 5 and all(round(x / 20, 6) == round(x / 20) for x in (s, g, b))
    history = (tmp_path / "td_test.history.csv").read_text().splitlines()
    assert history[0] == "game,contact_score,elapsed_seconds"
    assert [line.split(",")[:2] for line in history[1:]] == [["0", "-1"], ["10", "-1"], ["20", "-1"], ["25", "-1"]]
    assert sorted(os.listdir(tmp_path)) == ["td_test.history.csv", "td_test.weights"]


@pytest.mark.parametrize("n_games, numbers", [(20, [0, 10, 20]), (0, [0]), (-3, [-3])])
def test_report_cadence(tmp_path, n_games, numbers):
    r = rc.td_train(n_games=n_games, n_hidden=4, benchmark_interval=10, models_dir=str(tmp_path))
    assert [h.game_number for h in r.history] == numbers
    assert r.games_played == n_games


def test_the_history_keeps_its_result_alive(tmp_path):
    history = rc.td_train(n_games=0, n_hidden=4, models_dir=str(tmp_path)).history
    entry = history[0]
    del history
    assert (entry.game_number, entry.contact_score) == (0, -1.0) and entry.elapsed_seconds >= 0
    with pytest.raises(AttributeError):
        entry.game_number = 3
    with pytest.raises(TypeError):
        rc.TDTrainResult()


def test_banners_and_lines_of_the_multi_network_trainers(tmp_path):
    # td_train first: the fixed notation of its lines must not reach the banners.
    out = fresh("rc.td_train(n_games=0, n_hidden=3, models_dir='.')\n"
                "rc.td_train_multi(n_games=3, n_hidden_contact=6, n_hidden_crashed=5, n_hidden_race=4,"
                " benchmark_interval=2, models_dir='.', seed=4294967295, alpha=0.01)\n"
                "rc.td_train_gameplan(n_games=0, n_hidden_purerace=3, n_hidden_racing=4, n_hidden_attacking=5,"
                " n_hidden_priming=6, n_hidden_anchoring=7, models_dir='.', alpha=0.25)\n", tmp_path)
    lines = out.splitlines()[1:]
    assert lines[:8] == ["=== Multi-Network TD Training ===", "  Contact: 6 hidden, 244 inputs",
                         "  Crashed: 5 hidden, 244 inputs", "  Race:    4 hidden, 196 inputs", "  Alpha:   0.01",
                         "  Games:   3", "  Seed:    4294967295", ""]
    assert re.fullmatch("Game      0  contact=-1.00  upd%: c=0 x=0 r=0" + TIME, lines[8])
    assert re.fullmatch(r"Game      2  contact=-1.00  upd%: c=\d+ x=\d+ r=\d+  out: s=.*" + TIME, lines[9])
    assert lines[10].startswith("Game      3") and lines[10].endswith("  (final)")
    assert lines[11:22] == ["=== Game Plan TD Training (5-NN) ===", "  PureRace:  3 hidden, 196 inputs",
                            "  Racing:    4 hidden, 244 inputs", "  Attacking: 5 hidden, 244 inputs",
                            "  Priming:   6 hidden, 244 inputs", "  Anchoring: 7 hidden, 244 inputs",
                            "  Alpha:     0.25", "  Games:     0", "  Seed:      42", "", lines[21]]
    assert re.fullmatch("Game       0  pr=-1.00  atk=-1.00  prm=-1.00  anc=-1.00  race=-1.00"
                        "  upd%: pr=0 r=0 a=0 p=0 n=0" + TIME + r"  \(final\)", lines[21])
    assert len(lines) == 22


def test_pair_banner_sharing_and_left_aligned_numbers(tmp_path):
    sharing = list(range(17))
    sharing[3] = 2
    out = fresh(f"s = rc.ScenarioSet()\nstart = {START}\n"
                "s.add(start, 3, 1, [rc.flip_board(rc.possible_moves(start, 3, 1)[0])], [0.0])\n"
                f"rc.td_train_gameplan_pair(n_games=4, hidden_sizes={SMALL_PAIR}, benchmark_interval=3,"
                f" models_dir='.', canonical_map={sharing}, benchmarks=[s])\n"
                "rc.td_train(n_games=0, n_hidden=3, models_dir='.', alpha=0.5)\n", tmp_path)
    lines = out.splitlines()
    assert lines[0] == "=== Game Plan Pair TD Training (17-NN) ==="
    assert lines[1:18] == [f"  {name:<12}: 4 hidden, {196 if i == 0 else 244} inputs"
                           for i, name in enumerate(PAIR_NAMES)]
    assert lines[18:25] == ["  Alpha:     0.1", "  Games:     4", "  Seed:      42", "", "  NN sharing:",
                            "    race_prim -> race_att", ""]
    # Only the pure-race set: "pr=" without groups, no snapshot ever.
    assert re.fullmatch("Game 0        pr=0.00  upd%:" + TIME, lines[25])
    assert re.fullmatch(r"Game 3        pr=0.00  upd%:( \w\w=\d+)+  out: s=.*" + TIME, lines[26])
    assert lines[27].startswith("Game 4        pr=0.00") and lines[27].endswith("(final)")
    # The pair trainer's left adjustment does not reach later calls.
    assert re.fullmatch("Game      0  contact=-1.00" + TIME + r"  \(final\)", lines[28])
    files = sorted(os.listdir(tmp_path))
    assert "td_s7_race_prim.weights" not in files and not any(f.endswith(".best") for f in files)
    assert len([f for f in files if f.startswith("td_s7_")]) == 16


def test_best_snapshots(tmp_path, capfd):
    """The first scored report after game 0 writes a snapshot, an equal later
    score does not; without the headline set there is none."""
    rc.td_train_gameplan(n_games=4, n_hidden_purerace=3, n_hidden_racing=3, n_hidden_attacking=3,
                         n_hidden_priming=3, n_hidden_anchoring=3, benchmark_interval=2, models_dir=str(tmp_path),
                         attacking_benchmark=zero_error_set(), priming_benchmark=zero_error_set())
    out = capfd.readouterr().out
    assert out.count("  ** New best (atk=0.0)\n") == 1
    assert out.splitlines()[-3].startswith("Game       2  pr=-1.00  atk=0.00  prm=0.00  anc=-1.00")
    assert sorted(f for f in os.listdir(tmp_path) if f.endswith(".best")) == sorted(
        f"td_gameplan_{n}.weights.best" for n in PLAN_NAMES)

    pair_dir = tmp_path / "pair"
    pair_dir.mkdir()
    rc.td_train_gameplan_pair(n_games=4, hidden_sizes=SMALL_PAIR, benchmark_interval=2, models_dir=str(pair_dir),
                              benchmarks=[None, zero_error_set(), None, zero_error_set()])
    out = capfd.readouterr().out
    assert out.count("  ** New best (contact_avg=0.0)\n") == 1
    assert "  race=0.00  upd%:" in out and "  pr=" not in out
    assert len([f for f in os.listdir(pair_dir) if f.endswith(".best")]) == 17
    assert [line.split(",")[1] for line in (pair_dir / "td_s7.history.csv").read_text().splitlines()[1:]] == \
        ["0", "0", "0"]


# Each trainer with tiny networks, and one of its weights files.
TRAINERS = {
    "td_train": (lambda **kw: rc.td_train(n_hidden=3, **kw), "td_test", "td_test.weights"),
    "td_train_multi": (lambda **kw: rc.td_train_multi(n_hidden_contact=3, n_hidden_crashed=3, n_hidden_race=3, **kw),
                       "td_multi", "td_multi_crashed.weights"),
    "td_train_gameplan": (lambda **kw: rc.td_train_gameplan(n_hidden_purerace=3, n_hidden_racing=3,
                                                            n_hidden_attacking=3, n_hidden_priming=3,
                                                            n_hidden_anchoring=3, **kw),
                          "td_gameplan", "td_gameplan_priming.weights"),
    "td_train_gameplan_pair": (lambda **kw: rc.td_train_gameplan_pair(hidden_sizes=SMALL_PAIR, **kw), "td_s7",
                               "td_s7_att_prim.weights"),
}


@pytest.mark.parametrize("trainer", list(TRAINERS))
def test_a_weights_file_that_cannot_be_written_stops_the_run(tmp_path, capfd, trainer):
    train, name, blocked = TRAINERS[trainer]
    (tmp_path / blocked).mkdir()
    with pytest.raises(RuntimeError, match="^Failed to save weights: " + re.escape(f"{tmp_path}/{blocked}") + "$"):
        train(n_games=50, benchmark_interval=10, models_dir=str(tmp_path))
    # It stopped at the first report, without a history that would list it.
    assert re.findall(r"^Game +(\d+) ", capfd.readouterr().out, re.M) == ["0"]
    assert not (tmp_path / f"{name}.history.csv").exists()
    assert (tmp_path / blocked).is_dir() and not os.listdir(tmp_path / blocked)
    # The other networks of the report were saved, each whole.
    saved = [f for f in os.listdir(tmp_path) if f.endswith(".weights") and f != blocked]
    others = {"td_train": 0, "td_train_multi": 2, "td_train_gameplan": 4, "td_train_gameplan_pair": 16}
    assert len(saved) == others[trainer]
    assert all((tmp_path / f).stat().st_size > 12 for f in saved)


def run_with_file_size_limit(code, cwd, limit):
    """Runs `code` in a new interpreter whose files cannot grow past `limit`
    bytes: a write past it fails as on a full disk."""
    prelude = ("import resource, signal\n"
               "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
               f"resource.setrlimit(resource.RLIMIT_FSIZE, ({limit}, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))\n")
    return fresh("try:\n    " + code + "\nexcept RuntimeError as e:\n    print('error:', e)\n", cwd, prelude)


def test_a_full_disk_stops_the_run_and_keeps_what_was_saved_whole(tmp_path):
    # An earlier run's files: a network of 3 hidden units (2456 bytes).
    rc.td_train(n_games=0, n_hidden=3, models_dir=str(tmp_path))
    before = {f: read(tmp_path / f) for f in os.listdir(tmp_path)}
    # The next run's network (6496 bytes) does not fit: nothing it could not
    # write replaces what was there.
    out = run_with_file_size_limit("rc.td_train(n_games=20, n_hidden=8, benchmark_interval=5, models_dir='.')",
                                   tmp_path, 4000)
    assert out.splitlines()[-1] == "error: Failed to save weights: ./td_test.weights"
    assert {f: read(tmp_path / f) for f in os.listdir(tmp_path)} == before
    # The weights fit and the history grows past the limit after many
    # reports: the run stops there, the history of the reports before stays
    # whole, and the weights file is a whole network.
    out = run_with_file_size_limit("rc.td_train(n_games=10000, n_hidden=3, benchmark_interval=1, models_dir='.')",
                                   tmp_path, 2500)
    assert out.splitlines()[-1] == "error: Failed to save the training history: ./td_test.history.csv"
    reports = [line for line in out.splitlines() if line.startswith("Game")]
    history = (tmp_path / "td_test.history.csv").read_text().splitlines()
    assert 10 < len(reports) < 10000 and history[0] == "game,contact_score,elapsed_seconds"
    assert [int(line.split(",")[0]) for line in history[1:]] == list(range(len(reports) - 1))
    assert rc.NeuralNetwork(3, 196).load_weights(str(tmp_path / "td_test.weights"))


def test_no_games_write_the_initial_networks(tmp_path):
    seed = 2**32 - 2  # offsets wrap around
    rc.td_train(n_games=0, n_hidden=5, eps=0.2, seed=seed, models_dir=str(tmp_path))
    assert read(tmp_path / "td_test.weights") == initial_weights(tmp_path, 5, 196, seed, 0.2)
    rc.td_train_multi(n_games=0, n_hidden_contact=4, n_hidden_crashed=5, n_hidden_race=6, seed=seed,
                      models_dir=str(tmp_path))
    for name, (h, n, off) in {"contact": (4, 244, 0), "crashed": (5, 244, 3), "race": (6, 196, 7)}.items():
        assert read(tmp_path / f"td_multi_{name}.weights") == initial_weights(tmp_path, h, n, (seed + off) % 2**32)
    rc.td_train_gameplan(n_games=0, n_hidden_purerace=3, n_hidden_racing=4, n_hidden_attacking=5,
                         n_hidden_priming=6, n_hidden_anchoring=7, seed=seed, models_dir=str(tmp_path))
    for plan, off in enumerate([0, 1, 2, 3, 7]):
        assert read(tmp_path / f"td_gameplan_{PLAN_NAMES[plan]}.weights") == initial_weights(
            tmp_path, 3 + plan, 196 if plan == 0 else 244, (seed + off) % 2**32)
    sizes = [2 + i % 3 for i in range(17)]
    rc.td_train_gameplan_pair(0, 0.1, sizes, seed=seed, models_dir=str(tmp_path))
    for j, name in enumerate(PAIR_NAMES):
        assert read(tmp_path / f"td_s7_{name}.weights") == initial_weights(
            tmp_path, sizes[j], 196 if j == 0 else 244, (seed + j) % 2**32)


def test_same_arguments_same_files_and_alpha_zero_keeps_the_network(tmp_path):
    a, b, c = (tmp_path / d for d in "abc")
    for d in (a, b, c):
        d.mkdir()
    rc.td_train(n_games=30, n_hidden=6, benchmark_interval=7, models_dir=str(a))
    # Scoring on the pool between games changes nothing in the training.
    rc.td_train(n_games=30, n_hidden=6, benchmark_interval=7, models_dir=str(b), scenarios=zero_error_set())
    assert read(a / "td_test.weights") == read(b / "td_test.weights")
    assert read(a / "td_test.weights") != initial_weights(tmp_path, 6, 196, 42)
    rc.td_train(n_games=5, n_hidden=6, alpha=0.0, models_dir=str(c))
    assert read(c / "td_test.weights") == initial_weights(tmp_path, 6, 196, 42)

    for d in (a, b):
        rc.td_train_gameplan_pair(n_games=6, hidden_sizes=SMALL_PAIR, benchmark_interval=4, models_dir=str(d))
        rc.td_train_gameplan(n_games=6, n_hidden_purerace=3, n_hidden_racing=3, n_hidden_attacking=3,
                             n_hidden_priming=3, n_hidden_anchoring=3, models_dir=str(d))
        rc.td_train_multi(n_games=6, n_hidden_contact=3, n_hidden_crashed=3, n_hidden_race=3, models_dir=str(d))
    for name in os.listdir(a):
        if name.endswith(".weights"):
            assert read(a / name) == read(b / name), name


def test_same_files_on_one_cpu_and_on_all(tmp_path):
    code = (f"s = rc.ScenarioSet()\nstart = {START}\n"
            "for d1, d2 in [(3, 1), (6, 4), (5, 2)]:\n"
            "    moves = [rc.flip_board(m) for m in rc.possible_moves(start, d1, d2)]\n"
            "    s.add(start, d1, d2, moves[:3], [0.0, 0.2, 0.5])\n"
            "rc.td_train_gameplan(n_games=40, n_hidden_purerace=5, n_hidden_racing=5, n_hidden_attacking=5,"
            " n_hidden_priming=5, n_hidden_anchoring=5, benchmark_interval=10, models_dir='.',"
            " attacking_benchmark=s)\n")
    runs = []
    for one_cpu in (True, False):
        d = tmp_path / str(len(runs))
        d.mkdir()
        # The CPUs are set before the import, which sizes the thread pool.
        one = "import os\nos.sched_setaffinity(0, {min(os.sched_getaffinity(0))})\n"
        fresh(code, d, prelude=one if one_cpu else "")
        runs.append({name: read(d / name) if name.endswith((".weights", ".best"))
                     else [line.split(",")[:2] for line in (d / name).read_text().splitlines()]
                     for name in os.listdir(d)})
    assert runs[0] == runs[1] and len(runs[0]) == 11


def test_resume(tmp_path):
    rc.td_train(n_games=10, n_hidden=5, models_dir=str(tmp_path), model_name="first")
    first = str(tmp_path / "first.weights")
    rc.td_train(n_games=0, n_hidden=5, models_dir=str(tmp_path), model_name="again", resume_from=first)
    assert read(tmp_path / "again.weights") == read(first)

    out_dir = tmp_path / "out"
    out_dir.mkdir()
    message = ("Failed to load weights: " + first + " (the file holds a network of 5 hidden units and 196 inputs;"
               " expected 6 hidden units and 196 inputs)")
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        rc.td_train(n_games=5, n_hidden=6, models_dir=str(out_dir), resume_from=first)
    race = str(tmp_path / "race.w")
    rc.NeuralNetwork(4, 196, 0.1, 1).save_weights(race)
    with pytest.raises(RuntimeError, match="^Failed to load crashed weights: "):
        rc.td_train_multi(n_games=5, n_hidden_crashed=4, models_dir=str(out_dir), resume_crashed=race)
    with pytest.raises(RuntimeError, match="^Failed to load racing weights: "):
        rc.td_train_gameplan(n_games=5, n_hidden_racing=4, models_dir=str(out_dir), resume_racing=race)
    with pytest.raises(RuntimeError, match="^Failed to load race_race weights: "):
        rc.td_train_gameplan_pair(n_games=5, hidden_sizes=SMALL_PAIR, models_dir=str(out_dir),
                                  resume_paths=[race, race])
    assert os.listdir(out_dir) == []

    # Only canonical slots and the first 17 paths are read.
    pair_race = str(tmp_path / "pair_race.w")
    rc.NeuralNetwork(4, 196, 0.1, 9).save_weights(pair_race)
    sharing = list(range(17))
    sharing[3] = 2
    rc.td_train_gameplan_pair(n_games=0, hidden_sizes=SMALL_PAIR, models_dir=str(out_dir), canonical_map=sharing,
                              resume_paths=[pair_race, "", "", race] + [""] * 16 + [race])
    assert read(out_dir / "td_s7_purerace.weights") == read(pair_race)


def test_output_location_and_interval_are_checked_first(tmp_path, monkeypatch, capfd):
    trainers = [
        lambda **kw: rc.td_train(n_games=1, n_hidden=3, **kw),
        lambda **kw: rc.td_train_multi(n_games=1, n_hidden_contact=3, n_hidden_crashed=3, n_hidden_race=3, **kw),
        lambda **kw: rc.td_train_gameplan(n_games=1, n_hidden_purerace=3, n_hidden_racing=3, n_hidden_attacking=3,
                                          n_hidden_priming=3, n_hidden_anchoring=3, **kw),
        lambda **kw: rc.td_train_gameplan_pair(n_games=1, hidden_sizes=SMALL_PAIR, **kw),
    ]
    a_file = tmp_path / "file"
    a_file.write_text("")
    bad = [dict(models_dir=str(tmp_path / "missing")), dict(models_dir=str(a_file)),
           dict(models_dir=str(tmp_path), model_name="sub/name"), dict(models_dir=str(tmp_path), model_name="a\0b"),
           dict(models_dir=str(tmp_path), benchmark_interval=0), dict(models_dir=str(tmp_path), benchmark_interval=-5),
           # A weight scale that is not a number would write weights files that do not load.
           dict(models_dir=str(tmp_path), eps=float("nan")), dict(models_dir=str(tmp_path), eps=float("-inf"))]
    for train in trainers:
        for kwargs in bad:
            with pytest.raises(ValueError):
                train(**kwargs)
    assert capfd.readouterr().out == ""
    assert sorted(os.listdir(tmp_path)) == ["file"]

    # An empty directory is the current one.
    monkeypatch.chdir(tmp_path)
    rc.td_train(n_games=0, n_hidden=3, models_dir="", model_name="here")
    assert (tmp_path / "here.weights").exists()


@pytest.mark.skipif(os.geteuid() == 0, reason="root writes anywhere")
def test_unwritable_directory_is_refused(tmp_path):
    locked = tmp_path / "locked"
    locked.mkdir(mode=0o500)
    with pytest.raises(ValueError, match="not writable"):
        rc.td_train(n_games=0, n_hidden=3, models_dir=str(locked))


def test_pair_arguments(tmp_path, capfd):
    d = str(tmp_path)
    with pytest.raises(RuntimeError, match="^hidden_sizes must have 17 elements$"):
        rc.td_train_gameplan_pair(hidden_sizes=[4] * 16, models_dir=d)
    with pytest.raises(RuntimeError, match="^canonical_map must have 17 elements$"):
        rc.td_train_gameplan_pair(hidden_sizes=SMALL_PAIR, canonical_map=list(range(16)), models_dir=d)
    with pytest.raises(RuntimeError):
        rc.td_train_gameplan_pair(hidden_sizes=SMALL_PAIR, benchmarks=[None, "not a set"], models_dir=d)
    with pytest.raises(TypeError):
        rc.td_train_gameplan_pair(hidden_sizes=SMALL_PAIR, benchmarks=(None,), models_dir=d)
    for slot, target in [(5, 17), (5, -1), (5, 6), (0, 1), (1, 0), (4, 0)]:
        bad = list(range(17))
        bad[slot] = target
        with pytest.raises(ValueError, match="canonical_map"):
            rc.td_train_gameplan_pair(n_games=1, hidden_sizes=SMALL_PAIR, canonical_map=bad, models_dir=d)
    with pytest.raises(TypeError):
        rc.td_train(seed=-1, models_dir=d)
    assert capfd.readouterr().out == ""
    assert os.listdir(tmp_path) == []
    # More than 17 sets: the rest are ignored.
    rc.td_train_gameplan_pair(n_games=0, hidden_sizes=SMALL_PAIR, benchmarks=[None] * 17 + ["ignored"], models_dir=d)


@pytest.mark.parametrize("call, name, weights_file, size", [
    ("td_train(n_hidden=4", "td_test", "td_test.weights", 4 * 197 + 5 * 5),
    ("td_train_gameplan_pair(hidden_sizes=[4] * 17", "td_s7", "td_s7_att_att.weights", 4 * 245 + 5 * 5),
])
def test_ctrl_c_keeps_the_files_of_every_finished_report(tmp_path, call, name, weights_file, size):
    # td_train holds the interpreter lock while it runs, the others do not.
    code = ("import ravek_core as rc\n"
            "try:\n"
            f"    rc.{call}, n_games=10**7, benchmark_interval=20, models_dir='.')\n"
            "except KeyboardInterrupt:\n"
            "    print('interrupted', flush=True)\n")
    child = subprocess.Popen([sys.executable, "-c", code], cwd=tmp_path, stdout=subprocess.PIPE, text=True)
    try:
        line = child.stdout.readline()
        while not line.startswith("Game "):
            line = child.stdout.readline()
        child.send_signal(signal.SIGINT)
        rest = child.stdout.read().splitlines()
        assert child.wait(timeout=120) == 0
    finally:
        if child.poll() is None:
            child.kill()
    assert rest[-1] == "interrupted" and all(line.startswith(("Game ", "  ** New best")) for line in rest[:-1])
    reports = len(rest)  # the first report's line and those before "interrupted"
    history = (tmp_path / f"{name}.history.csv").read_text().splitlines()
    assert len(history) == 1 + reports
    assert (tmp_path / weights_file).stat().st_size == 12 + 4 * size


def test_a_few_thousand_games_improve_play_against_pubeval(tmp_path):
    rc.td_train(n_games=0, n_hidden=40, models_dir=str(tmp_path), model_name="untrained")
    rc.td_train(n_games=3000, n_hidden=40, benchmark_interval=3000, models_dir=str(tmp_path), model_name="trained")
    # About -2.5 before and -1.7 after, each with a standard error near 0.03.
    ppg = {name: rc.play_games_nn_vs_pubeval(str(tmp_path / f"{name}.weights"), n_hidden=40, n_games=1000,
                                             seed=7).avg_ppg()
           for name in ("untrained", "trained")}
    assert ppg["trained"] > ppg["untrained"] + 0.5, ppg
