"""Cube decisions from weight files or a strategy type, at one ply and N plies:
exact bearoff decisions against a search written out from the rules, details
whose per-roll values add up to the branch equities, flags that agree with
their equities, independence from threads and from a concurrent decision,
argument rules and errors."""
import threading

import numpy as np
import pytest

import ravek_core as rc
from conftest import START, board_from, write_net, played_positions
from cube_reference import ROLLS, reference_money

PLANS = ["purerace_weights", "racing_weights", "attacking_weights", "priming_weights", "anchoring_weights"]
SIZES = ["n_hidden_purerace", "n_hidden_racing", "n_hidden_attacking", "n_hidden_priming", "n_hidden_anchoring"]



@pytest.fixture(scope="module")
def w(tmp_path_factory):
    d = tmp_path_factory.mktemp("cube")
    plan = [write_net(d / f"plan{p}.w", 8, 196 if p == 0 else 244, 900 + p) for p in range(5)]
    pair = [write_net(d / f"pair{i}.w", 6, 196 if i == 0 else 244, 950 + i) for i in range(17)]
    return {"plan": {**dict(zip(PLANS, plan)), **{s: 8 for s in SIZES}}, "pair": pair, "dir": d}


@pytest.fixture(scope="module")
def db():
    d = rc.BearoffDB()
    d.generate()
    return d



DECISION_KEYS = ["equity_nd", "equity_dt", "equity_dp", "should_double", "should_take", "optimal_equity", "is_beaver"]


# --- One ply. ---

def test_one_ply_result_and_formula(w):
    for b in played_positions(20, 1)[3::4]:
        r = rc.evaluate_cube_decision(b, beaver=False, **w["plan"])  # the formula function has no beaver
        assert list(r) == ["probs", "cubeless_equity", "cube_x"] + DECISION_KEYS + ["is_race"]
        s = rc.GamePlanStrategy(*[w["plan"][k] for k in PLANS], *[8] * 5)
        f = rc.flip_board(b)
        p = rc.invert_probs_py(s.evaluate_board(f, f)["probs"])
        assert r["probs"] == p
        d = rc.cube_decision_1ply(p, cube_x=r["cube_x"])
        assert [r[k] for k in DECISION_KEYS[:6]] == [getattr(d, k) for k in DECISION_KEYS[:6]]
        assert r["cube_x"] == pytest.approx(0.68) and r["is_race"] is False
    race = board_from({6: 5, 5: 5, 4: 5}, {19: 5, 20: 5, 21: 5})  # 75 + 75 pips
    assert rc.evaluate_cube_decision(race, **w["plan"])["cube_x"] == np.float32(0.55 + 0.000625 * 150)
    short = board_from({6: 5}, {19: 5})  # 30 + 30 pips: the efficiency floor
    assert rc.evaluate_cube_decision(short, **w["plan"])["cube_x"] == np.float32(0.6)
    assert rc.evaluate_cube_decision(START, cube_x_override=0.0, **w["plan"])["cube_x"] == 0.0
    unified = rc.evaluate_cube_decision_unified(START, strategy_type="5nn",
                                                weight_paths=[w["plan"][k] for k in PLANS], hidden_sizes=[8] * 5)
    assert unified == rc.evaluate_cube_decision(START, **w["plan"])
    assert list(rc.evaluate_cube_decision_pair(START, weight_paths=w["pair"], hidden_sizes=[6] * 17)) == list(unified)


def test_finished_game_is_answered_from_terminal_values(w):
    lost = [0] * 26
    lost[6] = 3  # the opponent has borne everything off
    r = rc.evaluate_cube_decision(lost, **w["plan"])
    assert r["probs"] == [0, 0, 0, 0, 0]
    assert r["cubeless_equity"] == -1.0


def test_one_ply_errors(w, db):
    with pytest.raises(RuntimeError, match="Failed to load purerace weights: $"):
        rc.evaluate_cube_decision(START)
    with pytest.raises(RuntimeError, match="Board must have exactly 26 elements"):
        rc.evaluate_cube_decision(START[:25])
    with pytest.raises(ValueError, match="Unknown strategy type"):
        rc.evaluate_cube_decision_unified(START, strategy_type="nope", weight_paths=[], hidden_sizes=[])
    empty = rc.BearoffDB()
    assert rc.evaluate_cube_decision(START, bearoff_db=empty, **w["plan"]) == rc.evaluate_cube_decision(START, **w["plan"])


# --- N plies. ---

