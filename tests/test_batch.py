"""The batch functions: every item equals what the single-position functions
give for it (pre-roll probabilities with cl2cf and cube_decision_1ply,
post-move evaluation, possible_moves with the strategy's evaluation,
cubeful_equity_nply), whatever the thread count; the item rules and errors;
the closing cache clear; errors raised on worker threads; nested use of the
shared pool."""
import json
import re
import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import ravek_core as rc
from conftest import START, board_from, played_positions, write_net

HERE = os.path.dirname(os.path.abspath(__file__))
C, P, O = rc.CubeOwner.CENTERED, rc.CubeOwner.PLAYER, rc.CubeOwner.OPPONENT
SWAP = {C: C, P: O, O: P}
THREADS = [1, 2, 0, 1000]


@pytest.fixture(scope="module")
def w(tmp_path_factory):
    d = tmp_path_factory.mktemp("batch")
    return {
        "plan": [write_net(d / f"plan{p}.w", 8, 196 if p == 0 else 244, 300 + p) for p in range(5)],
        "pair": [write_net(d / f"pair{i}.w", 6, 196 if i == 0 else 244, 400 + i) for i in range(17)],
    }


@pytest.fixture(scope="module")
def gp(w):
    return rc.GamePlanStrategy(*w["plan"], *[8] * 5)


@pytest.fixture(scope="module")
def pair(w):
    return rc.GamePlanPairStrategy(w["pair"], [6] * 17)


def multipy(w, **kw):
    return rc.create_multipy_5nn(*w["plan"], 8, 8, 8, 8, 8, **kw)


def fill_cache(w):
    """Fills the calling thread's N-ply position cache (the expectimax path
    uses it); answers the strategy, whose cache figures are this thread's."""
    s = multipy(w, n_plies=3, full_depth_opponent=True)
    after = rc.possible_moves(START, 3, 1)[0]
    s.evaluate_board(after, START)
    assert s.cache_size() > 0 and s.cache_misses() > 0
    return s


# Cube and match states: (cube_value, owner, away1, away2, is_crawford).
STATES = [(1, C, 0, 0, False), (2, P, 0, 0, False), (4, O, 0, 0, False), (1, C, 3, 5, False),
          (2, O, 5, 3, False), (1, C, 1, 4, True), (2, P, 7, 7, False)]
POSITIONS = played_positions(40, 7) + [board_from({6: 5, 5: 5, 4: 5}, {19: 5, 20: 5, 21: 5})]


def f32(x):
    return float(np.float32(x))


def cubeless_double(p):
    """The cubeless equity in double precision, rounded once to float32."""
    win, wg, wbg, lg, lbg = (float(v) for v in p)
    return f32(2 * win - 1 + wg - lg + wbg - lbg)


def life(probs, board):
    return rc.cube_efficiency(probs, rc.is_race(board), *rc.pip_counts(board))


def action(d):
    if not d["should_double"]:
        return "No Double"
    if d["is_beaver"]:
        return "Double/Beaver"
    return "Double/Take" if d["should_take"] else "Double/Pass"


# --- Pre-roll positions. ---

def pre_roll_items():
    return [(b, *STATES[i % len(STATES)]) for i, b in enumerate(POSITIONS)]


def test_pre_roll_items_equal_the_single_position_functions(gp, pair, w):
    items = pre_roll_items()
    for s in (gp, pair, multipy(w, n_plies=1)):
        base = s if not isinstance(s, rc.MultiPlyStrategy) else gp
        for jacoby in (True, False):
            for n_threads in THREADS:
                got = rc.batch_evaluate_positions(items, s, n_threads=n_threads, jacoby=jacoby, beaver=False)
                assert len(got) == len(items)
                for (b, cv, owner, a1, a2, cr), r in zip(items, got):
                    f = rc.flip_board(b)
                    probs = rc.invert_probs_py(base.evaluate_board(f, f)["probs"])
                    x = life(probs, b)
                    assert list(r) == ["probs", "cubeless_equity", "cubeful_equity", "equity_nd", "equity_dt",
                                       "equity_dp", "should_double", "should_take", "is_beaver", "optimal_action"]
                    assert r["probs"] == probs
                    assert r["cubeless_equity"] == rc.cubeless_equity(probs)
                    assert r["cubeful_equity"] == rc.cl2cf(probs, cv, owner, x, a1, a2, cr, jacoby)
                    d = rc.cube_decision_1ply(probs, cv, owner, x, a1, a2, cr, jacoby)
                    for k in ("equity_nd", "equity_dt", "equity_dp", "should_double", "should_take"):
                        assert r[k] == getattr(d, k)
                    assert r["optimal_action"] == action(r)


