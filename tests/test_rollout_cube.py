"""Cube decisions by rollout: exact in last-roll bearoff positions, the
decision rules on contact positions, match units, and the batched mode."""
import math

import pytest

import ravek_core as rc
from conftest import START, board_from, played_positions, write_net

CENTERED = rc.CubeOwner.CENTERED


@pytest.fixture(scope="module")
def paths(tmp_path_factory):
    d = tmp_path_factory.mktemp("rollout_cube")
    return [write_net(d / f"plan{p}.w", 12, 196 if p == 0 else 244, 90 + p) for p in range(5)]


@pytest.fixture(scope="module")
def db():
    d = rc.BearoffDB()
    d.generate()
    return d


def rollout(paths, db=None, **kw):
    s = rc.create_rollout_5nn(*paths, 12, 12, 12, 12, 12, **kw)
    if db is not None:
        rc.rollout_set_bearoff_db(s, db)
    return s


# The side on roll bears off with chance w in this roll; otherwise the
# opponent (one checker on its ace point) is off with its next roll.
@pytest.mark.parametrize("us", [{6: 1}, {4: 2}, {5: 1, 6: 1}])
def test_last_roll_money_decision_is_exact(paths, db, us):
    board = board_from(us, {24: 1})
    w = db.lookup_probs(board, False)[0]
    # Not doubled: win 1, or be doubled out next turn (-1). Doubled and
    # taken: win or lose 2 (the owner's redouble changes nothing).
    nd, dt = 2 * w - 1, 2 * (2 * w - 1)
    d = rollout(paths, db, n_trials=72).cube_decision(board, owner=CENTERED, beaver=False)
    assert d["equity_nd"] == pytest.approx(nd, abs=1e-4)
    assert d["equity_dt"] == pytest.approx(dt, abs=1e-4)
    assert d["equity_dp"] == 1.0
    assert d["should_double"] == (min(1.0, dt) > nd + 1e-4)
    assert d["should_take"] == (dt <= 1.0 + 1e-4)
    assert d["cubeless_equity"] == pytest.approx(nd, abs=1e-4)
    assert d["is_race"] is True


def test_dead_cube_match_decision_is_in_match_winning_chance(paths, db):
    board = board_from({6: 1}, {24: 1})
    w = 27 / 36  # the rolls that bear off from the six-point
    d = rollout(paths, db, n_trials=36).cube_decision(board, owner=CENTERED, away1=3, away2=5,
                                                      max_cube_value=1)
    nd_mwc = rc.cubeless_mwc([w, 0, 0, 0, 0], 3, 5, 1, False)
    assert d["equity_nd"] == pytest.approx(rc.mwc2eq(nd_mwc, 3, 5, 1, False), abs=1e-5)
    assert not d["should_double"] and d["should_take"] and not d["is_beaver"]


def test_decision_rules_on_contact_positions(paths):
    s = rollout(paths, n_trials=36, truncation_depth=3)
    for board in played_positions(6, seed=5, contact_only=True):
        d = s.cube_decision(board, owner=CENTERED)
        nd, dt = d["equity_nd"], d["equity_dt"]
        assert d["equity_dp"] == 1.0
        assert d["should_double"] == (min(1.0, dt) > nd)
        assert d["should_take"] == (dt <= 1.0)
        assert d["optimal_equity"] == (min(1.0, dt) if d["should_double"] else nd)
        assert not d["is_beaver"] or dt < 0
        assert all(math.isfinite(d[k]) for k in ("equity_nd_se", "equity_dt_se", "cubeless_se"))
        trailer = s.cube_decision(board, owner=CENTERED, away1=3, away2=1)
        assert trailer["should_double"]
        assert not s.cube_decision(board, owner=CENTERED, away1=3, away2=1, is_crawford=True)["should_double"]
        assert not s.cube_decision(board, owner=rc.CubeOwner.OPPONENT)["should_double"]


def test_target_standard_error_mode(paths):
    s = rollout(paths, n_trials=36, truncation_depth=2)
    plain = s.cube_decision(START, owner=CENTERED)
    assert "batches" not in plain
    s.config().target_se = 1e-9
    s.config().max_batches = 3
    seen = []
    d = s.cube_decision(START, owner=CENTERED, progress=lambda a, t: seen.append((a, t)))
    assert (d["batches"], d["total_trials"], d["converged"]) == (3, 108, False)
    assert seen.count((36, 36)) == 3 and all(t == 36 for _, t in seen)
    s.config().target_se = 10.0
    d = s.cube_decision(START, owner=CENTERED)
    assert (d["batches"], d["total_trials"], d["converged"]) == (1, 36, True)
    # The first batch plays the strategy's own dice.
    assert d["equity_nd"] == plain["equity_nd"]


def test_cube_decision_rollout_function(paths):
    d = rc.cube_decision_rollout(START, 1, CENTERED, *paths, 12, 12, 12, 12, 12, n_trials=36, truncation_depth=2)
    s = rollout(paths, n_trials=36, truncation_depth=2)
    assert d == s.cube_decision(START, owner=CENTERED)
    with pytest.raises(RuntimeError, match="Board must have exactly 26 elements"):
        rc.cube_decision_rollout(START[:25], 1, CENTERED, *paths)
    with pytest.raises(ValueError, match="n_trials"):
        rc.cube_decision_rollout(START, 1, CENTERED, *paths, 12, 12, 12, 12, 12, n_trials=0)
    with pytest.raises(RuntimeError, match="Failed to load purerace weights"):
        rc.cube_decision_rollout(START)
    with pytest.raises(TypeError):
        s.cube_decision(START)  # owner has no default
