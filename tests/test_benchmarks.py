"""Benchmark scenarios and scoring: the scoring rules on scenarios built here
from the position API, identical scores for any thread count, per-scenario
errors that add up to the total, and the argument rules and errors."""
import json
import subprocess
import sys
import textwrap

import pytest

import ravek_core as rc
from conftest import START, played_positions, write_net


def rolls_with_candidates(n, seed, at_least=3):
    out = []
    for i, b in enumerate(played_positions(400, seed)):
        d1, d2 = 1 + i % 6, 1 + (i * 5) % 6
        cands = rc.possible_moves(b, d1, d2)
        if len(cands) >= at_least:
            out.append((b, d1, d2, cands))
        if len(out) == n:
            return out


def single(board, d1, d2, ranked, errors):
    s = rc.ScenarioSet()
    s.add(board, d1, d2, ranked, errors)
    return s


def test_the_scoring_rules():
    for board, d1, d2, cands in rolls_with_candidates(6, 1):
        flipped = [rc.flip_board(c) for c in cands]
        # Every move ranked with its own error: the error names PubEval's choice.
        chosen = int(rc.score_benchmarks_pubeval(single(board, d1, d2, flipped, list(range(len(flipped))))).total_error)
        others = [f for i, f in enumerate(flipped) if i != chosen]
        assert rc.score_benchmarks_pubeval(single(board, d1, d2, [flipped[chosen]] + others[:2], [9, 1, 2])).total_error == 0
        assert rc.score_benchmarks_pubeval(single(board, d1, d2, others[:2] + [flipped[chosen]], [0, 1, 2.5])).total_error == 2.5
        assert rc.score_benchmarks_pubeval(single(board, d1, d2, others[:2], [0, 0.7])).total_error == 0.7  # absent
        assert rc.score_benchmarks_pubeval(single(board, d1, d2, others[:1], [0.7])).total_error == 0.0
        assert rc.score_benchmarks_pubeval(single(board, d1, d2, [], [])).total_error == 0.0
        dup = [others[0], flipped[chosen], flipped[chosen]]
        assert rc.score_benchmarks_pubeval(single(board, d1, d2, dup, [0, 0.3, 0.9])).total_error == 0.3


def scenario_set(n, seed):
    s = rc.ScenarioSet()
    for board, d1, d2, cands in rolls_with_candidates(n, seed, 2):
        ranked = [rc.flip_board(c) for c in cands[:4]]
        s.add(board, d1, d2, ranked, [0.0, 0.05, 0.1, 0.2][:len(ranked)])
    return s


def test_scores_do_not_depend_on_threads(tmp_path):
    s = scenario_set(300, 2)
    assert len(s) == s.size() == 300
    paths = [write_net(tmp_path / f"p{i}.w", 6, 196 if i == 0 else 244, 10 + i) for i in range(5)]
    each = [rc.score_benchmarks_per_scenario_5nn(s, *paths, 6, 6, 6, 6, 6, n_threads=t) for t in (1, 2, 8)]
    assert each[0] == each[1] == each[2] and len(each[0]) == 300
    totals = [rc.score_benchmarks_5nn(s, *paths, 6, 6, 6, 6, 6, n_threads=t) for t in (1, 2, 8)]
    for r in totals:
        assert r.count == 300
        assert r.total_error == pytest.approx(sum(each[0]), abs=1e-9)
        assert r.score() == r.total_error / 300 * 1000
    listed = [rc.make_scenario(START, 3, 1, [rc.flip_board(c) for c in rc.possible_moves(START, 3, 1)[:2]], [0, 1])]
    as_set = rc.ScenarioSet()
    as_set.add(START, 3, 1, [rc.flip_board(c) for c in rc.possible_moves(START, 3, 1)[:2]], [0, 1])
    a, b = rc.score_benchmarks_pubeval(listed), rc.score_benchmarks_pubeval(as_set)
    assert (a.total_error, a.count) == (b.total_error, b.count)


