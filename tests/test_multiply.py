"""MultiPlyStrategy from Python: 1-ply equals its base, a 2-ply choice against
an expectation over the 21 rolls computed here from the base's 1-ply answers,
thread and parallel-evaluation independence, the caches and their counters,
the bearoff database, the factories and their errors."""
import gc
import json
import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import ravek_core as rc
from conftest import START, board_from, write_net, played_positions

HERE = os.path.dirname(os.path.abspath(__file__))
ROLLS = [(d, d, 1) for d in range(1, 7)] + [(a, b, 2) for a in range(1, 7) for b in range(a + 1, 7)]



@pytest.fixture(scope="module")
def w(tmp_path_factory):
    d = tmp_path_factory.mktemp("multiply")
    return {
        "plan": [write_net(d / f"plan{p}.w", 10, 196 if p == 0 else 244, 500 + p) for p in range(5)],
        "plan2": [write_net(d / f"other{p}.w", 10, 196 if p == 0 else 244, 600 + p) for p in range(5)],
        "pair": [write_net(d / f"pair{i}.w", 6, 196 if i == 0 else 244, 700 + i) for i in range(19)],
        "nn": write_net(d / "nn.w", 16, 196, 800),
        "dir": d,
    }


def five(w, key="plan", **kw):
    return rc.create_multipy_5nn(*w[key], 10, 10, 10, 10, 10, **kw)



def rolls_with_candidates(n, seed, lo=2, hi=99):
    rng = np.random.default_rng(seed)
    out = []
    for b in played_positions(400, seed, contact_only=True):
        d1, d2 = int(rng.integers(1, 7)), int(rng.integers(1, 7))
        cands = rc.possible_moves(b, d1, d2)
        if lo <= len(cands) <= hi:
            out.append((b, cands))
        if len(out) == n:
            break
    return out


# --- Construction, filter chain, errors. ---

@pytest.mark.parametrize("plies,m,t,chain", [
    (2, 5, 0.08, [(1, 5, 0.08)]),
    (3, 5, 0.08, [(1, 5, 0.08)]),
    (4, 5, 0.08, [(1, 5, 0.08), (3, 2, 0.02)]),
    (4, 8, 0.16, [(1, 8, 0.16), (3, 3, 0.04)]),
    (5, 20, 0.44, [(1, 20, 0.44), (4, 8, 0.11)]),
    (4, 5, 0.02, [(1, 5, 0.02), (3, 2, 0.01)]),
    (2, 0, -0.5, [(1, 1, 0.0)]),
    (1, 5, 0.08, []),
    (0, 5, 0.08, []),
    (-3, 5, 0.08, []),
])
def test_filter_chain(w, plies, m, t, chain):
    s = five(w, n_plies=plies, filter_max_moves=m, filter_threshold=t)
    assert s.n_plies() == max(1, plies)
    got = s.filter_chain()
    assert [list(d) for d in got] == [["ply", "max_moves", "threshold"]] * len(chain)
    assert [(d["ply"], d["max_moves"]) for d in got] == [(p, mm) for p, mm, _ in chain]
    assert [d["threshold"] for d in got] == [float(np.float32(x)) for _, _, x in chain]


def test_factories_and_refusals(w, tmp_path):
    for s in (five(w), rc.create_multipy_hybrid_5nn(*w["plan"], 10, 10, 10, 10, 10, *w["plan2"], 10, 10, 10, 10, 10),
              rc.create_multipy_nn(w["nn"], 16, 196), rc.create_multipy_pair(w["pair"][:17], [6] * 17),
              rc.create_multipy_stage9(w["pair"], [6] * 19), rc.create_multipy("pair", w["pair"][:17], [6] * 17)):
        assert isinstance(s, rc.MultiPlyStrategy) and isinstance(s, rc.Strategy)
        assert s.n_plies() == 2 and s.cache_enabled()
    with pytest.raises(ValueError, match="at most 7"):
        five(w, n_plies=8)
    with pytest.raises(ValueError, match="196 or 244"):
        rc.create_multipy_nn(str(tmp_path / "missing.w"), 16, 200)
    with pytest.raises(RuntimeError, match="Failed to load purerace weights: "):
        rc.create_multipy_5nn(str(tmp_path / "missing.w"), *w["plan"][1:])
    with pytest.raises(ValueError, match="Unknown strategy type: 5NN"):
        rc.create_multipy("5NN", w["plan"], [10] * 5)
    s = five(w)
    with pytest.raises(ValueError, match="candidates must not be empty"):
        s.best_move_index([], START)
    with pytest.raises(TypeError):
        s.best_move_index(tuple([START, START]), START)
    with pytest.raises(RuntimeError, match="Board must have exactly 26 elements"):
        s.best_move_index([START[:25]], START[:3])
    with pytest.raises(RuntimeError, match="Board must have exactly 26 elements"):
        s.evaluate_board(START, START[:25])
    with pytest.raises(TypeError):
        rc.multipy_set_bearoff_db(None, rc.BearoffDB())
    assert s.best_move_index([START], START) == 0


