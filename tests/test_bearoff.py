"""The one-sided bearoff database from Python: exact values against a brute force
written here, the file layout, save and load with their failure paths, and the
argument checks."""
import gc
import itertools
import os
import struct

import numpy as np
import pytest

import ravek_core as rc
from conftest import board_from

FILE_SIZE = 4_899_292
TABLES_AT = 28
MEANS_AT = TABLES_AT + 54264 * 64
GAMMON_INDEX_AT = MEANS_AT + 54264 * 4
RECORDS_AT = GAMMON_INDEX_AT + 54264 * 4


def bearoff_board(player=(), opponent=()):
    """Board from two count tuples, each side's point 1 first."""
    return board_from({p + 1: n for p, n in enumerate(player) if n},
                      {24 - p: n for p, n in enumerate(opponent) if n})


def brute_force():
    """Exact mean rolls to bear off of every placement, and the fewest rolls that
    suffice whatever the dice, by backward induction over pip counts in double
    precision with moves made checker by checker."""
    rows = []
    for bars in itertools.combinations(range(21), 6):  # stars and bars: <= 15 checkers
        edges = (-1,) + bars
        rows.append([edges[k + 1] - edges[k] - 1 for k in range(6)])
    pos = np.array(rows, dtype=np.int64)
    n = len(pos)
    radix = 16 ** np.arange(6)
    order = np.argsort(pos @ radix)
    codes = (pos @ radix)[order]
    points = np.arange(1, 7)
    top = np.where(pos > 0, points, 0).max(axis=1)

    # succ[d][i, p - 1]: the placement after a checker on point p moves d pips
    # (bearing off from below d only from the highest point), n where it can't.
    succ = {}
    for d in range(1, 7):
        s = np.full((n, 6), n)
        for p in range(1, 7):
            ok = (pos[:, p - 1] > 0) & ((p >= d) | (p == top))
            nxt = pos.copy()
            nxt[:, p - 1] -= 1
            if p > d:
                nxt[:, p - d - 1] += 1
            s[ok, p - 1] = order[np.searchsorted(codes, nxt[ok] @ radix)]
        s[top == 0, 0] = np.nonzero(top == 0)[0]  # nothing left: the move ends
        succ[d] = s

    # value[k]: mean (k = 0) and worst case (k = 1); after[d, m]: the best of
    # them reachable by m more moves of die d.
    value = (np.full(n + 1, np.inf), np.full(n + 1, np.inf))
    after = {(d, m): (np.full(n + 1, np.inf), np.full(n + 1, np.inf)) for d in points for m in (1, 2, 3)}
    pips = pos @ points
    for pip in range(0, 91):
        idx = np.nonzero(pips == pip)[0]
        if pip == 0:
            for t in [value] + list(after.values()):
                t[0][idx] = t[1][idx] = 0
            continue
        mean, worst = np.zeros(len(idx)), np.zeros(len(idx))
        for a in points:
            for b in range(a, 7):
                if a == b:
                    m, w = (t[succ[a][idx]].min(axis=1) for t in after[a, 3])
                else:
                    m1, w1 = (t[succ[a][idx]].min(axis=1) for t in after[b, 1])
                    m2, w2 = (t[succ[b][idx]].min(axis=1) for t in after[a, 1])
                    m, w = np.minimum(m1, m2), np.minimum(w1, w2)
                mean += (1 if a == b else 2) * m
                worst = np.maximum(worst, w)
        value[0][idx] = 1 + mean / 36
        value[1][idx] = 1 + worst
        for d in points:
            prev = value
            for m in (1, 2, 3):
                for k in range(2):
                    after[d, m][k][idx] = prev[k][succ[d][idx]].min(axis=1)
                prev = after[d, m]
    return pos, value[0][:n], value[1][:n]


@pytest.fixture(scope="module")
def db():
    d = rc.BearoffDB()
    d.generate()
    return d