BEAROFFS = [
    board_from({1: 1, 3: 1}, {23: 1, 20: 2}),
    board_from({2: 2, 5: 1}, {24: 1, 22: 1}),
    board_from({6: 1, 4: 1, 1: 1}, {19: 1, 24: 2}),
    board_from({6: 2, 3: 1}, {19: 1, 21: 1, 22: 1}),
]


@pytest.mark.parametrize("board", BEAROFFS)
@pytest.mark.parametrize("owner,beaver", [(rc.CubeOwner.CENTERED, True), (rc.CubeOwner.PLAYER, False)])
def test_bearoff_decisions_are_exact(w, db, board, owner, beaver):
    for plies in (2, 3):
        r = rc.cube_decision_nply(board, owner=owner, n_plies=plies, beaver=beaver, jacoby=True, bearoff_db=db,
                                  **w["plan"])
        h = reference_money(board, plies, owner, True, beaver, db, no_double_at_root=True)
        l = reference_money(board, plies, rc.CubeOwner.OPPONENT, True, beaver, db, cube_value=2, no_double_at_root=True)
        dt = 4 * l if beaver and 2 * l < 0 else 2 * l
        assert r["equity_nd"] == pytest.approx(h, abs=2e-5)
        assert r["equity_dt"] == pytest.approx(dt, abs=2e-5)
        assert r["equity_dp"] == 1.0
        if abs(min(dt, 1.0) - h) > 1e-4:
            assert r["should_double"] == (min(dt, 1.0) > h)
        assert r["should_take"] == (dt <= 1.0)


def check_details_add_up(r, money=True):
    nd, dt = r["details"]["nd"], r["details"]["dt"]
    assert len(nd) == len(dt) == 21
    assert [(e["die1"], e["die2"]) for e in nd] == [(a, b) for a, b, _ in ROLLS]
    weights = [weight for _, _, weight in ROLLS]
    assert sum(wt * e["cubeful_equity"] for wt, e in zip(weights, nd)) / 36 == pytest.approx(r["equity_nd"], abs=1e-5)
    if money and not r["is_beaver"]:
        assert sum(wt * e["cubeful_equity"] for wt, e in zip(weights, dt)) / 36 == \
            pytest.approx(r["equity_dt"], abs=1e-5)
    for entries in (nd, dt):
        for e in entries:
            if "opponent_rolls" in e and money:
                replies = e["opponent_rolls"]
                assert [(q["die1"], q["die2"]) for q in replies] == [(a, b) for a, b, _ in ROLLS]
                assert sum(wt * q["cubeful_equity"] for wt, q in zip(weights, replies)) / 36 == \
                    pytest.approx(e["cubeful_equity"], abs=1e-5)


def test_details_structure_and_sums(w):
    b = played_positions(30, 2)[-1]
    for plies in (2, 3):
        r = rc.cube_decision_nply(b, n_plies=plies, incl_2ply_details=True, beaver=False, **w["plan"])
        assert list(r)[-2:] == ["n_plies", "details"] and list(r["details"]) == ["nd", "dt"]
        check_details_add_up(r)
        for e in r["details"]["nd"] + r["details"]["dt"]:
            keys = list(e)
            assert keys[:5] == ["die1", "die2", "checkers", "cubeful_equity", "probs"]
            if plies == 2:
                assert len(keys) == 5
            elif len(keys) == 6:
                assert keys[5] == "opponent_dp" and e["opponent_dp"] is True or len(e["opponent_rolls"]) == 21
    match = rc.cube_decision_nply(b, n_plies=3, incl_2ply_details=True, away1=5, away2=3, **w["plan"])
    check_details_add_up(match, money=False)


@pytest.mark.parametrize("plies", [2, 3])
@pytest.mark.parametrize("state", [dict(), dict(beaver=False, owner=rc.CubeOwner.PLAYER, cube_value=2),
                                   dict(away1=5, away2=3), dict(away1=3, away2=1), dict(max_cube_value=1),
                                   dict(cube_value=2, owner=rc.CubeOwner.PLAYER, max_cube_value=2)])
def test_details_change_neither_the_decision_nor_its_equities(w, db, plies, state):
    # Asking for the breakdown must not change what is broken down: the
    # decision and its equities are those of the plain call, bit for bit, and
    # the moves listed are the ones that call plays.
    boards = played_positions(60, 8, contact_only=True)[10::25] + BEAROFFS[:2]
    for b in boards:
        for extra in (dict(), dict(bearoff_db=db)):
            plain = rc.cube_decision_nply(b, n_plies=plies, **state, **extra, **w["plan"])
            detailed = rc.cube_decision_nply(b, n_plies=plies, incl_2ply_details=True, **state, **extra, **w["plan"])
            assert {k: detailed[k] for k in plain} == plain
    unified = dict(strategy_type="pair", weight_paths=w["pair"], hidden_sizes=[6] * 17)
    b = boards[0]
    plain = rc.cube_decision_nply_unified(b, n_plies=plies, **state, **unified)
    detailed = rc.cube_decision_nply_unified(b, n_plies=plies, incl_2ply_details=True, **state, **unified)
    assert {k: detailed[k] for k in plain} == plain


