"""Cube records, move filters, the match-equity and cube-formula functions and the
1-ply cube decision, from Python."""
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import ravek_core as rc

f32 = np.float32
CENTERED, PLAYER, OPPONENT = rc.CubeOwner.CENTERED, rc.CubeOwner.PLAYER, rc.CubeOwner.OPPONENT


# --- records and constants --------------------------------------------------------------


def test_cube_owner_enumeration():
    assert [(m.name, int(m)) for m in (CENTERED, PLAYER, OPPONENT)] == [
        ("CENTERED", 0), ("PLAYER", 1), ("OPPONENT", 2)]
    assert rc.CubeOwner(2) == OPPONENT and rc.CubeOwner(value=1) == PLAYER
    assert OPPONENT.value == 2 and OPPONENT.__index__() == 2
    for name in ("CENTERED", "PLAYER", "OPPONENT"):
        assert not hasattr(rc, name)
    # Only members are accepted where an owner is declared.
    with pytest.raises(TypeError):
        rc.can_double_match(5, 3, 1, 0, False)
    with pytest.raises(TypeError):
        rc.cl2cf_money([0.5, 0, 0, 0, 0], 1, 0.68)


@pytest.mark.parametrize("value", [3, -1, 2**31 - 1])
def test_owners_outside_the_enumeration_are_refused_where_used(value):
    # The enumeration itself takes any int; what consumes an owner refuses one
    # outside it instead of computing with it.
    bad = rc.CubeOwner(value)
    probs = [0.6, 0.2, 0.01, 0.1, 0.01]
    uses = [
        lambda: rc.CubeInfo(2, bad),
        lambda: setattr(rc.CubeInfo(), "owner", bad),
        lambda: rc.can_double_match(5, 3, 1, bad, False),
        lambda: rc.cl2cf_money(probs, bad, 0.68),
        lambda: rc.cl2cf(probs, 1, bad, 0.68),
        lambda: rc.cube_decision_1ply(probs, 1, bad),
    ]
    for use in uses:
        with pytest.raises(ValueError, match=rf"CubeOwner\({value}\)"):
            use()
    info = rc.CubeInfo(2, PLAYER)
    with pytest.raises(ValueError):
        info.owner = bad
    assert info.owner == PLAYER


def test_cube_info():
    info = rc.CubeInfo()
    assert (info.cube_value, info.owner) == (1, CENTERED)
    info = rc.CubeInfo(2, PLAYER)
    assert (info.cube_value, info.owner) == (2, PLAYER)
    assert rc.CubeInfo(cube_value=4).owner == CENTERED
    info.cube_value, info.owner = 8, OPPONENT
    assert (info.cube_value, info.owner) == (8, OPPONENT)
    with pytest.raises(TypeError):
        rc.CubeInfo(owner=1)
    with pytest.raises(TypeError):
        info.owner = 2
    for hidden in ("away1", "max_cube_value", "jacoby", "cube_x_override"):
        assert not hasattr(info, hidden)


def test_cube_decision_is_read_only_and_made_by_the_engine():
    with pytest.raises(TypeError):
        rc.CubeDecision()
    d = rc.cube_decision_1ply([0.78, 0, 0, 0, 0])
    for field in ("equity_nd", "equity_dt", "equity_dp", "should_double", "should_take",
                  "optimal_equity"):
        assert hasattr(d, field)
        with pytest.raises(AttributeError):
            setattr(d, field, 0)
    assert not hasattr(d, "is_beaver")


def test_move_filter_and_presets():
    f = rc.MoveFilter()
    assert (f.max_moves, f.threshold) == (8, f32(0.16))
    f = rc.MoveFilter(5, 0.08)
    assert (f.max_moves, f.threshold) == (5, 0.07999999821186066)
    f = rc.MoveFilter(threshold=-1.0, max_moves=0)  # stored as given
    assert (f.max_moves, f.threshold) == (0, -1.0)
    f.max_moves, f.threshold = 12, 0.5
    assert (f.max_moves, f.threshold) == (12, 0.5)
    with pytest.raises(TypeError):
        f.max_moves = 2**31
    presets = [("TINY", 5, 0.08), ("NARROW", 8, 0.12), ("NORMAL", 8, 0.16), ("LARGE", 16, 0.32),
               ("HUGE", 20, 0.44)]
    for name, n, t in presets:
        p = getattr(rc, "MOVE_FILTER_" + name)
        assert isinstance(p, rc.MoveFilter) and (p.max_moves, p.threshold) == (n, f32(t))
    assert rc.MOVE_FILTER_NORMAL.threshold == 0.1599999964237213