@pytest.fixture(scope="module")
def db_file(db, tmp_path_factory):
    path = str(tmp_path_factory.mktemp("bearoff") / "full.db")
    assert db.save(path)
    return path


@pytest.fixture(scope="module")
def exact():
    return brute_force()


def test_mean_rolls_against_brute_force(db, exact):
    pos, mean, worst = exact
    expected = {(0, 0, 0, 1, 0, 0): 1.055556, (0, 0, 0, 0, 1, 0): 1.138889, (0, 0, 0, 0, 0, 1): 1.25,
                (0, 0, 0, 0, 0, 2): 2.109611, (15, 0, 0, 0, 0, 0): 6.979592, (0, 0, 0, 0, 0, 15): 12.266187}
    for c, value in expected.items():
        i = int(np.nonzero((pos == c).all(axis=1))[0][0])
        assert mean[i] == pytest.approx(value, abs=1e-6)
        # The tables hold 16-bit fractions: the stored means are exact to a few 1e-4.
        assert db.get_mean_rolls(bearoff_board(c)) == pytest.approx(value, abs=3e-4)
        assert db.get_mean_rolls(bearoff_board((), c), player=1) == db.get_mean_rolls(bearoff_board(c))
    engine = np.array([db.get_mean_rolls(bearoff_board(tuple(int(v) for v in c))) for c in pos])
    assert np.abs(engine - mean).max() < 3e-4
    assert worst.max() == 30


def test_on_roll_wins_with_both_on_the_six_point(db):
    # One checker on the 6 is off in one roll unless the roll is 11, 12, 13, 14 or 23.
    p_one = 1 - 9 / 36
    sixes = bearoff_board((0, 0, 0, 0, 0, 1), (0, 0, 0, 0, 0, 1))
    assert p_one + (1 - p_one) * (1 - p_one) == 0.8125
    assert db.lookup_probs(sixes) == pytest.approx([0.8125, 0, 0, 0, 0], abs=2e-5)
    assert db.lookup_probs(sixes, post_move=True)[0] == pytest.approx(0.1875, abs=2e-5)


@pytest.mark.parametrize("board, post_move, probs", [
    (bearoff_board((1,), (1,)), False, [1, 0, 0, 0, 0]),
    (bearoff_board((1,), (1,)), True, [0, 0, 0, 0, 0]),
    (bearoff_board((), (0, 0, 5, 5, 5)), True, [1, 1, 0, 0, 0]),
    (bearoff_board((1,), (15,)), False, [1, 1, 0, 0, 0]),
    (bearoff_board((15,), (1,)), True, [0, 0, 0, 1, 0]),
])
def test_certain_outcomes(db, board, post_move, probs):
    assert db.lookup_probs(board, post_move) == pytest.approx(probs, abs=1e-6)


def test_post_move_is_the_other_side_on_roll(db, rng):
    for _ in range(200):
        counts = [[0] * 6, [0] * 6]
        for side, least in zip(counts, (0, 1)):  # the side to roll still has checkers
            for _ in range(rng.randint(least, 15)):
                side[rng.randint(0, 5)] += 1
        board = bearoff_board(*counts)
        mine, theirs = db.lookup_probs(board, True), db.lookup_probs(rc.flip_board(board), False)
        assert mine[0] == pytest.approx(1 - theirs[0], abs=1e-5)
        assert mine[1] == pytest.approx(theirs[3], abs=1e-5)
        assert mine[3] == pytest.approx(theirs[1], abs=1e-5)
        assert mine[2] == mine[4] == 0