def test_a_move_that_ends_the_game_has_five_keys(w):
    b = board_from({1: 1}, {24: 2})  # every roll bears off the last checker
    r = rc.cube_decision_nply(b, n_plies=3, incl_2ply_details=True, **w["plan"])
    for e in r["details"]["nd"]:
        assert list(e) == ["die1", "die2", "checkers", "cubeful_equity", "probs"]
        assert e["cubeful_equity"] == 1.0
    assert all(e["cubeful_equity"] == 2.0 for e in r["details"]["dt"])


@pytest.mark.parametrize("state", [
    dict(), dict(owner=rc.CubeOwner.PLAYER, cube_value=2), dict(owner=rc.CubeOwner.OPPONENT), dict(beaver=False),
    dict(away1=5, away2=3), dict(away1=4, away2=1), dict(away1=1, away2=4, is_crawford=True),
    dict(away1=2, away2=2, cube_value=2, owner=rc.CubeOwner.PLAYER),
])
def test_flags_agree_with_equities(w, state):
    for b in played_positions(40, 3)[5::9]:
        r = rc.cube_decision_nply(b, n_plies=2, **state, **w["plan"])
        nd, dt, dp = r["equity_nd"], r["equity_dt"], r["equity_dp"]
        match = state.get("away1", 0) > 0
        owner = state.get("owner", rc.CubeOwner.CENTERED)
        if match and state.get("away2") == 1 and not state.get("is_crawford"):
            assert r["should_double"]  # the trailer after the Crawford game always doubles
        elif state.get("is_crawford") or (not match and owner == rc.CubeOwner.OPPONENT):
            assert not r["should_double"] and r["should_take"] and r["optimal_equity"] == nd
        else:
            assert r["should_double"] == (min(dt, dp) > nd)
            assert r["should_take"] == (dt <= dp)
        assert r["optimal_equity"] == (min(dt, dp) if r["should_double"] else nd)
        if r["is_beaver"]:
            assert not match and dt < 0