# --- Move choice and evaluation against the base. ---

def test_one_ply_is_the_base(w):
    base = rc.GamePlanStrategy(*w["plan"], 10, 10, 10, 10, 10)
    one = five(w, n_plies=1)
    for pre, cands in rolls_with_candidates(25, 1):
        for c in cands[:3]:
            assert one.evaluate_board(c, pre) == base.evaluate_board(c, pre)
        equities = [base.evaluate_board(c, pre)["equity"] for c in cands]
        assert one.best_move_index(cands, pre) == equities.index(max(equities))


def two_ply_value(nn, board):
    """A post-move board's 2-ply value for the side that moved: for every roll
    the opponent plays the reply of highest single-precision cubeless equity
    (1-ply), and the board is worth the average of the mover's view of it."""
    opp = rc.flip_board(board)
    total = np.zeros(5)
    for d1, d2, weight in ROLLS:
        best, best_q = None, None
        for r in rc.possible_moves(opp, d1, d2):
            code = rc.check_game_over(r)
            q = {1: [1, 0, 0, 0, 0], 2: [1, 1, 0, 0, 0], 3: [1, 1, 1, 0, 0]}[code] if code > 0 else \
                nn.evaluate_board(r, r)["probs"]
            e = np.float32(rc.cubeless_equity(q))
            if best is None or e > best:
                best, best_q = e, q
        total += weight * np.array(rc.invert_probs_py(best_q))
    p = total / 36
    return 2 * p[0] - 1 + p[1] - p[3] + p[2] - p[4]


def test_two_ply_choice_maximises_the_expectation_over_the_rolls(w):
    nn = rc.NNStrategy(w["nn"], 16, 196)
    s = rc.create_multipy_nn(w["nn"], 16, 196, n_plies=2, filter_max_moves=100, filter_threshold=100.0)
    checked = 0
    for pre, cands in rolls_with_candidates(6, 2, 2, 6):
        values = [two_ply_value(nn, c) for c in cands]
        got = s.best_move_index(cands, pre)
        assert values[got] == pytest.approx(max(values), abs=1e-5)
        for c, v in zip(cands, values):
            assert s.evaluate_board(c, pre)["equity"] == pytest.approx(v, abs=1e-5)
        checked += 1
    assert checked == 6


def test_ties_go_to_the_first_ranked_survivor(w):
    s = five(w, n_plies=2)
    # The same board twice: equal at every depth, so the first ranked wins.
    for pre, cands in rolls_with_candidates(5, 3, 2, 8):
        assert s.best_move_index([cands[0], cands[0]], pre) == 0


def test_results_do_not_depend_on_threads(w):
    cases = rolls_with_candidates(4, 4, 3, 30)
    serial = five(w, n_plies=3)
    parallel = five(w, n_plies=3, parallel_evaluate=True, parallel_threads=8)
    hybrid = [rc.create_multipy_hybrid_5nn(*w["plan"], 10, 10, 10, 10, 10, *w["plan2"], 10, 10, 10, 10, 10,
                                           n_plies=3, parallel_evaluate=flag) for flag in (False, True)]
    for pre, cands in cases:
        assert serial.best_move_index(cands, pre) == parallel.best_move_index(cands, pre)
        assert serial.evaluate_board(cands[0], pre) == parallel.evaluate_board(cands[0], pre)
        assert hybrid[0].evaluate_board(cands[0], pre) == hybrid[1].evaluate_board(cands[0], pre)
        assert hybrid[0].best_move_index(cands, pre) == hybrid[1].best_move_index(cands, pre)


# --- Caches. ---