def test_file_layout(db, db_file):
    data = open(db_file, "rb").read()
    assert len(data) == FILE_SIZE
    assert struct.unpack_from("<4s6I", data, 0) == (b"RAEB", 1, 6, 15, 32, 54264, 15504)
    dist = np.frombuffer(data, dtype="<u2", count=54264 * 32, offset=TABLES_AT).reshape(54264, 32)
    assert (dist.sum(axis=1, dtype=np.int64) == 65535).all()
    assert (dist[:, 31] == 0).all()  # nothing needs more than 30 rolls
    assert dist[0, 0] == 65535
    assert list(dist[6, :3]) == [0, 49151, 16384]  # one on the 6: 27/36 and 9/36
    means = np.frombuffer(data, dtype="<f4", count=54264, offset=MEANS_AT)
    for i in (1, 6, 38760, 54263):
        assert means[i] == np.float32(db.get_mean_rolls(bearoff_board(rc.BearoffDB.index_to_position(i))))
    gammon_index = np.frombuffer(data, dtype="<i4", count=54264, offset=GAMMON_INDEX_AT)
    assert (gammon_index[:38760] == -1).all()
    assert (gammon_index[38760:] == np.arange(15504)).all()
    records = np.frombuffer(data, dtype="<u2", count=15504 * 32, offset=RECORDS_AT).reshape(15504, 32)
    assert (records[:, 0] == 65535).all()
    # 15 on the 1 point: a roll bears off at least two.
    assert list(records[0, :3]) == [65535, 0, 0]


def test_save_then_load_gives_identical_lookups(db, db_file, rng):
    other = rc.BearoffDB()
    assert other.load(db_file)
    assert other.is_loaded()
    for _ in range(300):
        board = bearoff_board([rng.randint(0, 2) for _ in range(6)], [rng.randint(0, 2) for _ in range(6)])
        for post_move in (False, True):
            assert other.lookup_probs(board, post_move) == db.lookup_probs(board, post_move)
        assert other.lookup_epc(board, 1) == db.lookup_epc(board, 1)
    data = open(db_file, "rb").read()
    copy = os.path.join(os.path.dirname(db_file), "copy.db")
    assert other.save(copy)
    assert open(copy, "rb").read() == data


def test_generation_is_deterministic(db, db_file, tmp_path):
    again = rc.BearoffDB()
    again.generate()
    path = str(tmp_path / "again.db")
    assert again.save(path)
    assert open(path, "rb").read() == open(db_file, "rb").read()
    assert os.listdir(tmp_path) == ["again.db"]


def _patched(data, offset, fmt, value):
    out = bytearray(data)
    struct.pack_into(fmt, out, offset, value)
    return bytes(out)


@pytest.mark.parametrize("damage", [
    lambda d: d[:-1],
    lambda d: d[:RECORDS_AT],
    lambda d: d + b"\0",
    lambda d: b"",
    lambda d: _patched(d, 0, "<4s", b"BEAR"),
    lambda d: _patched(d, 4, "<I", 2),
    lambda d: _patched(d, 24, "<I", 15505),
    lambda d: _patched(d, 24, "<I", 100),
    lambda d: _patched(d, GAMMON_INDEX_AT + 4 * 54263, "<i", 15504),
    lambda d: _patched(d, GAMMON_INDEX_AT + 4 * 40000, "<i", -7),
    lambda d: _patched(d, TABLES_AT + 64 * 5000 + 2, "<H", 65535),
], ids=["short-by-one", "no-records", "oversized", "empty", "signature", "version", "count-up",
        "count-down", "record-past-end", "negative-record", "distribution"])
def test_bad_file_keeps_old_contents(db, db_file, tmp_path, damage):
    target = rc.BearoffDB()
    assert target.load(db_file)
    board = bearoff_board((2, 3, 1, 0, 4, 5), (0, 0, 0, 2, 2, 11))
    before = target.lookup_probs(board), target.get_mean_rolls(board, 1)
    bad = tmp_path / "bad.db"
    bad.write_bytes(damage(open(db_file, "rb").read()))
    assert target.load(str(bad)) is False
    assert target.is_loaded()
    assert (target.lookup_probs(board), target.get_mean_rolls(board, 1)) == before
    fresh = rc.BearoffDB()
    assert fresh.load(str(bad)) is False
    assert not fresh.is_loaded()