def test_threads_and_concurrent_decisions_give_serial_results(w):
    boards = played_positions(60, 4)[20::20]
    jobs = [(b, dict(away1=a1, away2=a2)) for b in boards for a1, a2 in ((0, 0), (5, 3))]
    serial = [rc.cube_decision_nply(b, n_plies=3, incl_2ply_details=True, **kw, **w["plan"]) for b, kw in jobs]
    for threads in (2, 8):
        got = [rc.cube_decision_nply(b, n_plies=3, incl_2ply_details=True, n_threads=threads, **kw, **w["plan"])
               for b, kw in jobs]
        assert got == serial
    # Each variant with and without details: its decision and its probability
    # search run side by side from two threads and three plies on.
    unified = dict(strategy_type="5nn", weight_paths=[w["plan"][k] for k in PLANS], hidden_sizes=[8] * 5)
    calls = [(rc.cube_decision_nply, w["plan"]), (rc.cube_decision_nply_unified, unified)]
    for (fn, kw), details, plies in [(c, d, p) for c in calls for d in (False, True) for p in (2, 3)]:
        one = [fn(b, n_plies=plies, incl_2ply_details=details, **kw) for b in boards]
        for threads in (2, 8):
            assert [fn(b, n_plies=plies, incl_2ply_details=details, n_threads=threads, **kw) for b in boards] == one
    results = [None] * len(jobs)

    def decide(i):
        b, kw = jobs[i]
        results[i] = rc.cube_decision_nply(b, n_plies=3, incl_2ply_details=True, n_threads=4, **kw, **w["plan"])

    threads = [threading.Thread(target=decide, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == serial


def test_filter_arguments_change_nothing(w):
    b = played_positions(25, 5)[-1]
    base = rc.cube_decision_nply(b, n_plies=3, incl_2ply_details=True, **w["plan"])
    for m, t in ((1, 0.0), (20, 0.44)):
        assert rc.cube_decision_nply(b, n_plies=3, incl_2ply_details=True, filter_max_moves=m, filter_threshold=t,
                                     **w["plan"]) == base
    assert "change nothing" in rc.cube_decision_nply.__doc__


def test_counters(w):
    race = board_from({8: 1, 5: 1}, {17: 1, 20: 1})
    rc.reset_cubeful_counters()
    rc.cube_decision_nply(race, n_plies=2, incl_2ply_details=True, **w["plan"])
    c = rc.get_cubeful_counters()
    assert c["leaf_count"] > 0 and c["internal_count"] == c["move_gen_count"] == c["total_candidates"] == 0
    rc.reset_cubeful_counters()
    rc.cube_decision_nply(race, n_plies=4, incl_2ply_details=True, **w["plan"])
    c = rc.get_cubeful_counters()
    assert min(c.values()) > 0 and c["total_candidates"] >= c["move_gen_count"]
    rc.reset_cubeful_counters()
    assert set(rc.get_cubeful_counters().values()) == {0}


def test_nply_errors(w):
    for fn, message in ((rc.cube_decision_nply, r"n_plies >= 2 \(analysis depth not deep enough\)"),
                        (rc.cube_decision_nply_pair, r"n_plies >= 2 \(analysis depth not deep enough\)")):
        with pytest.raises(ValueError, match=message):
            fn(START[:25], n_plies=1, incl_2ply_details=True)
    with pytest.raises(ValueError, match="^incl_2ply_details requires n_plies >= 2$"):
        rc.cube_decision_nply_unified(START[:3], n_plies=1, strategy_type="x", weight_paths=[], hidden_sizes=[],
                                      incl_2ply_details=True)
    with pytest.raises(RuntimeError, match="Board must have exactly 26 elements"):
        rc.cube_decision_nply(START[:25])
    with pytest.raises(ValueError, match="2 to 6"):
        rc.cube_decision_nply(START, n_plies=7, incl_2ply_details=True, **w["plan"])
    with pytest.raises(ValueError, match="limit of 6 plies"):
        rc.cube_decision_nply(START, n_plies=7, **w["plan"])
    with pytest.raises(ValueError, match="cube_value"):
        rc.cube_decision_nply(START, cube_value=0, **w["plan"])
    r = rc.cube_decision_nply(START, n_plies=1, **w["plan"])
    assert "details" not in r and r["n_plies"] == 1
    unified = rc.cube_decision_nply_unified(START, strategy_type="pair", weight_paths=w["pair"], hidden_sizes=[6] * 17)
    pair = rc.cube_decision_nply_pair(START, weight_paths=w["pair"], hidden_sizes=[6] * 17)
    assert list(unified) == list(pair)


# --- Cube states that have no equity. ---

# A cube below 1, a negative score, a side that has won already, and a score
# past the 25-away table: each made every equity 0 before.
NO_EQUITY = [
    (dict(cube_value=0), "cube_value must be at least 1"),
    (dict(cube_value=-2, away1=5, away2=3), "cube_value must be at least 1"),
    (dict(away1=-1, away2=3), "got -1 and 3"),
    (dict(away1=3, away2=-4), "got 3 and -4"),
    (dict(away1=0, away2=5), "got 0 and 5"),
    (dict(away1=5, away2=0), "got 5 and 0"),
    (dict(away1=26, away2=3), "got 26 and 3"),
    (dict(away1=30, away2=30), "got 30 and 30"),
]


def test_cube_states_without_an_equity_are_refused_before_any_work(w):
    plan = w["plan"]
    paths = [plan[k] for k in PLANS]
    pair = dict(weight_paths=w["pair"], hidden_sizes=[6] * 17)
    unified = dict(strategy_type="5nn", weight_paths=paths, hidden_sizes=[8] * 5)
    gp = rc.GamePlanStrategy(*paths, *[8] * 5)
    mp = rc.create_multipy_5nn(*paths, 8, 8, 8, 8, 8, n_plies=2)
    reports = []
    report = lambda done, total: reports.append(done)  # noqa: E731
    ro = rc.create_rollout_5nn(*paths, 8, 8, 8, 8, 8, n_trials=36, truncation_depth=2, n_threads=1)
    centred = rc.CubeOwner.CENTERED

    def batch_items(cube_value=1, away1=0, away2=0):
        return ([(START, cube_value, centred, away1, away2, False)], [(START, centred, cube_value, away1, away2)],
                [dict(board=START, die1=3, die2=1, cube_value=cube_value, cube_owner=centred, away1=away1,
                      away2=away2)])

    callers = {
        "cube_decision_1ply": lambda s: rc.cube_decision_1ply([0.6, 0.2, 0.01, 0.1, 0.01], **s),
        "evaluate_cube_decision": lambda s: rc.evaluate_cube_decision(START, **s, **plan),
        "evaluate_cube_decision_pair": lambda s: rc.evaluate_cube_decision_pair(START, **s, **pair),
        "evaluate_cube_decision_unified": lambda s: rc.evaluate_cube_decision_unified(START, **s, **unified),
        "cube_decision_nply": lambda s: rc.cube_decision_nply(START, n_plies=2, **s, **plan),
        "cube_decision_nply_pair": lambda s: rc.cube_decision_nply_pair(START, n_plies=2, **s, **pair),
        "cube_decision_nply_unified": lambda s: rc.cube_decision_nply_unified(START, n_plies=2, **s, **unified),
        "cube_decision_rollout": lambda s: rc.cube_decision_rollout(START, **s, **plan, n_trials=36,
                                                                    truncation_depth=2, progress=report),
        "RolloutStrategy.cube_decision": lambda s: ro.cube_decision(START, owner=centred, **s,
                                                                    progress=report),
        "RolloutStrategy.cubeful_evaluate_board": lambda s: ro.cubeful_evaluate_board(
            START, START, owner=centred, **s, progress=report),
        "batch_evaluate_positions": lambda s: rc.batch_evaluate_positions(batch_items(**s)[0], gp),
        "batch_evaluate_positions (N-ply)": lambda s: rc.batch_evaluate_positions(batch_items(**s)[0], mp),
        "batch_evaluate_post_move": lambda s: rc.batch_evaluate_post_move(batch_items(**s)[1], gp),
        "batch_checker_play": lambda s: rc.batch_checker_play(batch_items(**s)[2], gp),
        "batch_checker_play (N-ply)": lambda s: rc.batch_checker_play(batch_items(**s)[2], gp, mp),
    }
    for name, call in callers.items():
        reports.clear()
        for state, message in NO_EQUITY:
            rc.reset_cubeful_counters()
            with pytest.raises(ValueError, match=message):
                call(state)
                pytest.fail(f"{name} accepted {state}")
            assert set(rc.get_cubeful_counters().values()) == {0}, name
        assert reports == [], name
        # The table's corners and money play are answered.
        for state in (dict(), dict(away1=1, away2=1), dict(away1=25, away2=1), dict(away1=25, away2=25, cube_value=4)):
            call(state)


# --- Networks kept between calls. ---

def test_a_weights_file_changed_between_calls_is_read_again(tmp_path):
    """The weight-file functions keep the networks they load; a file written
    again after a call must be read again by the next call, also when it keeps
    its size and its modification time is put back."""
    import os
    paths = [write_net(tmp_path / f"p{p}.w", 8, 196 if p == 0 else 244, 700 + p) for p in range(5)]
    kw = {**dict(zip(PLANS, paths)), **{s: 8 for s in SIZES}}
    board = played_positions(1, 3, contact_only=True)[0]

    def fresh(seed):
        """The decision from never-seen copies of the current files, one of
        them with weights of `seed`."""
        d = tmp_path / f"fresh{seed}"
        d.mkdir()
        copies = [write_net(d / f"p{p}.w", 8, 196 if p == 0 else 244, seed if p else 700) for p in range(5)]
        return rc.cube_decision_nply(board, n_plies=2, **{**kw, **dict(zip(PLANS, copies))})

    first = rc.cube_decision_nply(board, n_plies=2, **kw)
    assert rc.cube_decision_nply(board, n_plies=2, **kw) == first
    # Every contact network rewritten through a new file renamed into place.
    for p in range(1, 5):
        write_net(paths[p], 8, 244, 800)
    second = rc.cube_decision_nply(board, n_plies=2, **kw)
    assert second != first and second == fresh(800)
    # Rewritten in place with the same size and the old modification time.
    for p in range(1, 5):
        before = os.stat(paths[p])
        new = tmp_path / "new.w"
        write_net(new, 8, 244, 801)
        with open(paths[p], "r+b") as f:
            f.write(new.read_bytes())
        os.utime(paths[p], ns=(before.st_atime_ns, before.st_mtime_ns))
        assert os.stat(paths[p]).st_size == before.st_size
    third = rc.cube_decision_nply(board, n_plies=2, **kw)
    assert third != second and third == fresh(801)
    assert rc.evaluate_cube_decision(board, **kw) == rc.evaluate_cube_decision(
        board, **{**kw, **dict(zip(PLANS, [write_net(tmp_path / f"q{p}.w", 8, 196 if p == 0 else 244,
                                                     700 if p == 0 else 801) for p in range(5)]))})