def test_pre_roll_item_forms(gp):
    b = POSITIONS[3]
    money = rc.batch_evaluate_positions([(b, 2, P)], gp)[0]
    # Four or five elements are a money position whatever they hold; six read the match.
    assert rc.batch_evaluate_positions([(b, 2, P, "x"), (b, 2, P, 3, None), [b, 2, P],
                                        (np.array(b, dtype=np.int32), 2, P)], gp) == [money] * 4
    match = rc.batch_evaluate_positions([(b, 2, P, 3, 5, 0)], gp)[0]
    assert match["probs"] == money["probs"] and match["cubeful_equity"] != money["cubeful_equity"]
    assert rc.batch_evaluate_positions([(b, 2, P, 3, 5, None, "ignored")], gp) == [match]
    assert rc.batch_evaluate_positions([], gp) == []


def test_beaver_only_changes_cube_keys(gp):
    items = pre_roll_items()
    a = rc.batch_evaluate_positions(items, gp, beaver=True)
    b = rc.batch_evaluate_positions(items, gp, beaver=False)
    for x, y in zip(a, b):
        assert (x["probs"], x["cubeless_equity"]) == (y["probs"], y["cubeless_equity"])
        assert x["optimal_action"] == action(x)


# --- Post-move positions. ---

def post_move_items():
    out = []
    for i, b in enumerate(POSITIONS):
        cv, owner, a1, a2, cr = STATES[i % len(STATES)]
        out.append((b, owner, cv, a1, a2, cr) if a1 or cv != 1 else (b, owner))
    return out


def test_post_move_items_equal_the_single_position_functions(gp, pair, w):
    items = post_move_items()
    two = multipy(w, n_plies=2)
    for s in (gp, pair, two):
        expected = {}
        for n_threads in THREADS:
            got = rc.batch_evaluate_post_move(items, s, n_threads=n_threads, jacoby=False)
            for item, r in zip(items, got):
                b, owner = item[:2]
                cv, a1, a2, cr = (item[2:] + (False,))[:4] if len(item) > 2 else (1, 0, 0, False)
                probs = s.evaluate_board(b, b)["probs"]
                assert list(r) == ["probs", "cubeless_equity", "cubeful_equity"]
                assert r["probs"] == probs
                assert r["cubeless_equity"] == cubeless_double(probs)
                assert r["cubeful_equity"] == rc.cl2cf(probs, cv, owner, life(probs, b), a1, a2, cr, False)
            assert expected.setdefault("all", got) == got


def test_post_move_item_forms(gp):
    b = POSITIONS[5]
    money = rc.batch_evaluate_post_move([(b, O)], gp)
    assert rc.batch_evaluate_post_move([(b, O, 2), (b, O, 2, 3), [b, O], (b, O, 1, 0, 0)], gp) == money * 4
    match = rc.batch_evaluate_post_move([(b, O, 2, 3, 5)], gp)[0]
    assert match["cubeful_equity"] != money[0]["cubeful_equity"]
    crawford = rc.batch_evaluate_post_move([(b, O, 2, 3, 5, True)], gp)[0]
    assert crawford["probs"] == match["probs"]
    # The owner is seen from the side that has just moved.
    mine, theirs = rc.batch_evaluate_post_move([(b, P), (b, O)], gp)
    assert mine["probs"] == theirs["probs"] and mine["cubeful_equity"] != theirs["cubeful_equity"]
    won = board_from({}, {19: 3})  # the side that moved has borne off everything
    assert rc.batch_evaluate_post_move([(won, C)], gp)[0]["probs"] == [1, 0, 0, 0, 0]


# --- Checker play. ---

def play_inputs(n=24, seed=3):
    rng = np.random.default_rng(seed)
    out = []
    for i, b in enumerate(played_positions(n, seed)):
        cv, owner, a1, a2, cr = STATES[i % len(STATES)]
        d = {"board": b, "die1": int(rng.integers(1, 7)), "die2": int(rng.integers(1, 7)), "cube_value": cv,
             "cube_owner": owner}
        if a1:
            d.update(away1=a1, away2=a2, is_crawford=cr)
        out.append(d)
    return out