def test_missing_or_unwritable_paths(db, tmp_path):
    assert db.load(str(tmp_path / "absent.db")) is False
    assert db.load(str(tmp_path)) is False
    assert db.is_loaded()
    assert db.save(str(tmp_path / "no" / "such" / "dir.db")) is False
    assert db.save(str(tmp_path)) is False
    assert db.save("bad\0name.db") is False
    assert os.listdir(tmp_path) == []


def test_fresh_database(tmp_path):
    fresh = rc.BearoffDB()
    assert not fresh.is_loaded()
    for board in (bearoff_board(), bearoff_board((1,), (1,)), bearoff_board((0, 0, 0, 0, 0, 15), (15,))):
        assert fresh.is_bearoff(board) is False
        assert fresh.get_mean_rolls(board) == 0.0
        assert fresh.lookup_epc(board, 1) == 0.0
        assert fresh.lookup_probs(board) == [0.0] * 5
    path = tmp_path / "never.db"
    assert fresh.save(str(path)) is False
    assert not path.exists()


def test_is_bearoff(db):
    home = bearoff_board((1, 2, 0, 0, 3, 1), (4, 0, 0, 1, 0, 2))
    assert db.is_bearoff(home)
    for point, value in ((7, 1), (18, -1), (25, 1), (0, 1), (13, 1), (6, -1)):
        board = list(home)
        board[point] = value
        assert db.is_bearoff(board) is False, point
    crowded = bearoff_board((16,), (1,))
    with pytest.raises(ValueError, match="^Board holds 16 checkers of the player; a side has at most 15$"):
        db.is_bearoff(crowded)


def test_epc_and_sides(db):
    board = bearoff_board((0, 0, 2, 0, 0, 1), (3, 0, 0, 0, 1))
    assert db.lookup_epc(board, 5) == db.lookup_epc(board, 1) == db.lookup_epc(board, -1)
    assert db.lookup_epc(board, 1) != db.lookup_epc(board, 0)
    assert db.lookup_epc(board, 0) == float(np.float32(db.get_mean_rolls(board, 0)) * np.float32(8.166667))
    assert db.lookup_epc(bearoff_board((1,)), 0) == pytest.approx(49 / 6, rel=1e-7)
    # Checkers of the other sign on a side's points count as none.
    mixed = bearoff_board((0, 0, 0, 0, 0, 1))
    mixed[3], mixed[22] = -2, 4
    assert db.get_mean_rolls(mixed, 0) == db.get_mean_rolls(bearoff_board((0, 0, 0, 0, 0, 1)), 0)
    assert db.get_mean_rolls(mixed, 1) == 0.0


@pytest.mark.parametrize("board, side, count", [(bearoff_board((16,), (1,)), "player", 16),
                                               (bearoff_board((1,), (8, 8)), "opponent", 16)])
def test_lookups_refuse_more_than_fifteen(db, board, side, count):
    # Refused as a position, whichever side is looked up.
    for lookup in (lambda: db.lookup_probs(board), lambda: db.lookup_probs(board, True),
                   lambda: db.get_mean_rolls(board, 0), lambda: db.get_mean_rolls(board, 1),
                   lambda: db.lookup_epc(board, 0), lambda: db.lookup_epc(board, 1)):
        with pytest.raises(ValueError, match=f"^Board holds {count} checkers of the {side}; a side has at most 15$"):
            lookup()


@pytest.mark.parametrize("board", [[0] * 25, [0] * 27])
def test_board_length(db, board):
    for call in (db.is_bearoff, db.lookup_probs, db.lookup_epc, db.get_mean_rolls):
        with pytest.raises(RuntimeError, match="^Board must have exactly 26 elements$"):
            call(board)