def test_cache_counters_follow_the_evaluation_path(w):
    pre, cands = rolls_with_candidates(1, 5, 3, 30)[0]
    plain = five(w, n_plies=2)
    plain.clear_cache()
    assert (plain.cache_size(), plain.cache_hits(), plain.cache_misses()) == (0, 0, 0)
    plain.best_move_index(cands, pre)
    plain.evaluate_board(cands[0], pre)
    assert (plain.cache_size(), plain.cache_hits(), plain.cache_misses()) == (0, 0, 0)

    for s in (five(w, n_plies=3, full_depth_opponent=True),
              rc.create_multipy_hybrid_5nn(*w["plan"], 10, 10, 10, 10, 10, *w["plan2"], 10, 10, 10, 10, 10,
                                           n_plies=3)):
        s.clear_cache()
        first = s.evaluate_board(cands[0], pre)
        assert s.cache_size() > 0 and s.cache_misses() > 0
        misses = s.cache_misses()
        assert s.evaluate_board(cands[0], pre) == first
        assert s.cache_hits() > 0 and s.cache_misses() == misses
        # Any strategy reports the same per-thread figures.
        assert plain.cache_size() == s.cache_size()

        s.clear_cache()
        s.set_cache_enabled(False)
        assert not s.cache_enabled()
        assert s.evaluate_board(cands[0], pre) == first
        assert s.cache_size() == 0 and s.cache_hits() == 0 and s.cache_misses() > 0
        s.set_cache_enabled()
        assert s.cache_enabled()


def test_a_freed_strategy_leaves_nothing_for_its_successor(w):
    pre, cands = rolls_with_candidates(1, 6, 3, 30)[0]
    a = five(w, n_plies=3, full_depth_opponent=True)
    a.evaluate_board(cands[0], pre)
    del a
    gc.collect()
    b = five(w, "plan2", n_plies=3, full_depth_opponent=True)
    got = b.evaluate_board(cands[0], pre)
    code = textwrap.dedent(f"""
        import json, sys
        sys.path.insert(0, {HERE!r})
        import ravek_core as rc
        b = rc.create_multipy_5nn(*{w["plan2"]!r}, 10, 10, 10, 10, 10, n_plies=3, full_depth_opponent=True)
        print(json.dumps(b.evaluate_board({cands[0]!r}, {pre!r})))
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert json.loads(out.stdout) == got


# --- Bearoff database. ---

RACE = board_from({1: 2, 2: 1, 4: 2, 6: 1}, {19: 1, 21: 2, 24: 2})


def test_bearoff_database_is_kept_alive_attached_late_and_detachable(w):
    db = rc.BearoffDB()
    db.generate()
    exact = db.lookup_probs(RACE, True)
    for s in (five(w, n_plies=2), five(w, n_plies=3, full_depth_opponent=True)):
        before = s.evaluate_board(RACE, RACE)
        assert before["probs"] != pytest.approx(exact, abs=1e-4)
        rc.multipy_set_bearoff_db(s, db)
        assert s.evaluate_board(RACE, RACE)["probs"] == pytest.approx(exact, abs=1e-6)
        rc.multipy_set_bearoff_db(s, None)
        assert s.evaluate_board(RACE, RACE) == before

    s = five(w, n_plies=2)
    keep = rc.BearoffDB()
    keep.generate()
    rc.multipy_set_bearoff_db(s, keep)
    del keep
    gc.collect()
    assert s.evaluate_board(RACE, RACE)["probs"] == pytest.approx(exact, abs=1e-6)

    # Attached while empty: changes nothing until generated, then takes effect.
    later = rc.BearoffDB()
    t = five(w, n_plies=2)
    plain = t.evaluate_board(RACE, RACE)
    rc.multipy_set_bearoff_db(t, later)
    assert t.evaluate_board(RACE, RACE) == plain
    later.generate()
    assert t.evaluate_board(RACE, RACE)["probs"] == pytest.approx(exact, abs=1e-6)


def test_settings_change_while_another_thread_searches(w):
    s = five(w, n_plies=2)
    db = rc.BearoffDB()
    db.generate()
    pre, cands = rolls_with_candidates(1, 7, 3, 30)[0]
    results, errors = [], []

    def search():
        try:
            for _ in range(30):
                results.append(s.best_move_index(cands, pre))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    t = threading.Thread(target=search)
    t.start()
    for i in range(200):
        rc.multipy_set_bearoff_db(s, db if i % 2 else None)
        s.set_cache_enabled(i % 3 != 0)
    t.join()
    assert not errors
    assert len(set(results)) == 1  # no bearoff position among these candidates


def test_full_depth_parallel_search_completes_on_two_cpus(w):
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("needs two CPUs")
    race = board_from({8: 1, 10: 1}, {17: 1, 15: 1})
    code = textwrap.dedent(f"""
        import os, sys, json
        os.sched_setaffinity(0, {{0, 1}})
        sys.path.insert(0, {HERE!r})
        import ravek_core as rc
        s = rc.create_multipy_5nn(*{w["plan"]!r}, 10, 10, 10, 10, 10, n_plies=4, full_depth_opponent=True,
                                  parallel_evaluate=True, parallel_threads=64)
        print(json.dumps(s.evaluate_board({race!r}, {race!r})))
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stderr
    serial = five(w, n_plies=4, full_depth_opponent=True).evaluate_board(race, race)
    assert json.loads(out.stdout) == serial