def cube_of(d):
    return d["cube_value"], d["cube_owner"], d.get("away1", 0), d.get("away2", 0), d.get("is_crawford", False)


def one_ply_move(s, pre, c, cube, jacoby):
    cv, owner, a1, a2, cr = cube
    probs = s.evaluate_board(c, pre)["probs"]
    return probs, cubeless_double(probs), rc.cl2cf(probs, cv, owner, life(probs, c), a1, a2, cr, jacoby)


def check_ranked(moves):
    equities = [m["equity"] for m in moves]
    assert equities == sorted(equities, reverse=True)
    assert [m["equity_diff"] for m in moves] == [f32(np.float32(e) - np.float32(equities[0])) for e in equities]


def test_checker_play_ranks_every_legal_move_by_its_single_position_values(gp, pair):
    inputs = play_inputs()
    for s in (gp, pair):
        first = None
        for n_threads in THREADS:
            got = rc.batch_checker_play(inputs, s, n_threads=n_threads)
            first = first or got
            assert got == first
        for d, r in zip(inputs, first):
            moves = r["moves"]
            assert [m["board"] for m in sorted(moves, key=lambda m: m["board"])] == \
                rc.possible_moves(d["board"], d["die1"], d["die2"])
            for m in moves:
                assert list(m) == ["board", "equity", "cubeless_equity", "probs", "equity_diff", "eval_level"]
                probs, cubeless, equity = one_ply_move(s, d["board"], m["board"], cube_of(d), True)
                assert (m["probs"], m["cubeless_equity"], m["equity"]) == (probs, cubeless, equity)
                assert m["eval_level"] == "1-ply"
            check_ranked(moves)
    # The filter pair and beaver change nothing at one ply.
    assert rc.batch_checker_play(inputs, gp, 1, 0.0, beaver=False) == rc.batch_checker_play(inputs, gp)


def test_checker_play_input_forms(gp):
    b = POSITIONS[4]
    base = {"board": b, "die1": 3, "die2": 1, "cube_value": 1, "cube_owner": C}
    money = rc.batch_checker_play([base], gp)
    assert rc.batch_checker_play([{**base, "away2": "x", "is_crawford": "y"}, list(base.items()),
                                  {**base, "board": np.array(b, dtype=np.int16)}], gp) == money * 3
    match = rc.batch_checker_play([{**base, "away1": 3, "away2": 5}], gp)
    assert match != money
    closed = [0] * 26
    closed[25] = 1  # on the bar against a closed board
    for p in range(19, 25):
        closed[p] = -2
    closed[6] = 14
    moves = rc.batch_checker_play([{**base, "board": closed, "die1": 6, "die2": 6}], gp)[0]["moves"]
    assert [m["board"] for m in moves] == [closed] and moves[0]["equity_diff"] == 0.0


# --- Checker play with N-ply rescoring. ---

def opponent_state(cube):
    cv, owner, a1, a2, cr = cube
    match = a1 != 0 or a2 != 0
    return dict(cube_value=cv, away1=a2 if match else 0, away2=a1 if match else 0,
                is_crawford=cr and match), SWAP[owner]


def test_nply_rescoring_equals_the_single_position_searches(gp, w):
    inputs = [d for d in play_inputs(40, 11)
              if len(rc.possible_moves(d["board"], d["die1"], d["die2"])) >= 3][:6]
    two = multipy(w, n_plies=2)
    first = None
    for n_threads in THREADS:
        got = rc.batch_checker_play(inputs, gp, two, 3, 0.2, n_threads=n_threads)
        first = first or got
        assert got == first
    screened = rc.batch_checker_play(inputs, gp)
    for d, r, s in zip(inputs, first, screened):
        moves, pre = r["moves"], d["board"]
        kw, owner = opponent_state(cube_of(d))
        best = np.float32(s["moves"][0]["equity"])
        survivors = []
        for m in s["moves"]:
            if len(survivors) < 3 and best - np.float32(m["equity"]) < np.float32(0.2):
                survivors.append(m["board"])
            else:
                break
        for m in moves:
            assert list(m) == ["board", "equity", "cubeless_equity", "probs", "equity_diff", "eval_level",
                               "equity_level"]
            assert m["equity_level"] == "2-ply"
            opp = rc.cubeful_equity_nply(rc.flip_board(m["board"]), owner, gp, 2, n_threads=1, **kw)
            assert m["equity"] == -opp
            by = two if m["eval_level"] == "2-ply" else gp
            assert m["probs"] == by.evaluate_board(m["board"], pre)["probs"]
            assert m["cubeless_equity"] == cubeless_double(m["probs"])
            if m["board"] in survivors:
                assert m["eval_level"] == "2-ply"
        assert moves[1]["eval_level"] == "2-ply"
        assert sorted(m["board"] for m in moves) == sorted(m["board"] for m in s["moves"])
        check_ranked(moves)
    assert sum(m["eval_level"] == "2-ply" for r in first for m in r["moves"]) < \
        sum(len(r["moves"]) for r in first)