def test_move_filter_presets_are_shared_objects():
    tiny = rc.MOVE_FILTER_TINY
    try:
        tiny.max_moves = 7
        assert rc.MOVE_FILTER_TINY.max_moves == 7
        assert rc.MoveFilter(5, 0.08).max_moves == 5
    finally:
        tiny.max_moves = 5


def test_docstrings_and_defaults():
    docs = {
        "cubeless_equity": "Compute cubeless equity from 5 probabilities",
        "get_met": "MET lookup: MWC for player needing away1 points vs opponent needing away2.",
        "can_double_match": "Can the player on roll legally double in match play?",
        "cubeless_mwc": "Cubeless MWC from NN probs and match state.",
        "eq2mwc": "Convert cubeless equity to MWC.",
        "mwc2eq": "Convert MWC to cubeless equity.",
        "cl2cf_money": "Cubeless-to-cubeful conversion (Janowski, money game). "
                       "Returns cubeful equity normalized to cube=1.",
        "cl2cf": "Cubeless-to-cubeful conversion (money or match). Returns cubeful equity.",
        "match_live_cash_points": "Live-cube cash points for match play (recursive GetPoints). "
                                  "Returns (player_cp, opp_cp) in each player's P(win) space.",
        "cube_efficiency": "Cube life index (Janowski x). Current impl: 0.68 for contact, "
                           "clamp(0.55 + 0.00125*avg_pips, 0.6, 0.7) for race; probs reserved "
                           "for a future ML-based formula.",
        "cube_decision_1ply": "Compute 1-ply cube decision from cubeless pre-roll probs (Janowski).\n"
                              "Returns CubeDecision with equity_nd, equity_dt, equity_dp, "
                              "should_double, should_take, optimal_equity.",
    }
    for name, doc in docs.items():
        assert getattr(rc, name).__doc__.rstrip().endswith(doc), name
    sig = rc.cube_decision_1ply.__doc__.splitlines()[0]
    assert "cube_x: " in sig and "= 0.6800000071525574" in sig
    assert "jacoby: bool = True" in sig
    assert "owner: ravek_core.CubeOwner = <CubeOwner.CENTERED: 0>" in sig
    assert "rG0: " in rc.match_live_cash_points.__doc__


# --- the formula API ---------------------------------------------------------------------


@pytest.mark.parametrize("probs, eq", [([1, 0, 0, 0, 0], 1.0), ([0, 0, 0, 0, 0], -1.0),
                                       ([1, 1, 1, 0, 0], 3.0), ([0, 0, 0, 1, 1], -3.0),
                                       ((0.6, 0.2, 0.05, 0.1, 0.02), f32(0.33))])
def test_cubeless_equity(probs, eq):
    assert rc.cubeless_equity(probs) == pytest.approx(eq, abs=1e-7)


@pytest.mark.parametrize("fn", [rc.cubeless_equity, lambda p: rc.cubeless_mwc(p, 3, 3),
                                lambda p: rc.cube_decision_1ply(p),
                                lambda p: rc.cl2cf_money(p, CENTERED, 0.6)])
@pytest.mark.parametrize("probs", [[0.5] * 4, [0.5] * 6, "abcde"])
def test_probabilities_must_be_five_numbers(fn, probs):
    with pytest.raises(TypeError):
        fn(probs)


def test_get_met():
    assert rc.get_met(0, 5) == 1.0 and rc.get_met(5, 0) == 0.0 and rc.get_met(0, 0) == 1.0
    assert rc.get_met(1, 1) == 0.5 and rc.get_met(1, 1, True) == 0.5
    assert rc.get_met(1, 2) == f32(0.67736)  # Crawford game
    assert rc.get_met(1, 2, True) == f32(1) - f32(0.48803)  # after it
    assert rc.get_met(2, 1, is_crawford=True) == f32(0.48803)
    assert rc.get_met(25, 1) == f32(0.00095) and rc.get_met(3, 10) == f32(0.870638)
    assert rc.get_met(40, 30) == rc.get_met(25, 25) == 0.5
    with pytest.raises(TypeError):
        rc.get_met(3)


