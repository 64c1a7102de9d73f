"""The cubeful N-ply value functions: values against cube theory (one ply by
the formula functions, every depth of a bearoff against a search written out
here from the bearoff database), independence from thread count and call
history (compared with a fresh process), argument rules and errors."""
import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import ravek_core as rc
from conftest import START, board_from, write_net, played_positions
from cube_reference import reference_money

HERE = os.path.dirname(os.path.abspath(__file__))



@pytest.fixture(scope="module")
def weights(tmp_path_factory):
    d = tmp_path_factory.mktemp("cubeful")
    plan = [write_net(d / f"plan{p}.w", 12, 196 if p == 0 else 244, 70 + p) for p in range(5)]
    pair = [write_net(d / f"pair{i}.w", 6, 196 if i == 0 else 244, 300 + i) for i in range(17)]
    return {"plan": plan, "pair": pair}


def game_plan(weights):
    return rc.GamePlanStrategy(*weights["plan"], 12, 12, 12, 12, 12)


@pytest.fixture(scope="module")
def strategy(weights):
    return game_plan(weights)


@pytest.fixture(scope="module")
def db():
    d = rc.BearoffDB()
    d.generate()
    return d



def f32(x):
    return float(np.float32(x))


# --- Argument rules and errors. ---

def test_overloads_and_refusals(weights, strategy, db):
    pair = rc.GamePlanPairStrategy(weights["pair"], [6] * 17)
    for s in (strategy, pair, rc.BearoffStrategy(strategy, db)):
        assert isinstance(rc.cubeful_equity_nply(START, rc.CubeOwner.CENTERED, s), float)
    assert len(rc.cubeful_probs_nply(START, rc.CubeOwner.CENTERED, pair)) == 5
    both = rc.cubeful_probs_and_equity_nply(START, rc.CubeOwner.CENTERED, strategy)
    assert list(both) == ["probs", "equity"]
    nn = rc.NNStrategy(weights["plan"][2], 12, 244)
    for fn in (rc.cubeful_equity_nply, rc.cubeful_probs_nply, rc.cubeful_probs_and_equity_nply):
        for bad in (None, nn, rc.PubEval()):
            with pytest.raises(TypeError):
                fn(START, rc.CubeOwner.CENTERED, bad)
        with pytest.raises(TypeError):
            fn(START, rc.CubeOwner.CENTERED, strategy, filter_threshold="x")
        with pytest.raises(RuntimeError, match="Board must have exactly 26 elements"):
            fn(START[:25], rc.CubeOwner.CENTERED, strategy)
        for cube in (0, -2):
            with pytest.raises(ValueError, match="cube_value"):
                fn(START, rc.CubeOwner.CENTERED, strategy, cube_value=cube)
        with pytest.raises(ValueError, match="limit of 7 plies"):
            fn(START, rc.CubeOwner.CENTERED, strategy, n_plies=8)


def test_docstrings_and_counters(strategy):
    doc = rc.cubeful_equity_nply.__doc__
    assert "Compute cubeful equity for a pre-roll position at N-ply depth.\n" \
           "Uses recursive cube decision modeling (Janowski only at 1-ply leaves).\n" \
           "Returns cubeful equity normalized to cube value 1." in doc
    assert "(pair strategy overload)" in doc and "(unified, any Strategy)" in doc
    assert "(single traversal)" in rc.cubeful_probs_and_equity_nply.__doc__
    rc.reset_cubeful_counters()
    zeros = {"leaf_count": 0, "internal_count": 0, "cache_hit_count": 0, "move_gen_count": 0,
             "total_candidates": 0}
    assert rc.get_cubeful_counters() == zeros
    rc.cubeful_probs_and_equity_nply(START, rc.CubeOwner.CENTERED, strategy, n_plies=2)
    rc.cubeful_equity_nply(START, rc.CubeOwner.CENTERED, strategy, n_plies=2, away1=3, away2=5)
    assert rc.get_cubeful_counters() == zeros