@pytest.mark.parametrize("max_moves,threshold", [(0, 0.5), (-3, 0.5), (5, 0.0), (5, -1.0)])
def test_a_closed_filter_keeps_the_screening_best(gp, w, max_moves, threshold):
    d = next(x for x in play_inputs(40, 5) if len(rc.possible_moves(x["board"], x["die1"], x["die2"])) >= 4)
    best = rc.batch_checker_play([d], gp)[0]["moves"][0]["board"]
    moves = rc.batch_checker_play([d], gp, multipy(w, n_plies=2), max_moves, threshold)[0]["moves"]
    rescored = {tuple(m["board"]) for m in moves if m["eval_level"] == "2-ply"}
    assert tuple(best) in rescored
    assert rescored <= {tuple(best), tuple(moves[0]["board"]), tuple(moves[1]["board"])}


def test_nply_labels_and_single_candidate(gp, pair, w):
    closed = [0] * 26
    closed[25] = 1
    for p in range(19, 25):
        closed[p] = -2
    closed[6] = 14
    d = {"board": closed, "die1": 6, "die2": 6, "cube_value": 1, "cube_owner": C}
    for plies in (1, 2):
        [r] = rc.batch_checker_play([d], pair, multipy(w, n_plies=plies))
        assert [(m["eval_level"], m["equity_level"], m["equity_diff"]) for m in r["moves"]] == \
            [(f"{plies}-ply", f"{plies}-ply", 0.0)]


# --- Threads, caches, concurrency. ---

def test_multiply_overloads_clear_the_calling_threads_caches(gp, w):
    two = multipy(w, n_plies=2)
    inputs = play_inputs(4, 2)
    posts = [(m, C) for m in rc.possible_moves(START, 3, 1)[:4]]
    calls = [lambda: rc.batch_evaluate_positions([(b, 1, C) for b in POSITIONS[:3]], two, n_threads=1),
             lambda: rc.batch_evaluate_positions([], two),
             lambda: rc.batch_evaluate_post_move(posts, two, n_threads=1),
             lambda: rc.batch_evaluate_post_move(posts, two, n_threads=2),
             lambda: rc.batch_checker_play(inputs, gp, two, n_threads=1),
             lambda: rc.batch_checker_play([], gp, two)]
    for call in calls:
        filled = fill_cache(w)
        call()
        assert (filled.cache_size(), filled.cache_hits(), filled.cache_misses()) == (0, 0, 0)
    # The one-ply overloads leave every cache alone.
    filled = fill_cache(w)
    size = filled.cache_size()
    rc.batch_evaluate_post_move(posts, gp, n_threads=1)
    rc.batch_checker_play(inputs, gp, n_threads=1)
    assert filled.cache_size() == size
    filled.clear_cache()


def test_two_python_threads_at_once(gp, w):
    items = pre_roll_items()
    inputs = play_inputs(8, 4)
    two = multipy(w, n_plies=2)
    expected = (rc.batch_evaluate_positions(items, gp, 1), rc.batch_checker_play(inputs, gp, two, n_threads=1))
    results, errors = [], []

    def run():
        try:
            results.append((rc.batch_evaluate_positions(items, gp, 3),
                            rc.batch_checker_play(inputs, gp, two, n_threads=2)))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=run) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert results == [expected, expected]


# --- Errors: raised before any evaluation, with the lock held. ---