def test_can_double_match():
    assert rc.can_double_match(5, 3, 1, CENTERED, False)
    assert rc.can_double_match(away1=5, away2=1, cube_value=1, owner=CENTERED, is_crawford=False)
    assert not rc.can_double_match(5, 3, 1, CENTERED, True)  # Crawford game
    assert not rc.can_double_match(5, 3, 1, OPPONENT, False)
    assert not rc.can_double_match(2, 5, 2, PLAYER, False)  # the cube already wins the match
    assert not rc.can_double_match(1, 5, 1, CENTERED, False)
    with pytest.raises(TypeError):
        rc.can_double_match(5, 3, 1, CENTERED)  # is_crawford has no default


def test_equity_and_mwc_are_inverse():
    for a in range(1, 26):
        for b in range(1, 26):
            for c in (1, 2, 4):
                crawford = a == 1 or b == 1
                w, l = rc.eq2mwc(1, a, b, c, crawford), rc.eq2mwc(-1, a, b, c, crawford)
                if w - l < 1e-10:
                    assert rc.mwc2eq(0.4, a, b, c, crawford) == 0.0
                    continue
                for eq in (-2.5, -0.3, 0.0, 0.7, 1.9):
                    mwc = rc.eq2mwc(eq, a, b, c, crawford)
                    assert rc.mwc2eq(mwc, a, b, c, crawford) == pytest.approx(eq, abs=2e-4)
    assert rc.mwc2eq(0.9, 0, 5) == 0.0  # both outcomes already win
    assert rc.eq2mwc(1.0, 3, 3, cube_value=2) == pytest.approx(0.75076, abs=1e-6)


def test_cubeless_mwc():
    assert rc.cubeless_mwc([1, 0, 0, 0, 0], 3, 3) == f32(0.59947)
    assert rc.cubeless_mwc([1, 0, 0, 0, 0], 3, 3, 2) == f32(0.75076)  # Crawford game follows
    assert rc.cubeless_mwc([0, 0, 0, 1, 1], 3, 3, 1) == 0.0  # a backgammon loss ends it
    # The Crawford game at 1-away/2-away: a win ends the match, a loss leaves
    # 1-away/1-away (0.5).
    assert rc.cubeless_mwc([0.5, 0, 0, 0, 0], 1, 2, 1, True) == 0.75


def test_cube_efficiency():
    assert rc.cube_efficiency([], False, 150, 150) == f32(0.68)
    assert rc.cube_efficiency([0.1] * 9, True, 30, 40) == f32(0.6)
    assert rc.cube_efficiency([], True, 40, 40) == f32(0.6)
    assert rc.cube_efficiency([], True, 120, 120) == pytest.approx(0.7, abs=1e-6)
    assert rc.cube_efficiency([], True, 200, 200) == f32(0.7)
    assert rc.cube_efficiency([], True, 100, 100) == f32(f32(0.55) + f32(0.000625) * f32(200))
    assert rc.cube_efficiency([], True, 120, 110) == f32(f32(0.55) + f32(0.000625) * f32(230))


def test_cl2cf_builds_its_cube_state():
    p = [0.7, 0.3, 0.02, 0.1, 0.01]
    for owner in (CENTERED, PLAYER, OPPONENT):
        for jacoby in (False, True):
            assert rc.cl2cf(p, 1, owner, 0.68, jacoby=jacoby) == rc.cl2cf_money(
                p, owner, 0.68, jacoby and owner == CENTERED)
    # cl2cf_money applies the Jacoby rule whoever owns the cube.
    assert rc.cl2cf_money(p, PLAYER, 0.68, True) != rc.cl2cf_money(p, PLAYER, 0.68, False)
    # Match play: equity at the state's cube; the Crawford game is cubeless.
    cubeless = rc.mwc2eq(rc.cubeless_mwc(p, 1, 3, 1, True), 1, 3, 1, True)
    assert rc.cl2cf(p, 1, CENTERED, 0.68, 1, 3, True) == cubeless
    # The cube is never capped: a 64-cube at money stays live.
    assert rc.cl2cf(p, 64, PLAYER, 1.0) != rc.cubeless_equity(p)