def test_position_index():
    ranking = rc.BearoffDB.position_index
    assert ranking([0] * 6) == 0
    assert ranking([1, 0, 0, 0, 0, 0]) == 1
    assert ranking([0, 0, 0, 0, 0, 1]) == 6
    assert ranking([2, 0, 0, 0, 0, 0]) == 7
    assert ranking([15, 0, 0, 0, 0, 0]) == 38760
    assert ranking(checkers=[0, 0, 0, 0, 0, 15]) == 54263
    assert rc.BearoffDB.index_to_position(7) == [2, 0, 0, 0, 0, 0]
    assert rc.BearoffDB().index_to_position(index=54263) == [0, 0, 0, 0, 0, 15]
    every = set()
    for bars in itertools.combinations(range(21), 6):
        edges = (-1,) + bars
        counts = [edges[k + 1] - edges[k] - 1 for k in range(6)]
        i = ranking(counts)
        assert rc.BearoffDB.index_to_position(i) == counts
        every.add(i)
    assert every == set(range(54264))


@pytest.mark.parametrize("checkers", [[0] * 5, [0] * 7, []])
def test_position_index_length(checkers):
    with pytest.raises(RuntimeError, match="^checkers must have exactly 6 elements$"):
        rc.BearoffDB.position_index(checkers)


@pytest.mark.parametrize("checkers", [[-1, 0, 0, 0, 0, 0], [16, 0, 0, 0, 0, 0], [3, 3, 3, 3, 3, 1]])
def test_position_index_range(checkers):
    with pytest.raises(ValueError):
        rc.BearoffDB.position_index(checkers)


def test_index_to_position_range():
    for index in (54264, 2**32 - 1):
        with pytest.raises(IndexError, match="out of range"):
            rc.BearoffDB.index_to_position(index)
    for index in (-1, 2**32):
        with pytest.raises(TypeError):
            rc.BearoffDB.index_to_position(index)


def test_docstrings():
    assert rc.BearoffDB.lookup_probs.__doc__.splitlines()[-3:] == [
        "Compute exact cubeless probabilities for a bearoff position.",
        "post_move=False: player on points 1-6 rolls first (on-roll/pre-roll).",
        "post_move=True: opponent rolls first (post-move, matches NN semantics).",
    ]
    assert "Generate the database via backward induction" in rc.BearoffDB.generate.__doc__


@pytest.fixture(scope="module")
def base(tmp_path_factory):
    d = tmp_path_factory.mktemp("plan_nets")
    paths = []
    for plan in range(5):
        n_hidden, n_inputs = (80, 196) if plan == 0 else (120, 244)
        path = str(d / f"plan{plan}.w")
        assert rc.NeuralNetwork(n_hidden, n_inputs, 0.5, 20 + plan).save_weights(path)
        paths.append(path)
    return rc.GamePlanStrategy(*paths)


def test_strategy_answers_bearoffs_exactly(db, base):
    s = rc.BearoffStrategy(base, db)
    assert isinstance(s, rc.Strategy)
    board = bearoff_board((2, 0, 3, 1, 0, 2), (0, 1, 4, 0, 0, 3))
    exact = db.lookup_probs(board, post_move=True)
    result = s.evaluate_board(board, board)
    assert result["probs"] == exact
    assert result["equity"] == pytest.approx(2 * exact[0] - 1 + exact[1] - exact[3], abs=1e-12)
    assert result != base.evaluate_board(board, board)
    # A checker on the 7 point: not a bearoff, the base answers.
    outside = list(board)
    outside[7] = 1
    assert s.evaluate_board(outside, outside) == base.evaluate_board(outside, outside)


def test_strategy_over_an_empty_database_follows_its_base(base, db_file):
    empty = rc.BearoffDB()
    s = rc.BearoffStrategy(base, empty)
    board = bearoff_board((0, 3, 0, 0, 1), (5, 0, 2))
    assert s.evaluate_board(board, board) == base.evaluate_board(board, board)
    # The strategy refers to the database, so loading it later takes effect.
    assert empty.load(db_file)
    assert s.evaluate_board(board, board)["probs"] == empty.lookup_probs(board, True)