def test_match_state_rules(strategy):
    b = played_positions(30, 1)[-1]
    eq = lambda **kw: rc.cubeful_equity_nply(b, rc.CubeOwner.CENTERED, strategy, n_plies=2, **kw)
    money = eq()
    # The equity function reads any score with an away count below 1 as money
    # and then drops the Crawford flag.
    assert eq(away1=3, away2=0) == money
    assert eq(away1=0, away2=-4) == money
    assert eq(is_crawford=True) == money
    # The probability functions keep each away count of 1 or more.
    probs = lambda **kw: rc.cubeful_probs_nply(b, rc.CubeOwner.CENTERED, strategy, n_plies=1, **kw)
    assert probs(away1=-3, away2=-1) == probs()


def test_unloaded_database_changes_nothing(strategy):
    b = played_positions(12, 2)[-1]
    empty = rc.BearoffDB()
    assert rc.cubeful_equity_nply(b, rc.CubeOwner.CENTERED, strategy, bearoff_db=empty) == \
        rc.cubeful_equity_nply(b, rc.CubeOwner.CENTERED, strategy)


# --- Values from theory. ---

@pytest.mark.parametrize("state", [
    dict(cube_value=1, owner=rc.CubeOwner.CENTERED, jacoby=True),
    dict(cube_value=2, owner=rc.CubeOwner.PLAYER, jacoby=False),
    dict(cube_value=4, owner=rc.CubeOwner.OPPONENT),
    dict(cube_value=1, owner=rc.CubeOwner.CENTERED, away1=3, away2=5),
    dict(cube_value=2, owner=rc.CubeOwner.OPPONENT, away1=4, away2=2),
])
def test_zero_and_one_ply_are_the_cube_formula(strategy, state):
    for b in played_positions(20, 3)[5:20:5]:
        flipped = rc.flip_board(b)
        p = rc.invert_probs_py(strategy.evaluate_board(flipped, flipped)["probs"])
        player, opponent = rc.pip_counts(b)
        x = rc.cube_efficiency(p, rc.is_race(b), player, opponent)
        owner = state["owner"]
        rest = {k: v for k, v in state.items() if k != "owner"}
        expected = rc.cl2cf(p, state["cube_value"], owner, x, away1=state.get("away1", 0),
                            away2=state.get("away2", 0), jacoby=state.get("jacoby", True))
        for plies in (0, 1):
            got = rc.cubeful_probs_and_equity_nply(b, owner, strategy, n_plies=plies, **rest)
            assert got["equity"] == expected
            assert got["probs"] == pytest.approx(p, abs=0)
            assert rc.cubeful_equity_nply(b, owner, strategy, n_plies=plies, **rest) == expected


BEAROFFS = [
    board_from({1: 1, 3: 1}, {23: 1, 20: 2}),
    board_from({2: 2, 5: 1}, {24: 1, 22: 1}),
    board_from({6: 1, 4: 1, 1: 1}, {19: 1, 24: 2}),
    board_from({6: 2}, {19: 1, 21: 1}),
]


@pytest.mark.parametrize("board", BEAROFFS)
@pytest.mark.parametrize("owner,jacoby,beaver", [
    (rc.CubeOwner.CENTERED, True, True), (rc.CubeOwner.PLAYER, False, True), (rc.CubeOwner.OPPONENT, True, False),
])
def test_bearoffs_are_exact_at_every_depth(strategy, db, board, owner, jacoby, beaver):
    for plies in (1, 2, 3):
        expected = reference_money(board, plies, owner, jacoby, beaver, db)
        got = rc.cubeful_equity_nply(board, owner, strategy, n_plies=plies, jacoby=jacoby, beaver=beaver,
                                     bearoff_db=db)
        assert got == pytest.approx(expected, abs=2e-5), plies


# --- Independence from threads and history. ---