def bad_calls(gp, w):
    b = POSITIONS[0]
    play = {"board": b, "die1": 3, "die2": 1, "cube_value": 1, "cube_owner": C}
    two = multipy(w, n_plies=2)
    pos, post, cp = rc.batch_evaluate_positions, rc.batch_evaluate_post_move, rc.batch_checker_play
    crowded = list(b)
    crowded[25] = 1  # a 16th checker of the side on roll, on its bar
    cast = "^Unable to cast Python instance of type <class '{}'> \\({}: expected {}\\)$"
    pos_form = re.escape("a tuple (board, cube_value, CubeOwner[, away1, away2, is_crawford])")
    post_form = re.escape("a tuple (board, CubeOwner[, cube_value, away1, away2[, is_crawford]])")
    play_form = re.escape("a dict {board, die1, die2, cube_value, cube_owner[, away1, away2[, is_crawford]]}")
    # Each error keeps its type and names the item, the element and what was expected.
    return [
        (TypeError, None, lambda: pos(tuple([(b, 1, C)]), gp)),
        (TypeError, None, lambda: pos([(b, 1, C)], None)),
        (TypeError, None, lambda: pos([(b, 1, C)], rc.PubEval())),
        (TypeError, None, lambda: post([(b, C)], None)),
        (TypeError, None, lambda: cp([play], None)),
        (TypeError, None, lambda: cp([play], gp, None)),
        (TypeError, None, lambda: cp([play], gp, n_threads=1.5)),
        (TypeError, f"^'int' object is not iterable \\(positions\\[1\\]: expected {pos_form}\\)$",
         lambda: pos([(b, 1, C), 5], gp)),
        (IndexError, f"^tuple index out of range \\(positions\\[1\\] has 2 elements; expected {pos_form}\\)$",
         lambda: pos([(b, 1, C), (b, 1)], gp)),
        (IndexError, f"^tuple index out of range \\(positions\\[1\\] has 1 element; expected {post_form}\\)$",
         lambda: post([(b, C), (b,)], gp)),
        (RuntimeError, cast.format("int", r"positions\[1\]\[2\], owner", "a CubeOwner member"),
         lambda: pos([(b, 1, C), (b, 1, 0)], gp)),
        (RuntimeError, cast.format("int", r"positions\[0\]\[1\], owner", "a CubeOwner member"),
         lambda: post([(b, 0)], gp)),
        (RuntimeError, cast.format("float", r"positions\[0\]\[1\], cube_value", "an int"),
         lambda: pos([(b, 1.0, C)], gp)),
        (RuntimeError, cast.format("str", r"positions\[0\]\[0\], board", "a sequence of 26 ints"),
         lambda: pos([("x" * 26, 1, C)], gp)),
        (RuntimeError, cast.format("str", r"positions\[0\]\[5\], is_crawford", "a bool"),
         lambda: pos([(b, 1, C, 3, 5, "yes")], gp)),
        (RuntimeError, cast.format("str", r"positions\[0\]\[2\], cube_value", "an int"),
         lambda: post([(b, C, "1", 3, 5)], gp)),
        (RuntimeError, cast.format("numpy.ndarray", r"positions\[0\]\[0\], board", "a sequence of 26 ints"),
         lambda: post([(np.full(26, 0.5), C)], gp)),
        (RuntimeError, "^Unable to cast Python instance", lambda: post([(np.array([b]), C)], gp)),
        (RuntimeError, "^Unable to cast Python instance", lambda: post([(np.array(b).reshape(26, 1), C)], gp)),
        (RuntimeError, cast.format("int", r"inputs\[0\]\['cube_owner'\]", "a CubeOwner member"),
         lambda: cp([{**play, "cube_owner": 0}], gp)),
        (RuntimeError, cast.format("float", r"inputs\[1\]\['die2'\]", "an int"),
         lambda: cp([play, {**play, "die2": 2.0}], gp)),
        (RuntimeError, r"^Board must have exactly 26 elements \(positions\[1\]\[0\], board\)$",
         lambda: pos([(b, 1, C), (b[:25], 1, C)], gp)),
        (RuntimeError, r"^Board must have exactly 26 elements \(inputs\[0\]\['board'\]\)$",
         lambda: cp([{**play, "board": b + [0]}], gp)),
        (ValueError,
         r"^Board holds 16 checkers of the player; a side has at most 15 \(positions\[1\]\[0\], board\)$",
         lambda: post([(b, C), (crowded, C)], gp)),
        (ValueError, r"^owner must be CubeOwner.* \(positions\[0\]\[2\], owner\)$",
         lambda: pos([(b, 1, rc.CubeOwner(3))], gp)),
        (ValueError, r"^die1 and die2 must be between 1 and 6 \(inputs\[1\]\)$",
         lambda: cp([play, {**play, "die1": 0}], gp)),
        (ValueError, r"^die1 and die2 must be between 1 and 6 \(inputs\[0\]\)$",
         lambda: cp([{**play, "die2": 7}], gp, two)),
        (ValueError, r"^cube_value must be at least 1 \(inputs\[1\]\)$",
         lambda: cp([play, {**play, "cube_value": 0}], gp, two)),
        (KeyError, "^'die2'$", lambda: cp([{k: v for k, v in play.items() if k != "die2"}], gp)),
        (KeyError, "^'away2'$", lambda: cp([{**play, "away1": 3}], gp)),
        (TypeError, f"^'int' object is not iterable \\(inputs\\[1\\]: expected {play_form}\\)$",
         lambda: cp([play, 7], gp)),
    ]