def test_strategy_keeps_its_database_alive(base):
    def make():
        d = rc.BearoffDB()
        d.generate()
        return rc.BearoffStrategy(base, d)

    s = make()
    gc.collect()
    board = bearoff_board((1,), (0, 0, 0, 0, 0, 1))
    assert s.evaluate_board(board, board)["probs"] == pytest.approx([0.25, 0, 0, 0, 0], abs=2e-5)
    # Nested wrappers are strategies like any other.
    outer = rc.BearoffStrategy(s, rc.BearoffDB())
    assert outer.evaluate_board(board, board) == s.evaluate_board(board, board)


def test_strategy_refusals(db, base, tmp_path):
    for args in ((None, db), (base, None), (None, None)):
        with pytest.raises(TypeError, match="not None"):
            rc.BearoffStrategy(*args)
    net = str(tmp_path / "n.w")
    assert rc.NeuralNetwork(8, 196, 0.5, 1).save_weights(net)
    for wrong in (rc.PubEval(), rc.NNStrategy(net, 8, 196), db):
        with pytest.raises(TypeError):
            rc.BearoffStrategy(wrong, db)
    with pytest.raises(TypeError):
        rc.BearoffStrategy(base, base)


def test_wrapper_nesting_is_bounded(db, base):
    # Evaluation and destruction recurse through the wrappers: past the bound
    # the wrapper is refused, and the deepest chain allowed still answers.
    board = bearoff_board((0, 3, 0, 0, 1), (5, 0, 2))
    outer = base
    for _ in range(100):
        outer = rc.BearoffStrategy(outer, db)
    with pytest.raises(ValueError, match="nest at most 100 deep"):
        rc.BearoffStrategy(outer, db)
    assert outer.evaluate_board(board, board)["probs"] == db.lookup_probs(board, True)
    del outer
    gc.collect()


def test_huge_counts_never_rank_past_the_tables():
    db = rc.BearoffDB()
    db.generate()
    b = [0] * 26
    b[1] = b[2] = 2**31 - 1
    b[3] = 2
    # The count is summed wide: 2**32 checkers, not a wrapped-around small number.
    for call in (lambda: db.is_bearoff(b), lambda: db.get_mean_rolls(b, 0), lambda: db.lookup_probs(b),
                 lambda: db.lookup_epc(b, 0)):
        with pytest.raises(ValueError, match="^Board holds 4294967296 checkers of the player;"):
            call()
    flipped = [0] + [-v for v in reversed(b[1:25])] + [0]
    with pytest.raises(ValueError, match="^Board holds 4294967296 checkers of the opponent;"):
        db.get_mean_rolls(flipped, 1)



def test_inner_strategy_keeps_its_database_when_only_the_outer_is_held(base):
    inner_db = rc.BearoffDB()
    inner_db.generate()
    inner = rc.BearoffStrategy(base, inner_db)
    outer = rc.BearoffStrategy(inner, rc.BearoffDB())  # empty: the inner one answers
    board = bearoff_board((2, 1), (0, 0, 3))
    want = inner_db.lookup_probs(board, True)
    del inner, inner_db
    gc.collect()
    assert outer.evaluate_board(board, board)["probs"] == want


def test_generate_installs_whole_tables_while_others_look_up(db):
    import threading
    target = rc.BearoffDB()
    board = bearoff_board((1,), (0, 0, 0, 0, 0, 1))
    final = db.lookup_probs(board, False)
    seen, stop = set(), threading.Event()

    def reader():
        while not stop.is_set():
            seen.add(tuple(target.lookup_probs(board, False)))

    t = threading.Thread(target=reader)
    t.start()
    for _ in range(3):
        target.generate()
    stop.set()
    t.join()
    assert seen <= {(0.0,) * 5, tuple(final)}
