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
from conftest import START, board_from

HERE = os.path.dirname(os.path.abspath(__file__))

# The 21 rolls, doubles first.
ROLLS = [(d, d, 1) for d in range(1, 7)] + [(a, b, 2) for a in range(1, 7) for b in range(a + 1, 7)]


def write_net(path, n_hidden, n_inputs, seed):
    assert rc.NeuralNetwork(n_hidden, n_inputs, 0.5, seed).save_weights(str(path))
    return str(path)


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


def contact_positions(n, seed):
    """Pre-roll positions of seeded random play from the start."""
    rng = np.random.default_rng(seed)
    out, b = [], list(START)
    while len(out) < n:
        if rc.check_game_over(b) != 0:
            b = list(START)
        out.append(b)
        moves = rc.possible_moves(b, int(rng.integers(1, 7)), int(rng.integers(1, 7)))
        b = rc.flip_board(moves[int(rng.integers(len(moves)))])
    return out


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
    b = contact_positions(30, 1)[-1]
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
    b = contact_positions(12, 2)[-1]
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
    for b in contact_positions(20, 3)[5:20:5]:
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


def reference_money(board, plies, owner, jacoby, beaver, db):
    """The cubeful search for one money state, written out from its rules,
    with exact bearoff probabilities at the leaves (double precision)."""
    PLAYER, OPPONENT, CENTERED = rc.CubeOwner.PLAYER, rc.CubeOwner.OPPONENT, rc.CubeOwner.CENTERED
    swap = {PLAYER: OPPONENT, OPPONENT: PLAYER, CENTERED: CENTERED}

    def x_of(b):
        pl, op = rc.pip_counts(b)
        return rc.cube_efficiency([0] * 5, rc.is_race(b), pl, op)

    def cubeless(p):
        return 2 * p[0] - 1 + p[1] - p[3] + p[2] - p[4]

    def live(p, s, x):
        if s is None:
            return 0.0
        return rc.cl2cf_money(p, s[1], x, s[2] and s[1] == CENTERED)

    def finished(p, s):
        if s is None:
            return 0.0
        return 2 * p[0] - 1 if s[2] and s[1] == CENTERED else cubeless(p)

    def expand(states, no_double, flip):
        out = []
        for s in states:
            if s is None:
                out += [None, None]
                continue
            cube, own, jac, bev = s
            out.append((cube, swap[own], jac, bev) if flip else s)
            if no_double or own == OPPONENT:
                out.append(None)
            else:
                out.append((2 * cube, PLAYER if flip else OPPONENT, jac, bev))
        return out

    def act(values, expanded):
        out = []
        for i in range(len(expanded) // 2):
            nd, dt = expanded[2 * i], expanded[2 * i + 1]
            if dt is None:
                out.append(values[2 * i])
                continue
            v_dt = 2 * values[2 * i + 1]
            if nd[3] and v_dt < 0:
                v_dt *= 2
            v_nd, v_dp = values[2 * i], 1.0
            out.append(min(v_dt, v_dp) if v_dt >= v_nd and v_dp >= v_nd else v_nd)
        return out

    def leaf(b, states, mover_probs):
        p = rc.invert_probs_py(mover_probs)
        x = x_of(b)
        expanded = expand(states, False, False)
        return act([live(p, s, x) for s in expanded], expanded)

    def node(b, states, plies):
        expanded = expand(states, False, True)
        sums = [0.0] * len(expanded)
        for d1, d2, w in ROLLS:
            cands = rc.possible_moves(b, d1, d2)
            values = []
            for c in cands:
                code = rc.check_game_over(c)
                probs = terminal(code) if code else db.lookup_probs(c, True)
                values.append((live(probs, states[0], x_of(c)) if len(cands) > 1 else 0, code, probs))
            best = max(range(len(values)), key=lambda i: (values[i][0], -i))
            _, code, probs = values[best]
            if code:
                p = rc.invert_probs_py(terminal(code))
                child = [finished(p, s) for s in expanded]
            elif plies - 1 >= 2:
                child = node(rc.flip_board(cands[best]), expanded, plies - 1)
            else:
                child = leaf(rc.flip_board(cands[best]), expanded, probs)
            sums = [a + w * v for a, v in zip(sums, child)]
        values = [-s / 36 for s in sums]
        return act(values, expand(states, False, False))

    state = (1, owner, jacoby, beaver)
    if rc.check_game_over(board):
        return finished(terminal(rc.check_game_over(board)), state)
    if plies <= 1:
        p = rc.invert_probs_py(db.lookup_probs(rc.flip_board(board), True))
        return live(p, state, x_of(board))
    return node(board, [state], plies)[0]


def terminal(code):
    return {1: [1, 0, 0, 0, 0], 2: [1, 1, 0, 0, 0], 3: [1, 1, 1, 0, 0], -1: [0, 0, 0, 0, 0],
            -2: [0, 0, 0, 1, 0], -3: [0, 0, 0, 1, 1]}[code]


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
    positions = contact_positions(40, 5)[10::10] + [BEAROFFS[0]]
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
    b = contact_positions(20, 6)[-1]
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