FRESH = textwrap.dedent("""
    import json, sys
    sys.path.insert(0, {here!r})
    import ravek_core as rc
    args = json.loads(sys.argv[1])
    s = rc.GamePlanStrategy(*args["plan"], 12, 12, 12, 12, 12)
    db = None
    if args["db"]:
        db = rc.BearoffDB(); db.generate()
    out = [rc.cubeful_probs_and_equity_nply(b, rc.CubeOwner.CENTERED, s, n_plies=3, n_threads=args["threads"],
                                            away1=a1, away2=a2, bearoff_db=db)
           for b, a1, a2 in args["cases"]]
    print(json.dumps(out))
""")


def fresh_process(weights, cases, threads, with_db):
    cmd = [sys.executable, "-c", FRESH.format(here=HERE),
           json.dumps({"plan": weights["plan"], "cases": cases, "threads": threads, "db": with_db})]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


def test_values_do_not_depend_on_threads_or_history(weights, db):
    positions = played_positions(40, 5)[10::10] + [BEAROFFS[0]]
    cases = [[b, a1, a2] for b in positions for a1, a2 in ((0, 0), (3, 2))]
    reference = fresh_process(weights, cases, 1, False)
    with_db = fresh_process(weights, cases, 1, True)
    s = game_plan(weights)
    for threads in (1, 2, 8):
        # In this process the caches and pool workers keep what earlier runs
        # left, with and without the database, in either order.
        for use_db in (True, False):
            got = [rc.cubeful_probs_and_equity_nply(b, rc.CubeOwner.CENTERED, s, n_plies=3, n_threads=threads,
                                                    away1=a1, away2=a2, bearoff_db=db if use_db else None)
                   for b, a1, a2 in cases]
            assert got == (with_db if use_db else reference)
    assert fresh_process(weights, cases, 8, False) == reference


def test_nested_parallel_search_completes_on_two_cpus(weights):
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("needs two CPUs")
    # 64 threads make children parallel too; on a pool of two workers the
    # waiting threads must help instead of blocking one another.
    b = played_positions(20, 6)[-1]
    fresh_process_4ply = FRESH.replace("n_plies=3", "n_plies=4")
    code = fresh_process_4ply.format(here=HERE)
    cmd = [sys.executable, "-c", "import os, sys; os.sched_setaffinity(0, {0, 1}); sys.argv = sys.argv[1:]; "
           "exec(sys.argv[0])", code,
           json.dumps({"plan": weights["plan"], "cases": [[b, 0, 0]], "threads": 64, "db": False})]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stderr
    result = json.loads(out.stdout)[0]
    serial = rc.cubeful_probs_and_equity_nply(b, rc.CubeOwner.CENTERED, game_plan(weights), n_plies=4)
    assert result == serial


def test_a_leaf_whose_settings_change_is_not_answered_from_the_cache(weights, db):
    # Each setter changes what the leaf answers; a repeat call on the same
    # thread must give what a strategy made with the new settings gives.
    board = board_from({6: 2, 4: 1}, {19: 1, 20: 1, 22: 1})
    value = lambda s: rc.cubeful_equity_nply(board, rc.CubeOwner.CENTERED, s, n_plies=2)

    def multipy(with_db):
        s = rc.create_multipy_5nn(*weights["plan"], 12, 12, 12, 12, 12, n_plies=1)
        if with_db:
            rc.multipy_set_bearoff_db(s, db)
        return s

    leaf = multipy(False)
    before = value(leaf)
    rc.multipy_set_bearoff_db(leaf, db)
    assert value(leaf) == value(multipy(True)) != before

    def rollout(**kw):
        return rc.create_rollout_5nn(*weights["plan"], 12, 12, 12, 12, 12, **{
            "n_trials": 36, "truncation_depth": 3, "n_threads": 1, **kw})

    leaf = rollout()
    before = value(leaf)
    leaf.set_seed(999)
    assert value(leaf) == value(rollout(seed=999)) != before
    leaf.config().n_trials = 72
    assert value(leaf) == value(rollout(seed=999, n_trials=72))
    rc.rollout_set_bearoff_db(leaf, db)
    fresh = rollout(seed=999, n_trials=72)
    rc.rollout_set_bearoff_db(fresh, db)
    assert value(leaf) == value(fresh)