def test_bad_arguments_raise_before_any_work(gp, w):
    for kind, message, call in bad_calls(gp, w):
        filled = fill_cache(w)
        size = filled.cache_size()
        with pytest.raises(kind, match=message):
            call()
        assert filled.cache_size() == size  # no closing step ran: nothing was evaluated
    filled.clear_cache()


def subprocess_run(code, timeout=600):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([HERE] + sys.path))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True,
                          timeout=timeout)


def test_a_failed_thread_start_reaches_python_and_the_process_goes_on(w):
    # With the address space capped just above what the process uses, a new
    # thread's stack cannot be mapped: the batch must raise, not end the process.
    out = subprocess_run(f"""
        import resource
        import ravek_core as rc
        from conftest import played_positions
        s = rc.GamePlanStrategy(*{w["plan"]!r}, 8, 8, 8, 8, 8)
        items = [(b, 1, rc.CubeOwner.CENTERED) for b in played_positions(64, 1)]
        expected = rc.batch_evaluate_positions(items, s, n_threads=1)
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (4 << 20), hard))
        try:
            rc.batch_evaluate_positions(items, s, n_threads=4)
            outcome = "no error"
        except (RuntimeError, MemoryError) as e:
            outcome = type(e).__name__
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        assert rc.batch_evaluate_positions(items, s, n_threads=4) == expected
        print(outcome)
    """)
    assert out.returncode == 0, out.stderr
    if len(os.sched_getaffinity(0)) >= 2:
        assert out.stdout.strip() in ("RuntimeError", "MemoryError")


def test_batch_threads_feeding_the_shared_pool_complete_on_two_cpus(gp, w):
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("needs two CPUs")
    inputs = play_inputs(6, 9)
    code = f"""
        import os, json
        os.sched_setaffinity(0, {{0, 1}})
        import ravek_core as rc
        gp = rc.GamePlanStrategy(*{w["plan"]!r}, 8, 8, 8, 8, 8)
        three = rc.create_multipy_5nn(*{w["plan"]!r}, 8, 8, 8, 8, 8, n_plies=3, parallel_evaluate=True,
                                      parallel_threads=64)
        inputs = {[{**d, "cube_owner": int(d["cube_owner"])} for d in inputs]!r}
        for d in inputs:
            d["cube_owner"] = rc.CubeOwner(d["cube_owner"])
        posts = [(m["board"], rc.CubeOwner.CENTERED) for m in rc.batch_checker_play(inputs, gp)[0]["moves"][:6]]
        print(json.dumps([rc.batch_checker_play(inputs, gp, three, n_threads=64),
                          rc.batch_evaluate_post_move(posts, three, n_threads=8)]))
    """
    out = subprocess_run(code, timeout=600)
    assert out.returncode == 0, out.stderr
    three = multipy(w, n_plies=3)
    posts = [(m["board"], C) for m in rc.batch_checker_play(inputs, gp)[0]["moves"][:6]]
    assert json.loads(out.stdout) == [rc.batch_checker_play(inputs, gp, three, n_threads=1),
                                      rc.batch_evaluate_post_move(posts, three, n_threads=1)]


def test_the_collector_setting_survives_a_call(gp):
    import gc
    items = [(b, 1, C) for b in POSITIONS[:5]]
    was = gc.isenabled()
    try:
        for enabled in (False, True):
            gc.enable() if enabled else gc.disable()
            rc.batch_evaluate_positions(items, gp)
            rc.batch_checker_play(play_inputs(3), gp)
            assert gc.isenabled() is enabled
    finally:
        gc.enable() if was else gc.disable()