def test_match_live_cash_points():
    cps = rc.match_live_cash_points(2, 2, 1)
    assert type(cps) is tuple and len(cps) == 2 and all(type(v) is float for v in cps)
    assert cps == (f32(0.67736), f32(0.67736))
    cps = rc.match_live_cash_points(7, 5, 1, False, 0.25, 0.02, 0.2, 0.01)
    assert all(0 < v < 1 for v in cps)
    assert rc.match_live_cash_points(7, 5, 1, rG0=0.25, rBG0=0.02, rG1=0.2, rBG1=0.01) == cps


# --- backgammon theory through the API ---------------------------------------------------


def test_money_take_points():
    # The taker owns the cube after taking; taking equals passing (-1 at the
    # doubled cube) at 25% with a dead cube and 20% with a fully live one.
    assert 2 * rc.cl2cf_money([0.25, 0, 0, 0, 0], PLAYER, 0.0) == pytest.approx(-1, abs=1e-6)
    assert 2 * rc.cl2cf_money([0.20, 0, 0, 0, 0], PLAYER, 1.0) == pytest.approx(-1, abs=1e-6)
    for x, boundary in ((0.0, 0.75), (1.0, 0.8)):
        d = rc.cube_decision_1ply([boundary, 0, 0, 0, 0], cube_x=x)
        assert d.equity_dt == pytest.approx(1, abs=1e-6)
        assert rc.cube_decision_1ply([boundary - 0.01, 0, 0, 0, 0], cube_x=x).should_take
        assert not rc.cube_decision_1ply([boundary + 0.01, 0, 0, 0, 0], cube_x=x).should_take


def test_money_decisions_by_hand():
    # p 0.78, no gammons, x 0.68: no double = 0.68 x 0.93333 + 0.32 x 0.56;
    # double/take = 2 x (0.68 x 0.45 + 0.32 x 0.56). Double, take.
    d = rc.cube_decision_1ply([0.78, 0, 0, 0, 0])
    assert d.equity_nd == pytest.approx(0.68 * (0.58 * 10 / 3 - 1) + 0.32 * 0.56, abs=1e-5)
    assert d.equity_dt == pytest.approx(2 * (0.68 * 0.45 + 0.32 * 0.56), abs=1e-5)
    assert (d.equity_dp, d.should_double, d.should_take) == (1.0, True, True)
    assert d.optimal_equity == d.equity_dt
    # Huge gammon chances: too good to double without the Jacoby rule, a cash with it.
    gammons = [0.85, 0.5, 0, 0, 0]
    d = rc.cube_decision_1ply(gammons, jacoby=False)
    assert (d.should_double, d.should_take) == (False, False) and d.optimal_equity > 1.29
    d = rc.cube_decision_1ply(gammons)
    assert (d.should_double, d.should_take, d.optimal_equity) == (True, False, 1.0)
    assert d.equity_nd == pytest.approx(0.68 + 0.32 * 0.7, abs=1e-6)
    # A bad double is not beavered here (beavers are off), and the owner of the
    # cube's opponent may not double.
    d = rc.cube_decision_1ply([0.3, 0, 0, 0, 0])
    assert d.equity_dt == pytest.approx(2 * (0.68 * -0.75 + 0.32 * -0.4), abs=1e-5)
    assert not d.should_double
    d = rc.cube_decision_1ply([0.78, 0, 0, 0, 0], 2, OPPONENT)
    assert (d.should_double, d.should_take, d.optimal_equity) == (False, True, d.equity_nd)