def test_no_stale_answers_from_an_earlier_strategy(tmp_path):
    s = scenario_set(200, 3)
    a = write_net(tmp_path / "a.w", 8, 196, 1)
    b = write_net(tmp_path / "b.w", 8, 196, 2)
    rc.score_benchmarks_nn(s, a, 8, n_threads=8)
    first = rc.score_benchmarks_nn(s, b, 8, n_threads=8).total_error
    code = textwrap.dedent(f"""
        import json, sys
        import ravek_core as rc
        s = rc.ScenarioSet()
        for args in json.loads(sys.stdin.read()):
            s.add(*args)
        print(repr(rc.score_benchmarks_nn(s, {b!r}, 8, n_threads=8).total_error))
    """)
    data = json.dumps([list(x) for x in scenario_args(200, 3)])
    out = subprocess.run([sys.executable, "-c", code], input=data, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert float(out.stdout) == first


def scenario_args(n, seed):
    for board, d1, d2, cands in rolls_with_candidates(n, seed, 2):
        ranked = [rc.flip_board(c) for c in cands[:4]]
        yield board, d1, d2, ranked, [0.0, 0.05, 0.1, 0.2][:len(ranked)]


def test_multipy_scoring_resets_the_counters(tmp_path):
    paths = [write_net(tmp_path / f"p{i}.w", 6, 196 if i == 0 else 244, 10 + i) for i in range(5)]
    mp = rc.create_multipy_5nn(*paths, 6, 6, 6, 6, 6, n_plies=2)
    s = scenario_set(20, 4)
    r = rc.score_benchmarks_multipy(s, mp, n_threads=2)
    assert r.count == 20 and mp.cache_hits() == 0 and mp.cache_misses() == 0


def test_records_and_argument_rules():
    s = rc.ScenarioSet()
    assert len(s) == 0
    s.reserve(10)
    assert len(s) == 0
    with pytest.raises(ValueError):
        s.reserve(-1)
    with pytest.raises(RuntimeError, match="Board must have exactly 26 elements"):
        s.add(START[:25], 3, 1, [], [])
    with pytest.raises(RuntimeError, match="Board must have exactly 26 elements"):
        s.add(START, 3, 1, [START, START + [0]], [0, 1])
    for d1, d2 in ((0, 3), (3, 7)):
        with pytest.raises(ValueError, match="die1 and die2 must be between 1 and 6"):
            s.add(START, d1, d2, [], [])
    with pytest.raises(ValueError, match="ranked_errors"):
        s.add(START, 3, 1, [START, START], [0.0])
    assert len(s) == 0
    s.add(START, 3, 1, [], [])
    assert len(s) == 1
    with pytest.raises(TypeError):
        rc.make_scenario(start_board=START, die1=3, die2=1, ranked_boards=[], ranked_errors=[])
    sc = rc.BenchmarkScenario()
    assert (sc.die1, sc.die2) == (0, 0)
    sc.die1 = 5
    assert sc.die1 == 5
    r = rc.BenchmarkResult()
    assert (r.total_error, r.count, r.score()) == (0.0, 0, 0.0)
    empty = rc.score_benchmarks_pubeval(rc.ScenarioSet())
    assert (empty.count, empty.score()) == (0, 0.0)
    with pytest.raises(TypeError):
        rc.score_benchmarks_pubeval(None)
    with pytest.raises(TypeError):
        rc.score_benchmarks_multipy(rc.ScenarioSet(), None)


def test_scenarios_without_a_valid_roll_are_refused(tmp_path):
    # Dice are checked when set; a refused value leaves the old one in place.
    edited = rc.make_scenario(START, 3, 1, [], [])
    for die in (0, 7, 9, -1, 1_000_000):
        for name in ("die1", "die2"):
            with pytest.raises(ValueError, match=f"a die must be between 1 and 6, got {die}"):
                setattr(edited, name, die)
    assert (edited.die1, edited.die2) == (3, 1)
    edited.die1, edited.die2 = 6, 6
    assert (edited.die1, edited.die2) == (6, 6)
    # A blank record keeps dice 0, 0: the list scorers refuse it wherever it
    # stands, before any scenario is scored.
    net = write_net(tmp_path / "n.w", 6, 196, 3)
    good = [rc.make_scenario(b, d1, d2, [], []) for b, d1, d2, _ in rolls_with_candidates(200, 5, 2)]
    for scenarios in ([rc.BenchmarkScenario()], good + [rc.BenchmarkScenario()], [rc.BenchmarkScenario()] + good):
        for threads in (1, 4):
            with pytest.raises(ValueError, match=r"has dice \(0, 0\): die1 and die2 must be between 1 and 6"):
                rc.score_benchmarks_pubeval(scenarios, n_threads=threads)
            with pytest.raises(ValueError, match=r"has dice \(0, 0\)"):
                rc.score_benchmarks_nn(scenarios, str(net), 6, n_threads=threads)
    assert rc.score_benchmarks_pubeval(good).count == len(good)