def test_match_decisions_by_hand():
    # 2-away/4-away with a dead cube and no gammons: taking leaves p x 1 +
    # (1 - p) x MET(2, 2); passing gives MET(1, 4) = 0.81436.
    d = rc.cube_decision_1ply([0.6, 0, 0, 0, 0], cube_x=0.0, away1=2, away2=4)
    assert (d.should_double, d.should_take) == (True, True)
    w, l = 0.81436, 0.59947
    assert d.equity_nd == pytest.approx(0.2, abs=1e-4)
    assert d.equity_dt == pytest.approx((1.6 - w - l) / (w - l), abs=1e-4)
    assert d.equity_dp == pytest.approx(1.0, abs=1e-5)
    d = rc.cube_decision_1ply([0.7, 0, 0, 0, 0], cube_x=0.0, away1=2, away2=4)
    assert (d.should_double, d.should_take) == (True, False) and d.optimal_equity == d.equity_dp
    # 2-away/2-away: the taker needs 1 - 0.67736 whatever the cube life.
    for x in (0.0, 0.68, 1.0):
        assert rc.cube_decision_1ply([0.67, 0, 0, 0, 0], 1, CENTERED, x, 2, 2).should_take
        assert not rc.cube_decision_1ply([0.69, 0, 0, 0, 0], 1, CENTERED, x, 2, 2).should_take
    # Post-Crawford the trailer doubles whatever the chances.
    for p in (0.02, 0.5, 0.98):
        assert rc.cube_decision_1ply([p, 0, 0, 0, 0], away1=4, away2=1).should_double
    # Never in the Crawford game, nor with a cube that already wins the match.
    for p in (0.3, 0.8, 0.95):
        d = rc.cube_decision_1ply([p, 0, 0, 0, 0], away1=3, away2=1, is_crawford=True)
        assert not d.should_double
        assert not rc.cube_decision_1ply([p, 0, 0, 0, 0], 2, CENTERED, 0.68, 2, 5).should_double


# --- robustness --------------------------------------------------------------------------


def test_out_of_range_ints_are_refused():
    for bad in (2**31, -2**31 - 1):
        with pytest.raises(TypeError):
            rc.get_met(bad, 3)
        with pytest.raises(TypeError):
            rc.match_live_cash_points(3, 3, bad)


FUZZ = textwrap.dedent("""
    import math, random
    import ravek_core as rc
    rng = random.Random(2024)
    INTS = [-2**31, -2**31 + 1, -1000, -2, -1, 0, 1, 2, 3, 24, 25, 26, 2**16, 2**30, 2**31 - 1]
    FLOATS = [math.nan, math.inf, -math.inf, 0.0, -0.0, 1e-45, 1e-7, 0.5, 1.0, 3.0, -3.0,
              1e38, -1e38, 1e300]
    OWNERS = [rc.CubeOwner.CENTERED, rc.CubeOwner.PLAYER, rc.CubeOwner.OPPONENT]
    def i(): return rng.choice(INTS) if rng.random() < 0.7 else rng.randint(-2**31, 2**31 - 1)
    def f(): return rng.choice(FLOATS) if rng.random() < 0.7 else rng.uniform(-2, 2)
    def b(): return rng.random() < 0.5
    def p(): return [f() for _ in range(5)]
    calls = [
        lambda: rc.cubeless_equity(p()),
        lambda: rc.get_met(i(), i(), b()),
        lambda: rc.can_double_match(i(), i(), i(), rng.choice(OWNERS), b()),
        lambda: rc.cubeless_mwc(p(), i(), i(), i(), b()),
        lambda: rc.eq2mwc(f(), i(), i(), i(), b()),
        lambda: rc.mwc2eq(f(), i(), i(), i(), b()),
        lambda: rc.cl2cf_money(p(), rng.choice(OWNERS), f(), b()),
        lambda: rc.cl2cf(p(), i(), rng.choice(OWNERS), f(), i(), i(), b(), b()),
        lambda: rc.match_live_cash_points(i(), i(), i(), b(), f(), f(), f(), f()),
        lambda: rc.cube_efficiency([f() for _ in range(rng.randint(0, 7))], b(), i(), i()),
        lambda: rc.cube_decision_1ply(p(), i(), rng.choice(OWNERS), f(), i(), i(), b(), b()),
    ]
    n = 0
    for _ in range(3000):
        for call in calls:
            try:
                r = call()
            except ValueError:
                pass
            n += 1
    # Sane inputs at absurd scores and cubes still give probabilities.
    for a in INTS:
        for c in INTS:
            cp = rc.match_live_cash_points(a, rng.choice(INTS), c, b(), 0.2, 0.05, 0.1, 0.01)
            assert all(0.0 <= v <= 1.0 for v in cp), (a, c, cp)
            m = rc.cubeless_mwc([0.6, 0.2, 0.05, 0.1, 0.02], a, rng.choice(INTS), c)
            assert 0.0 <= m <= 1.0 + 1e-6, (a, c, m)
    print(n)
""")


def test_formulas_return_for_extreme_arguments():
    # In a child process, so that a hang fails the test instead of the run.
    out = subprocess.run([sys.executable, "-c", FUZZ], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == str(3000 * 11)
