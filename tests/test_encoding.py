import random
import re
import threading

import numpy as np
import pytest

import ravek_core as rc
from conftest import START, board_from, random_board

f32 = np.float32


def units(n):
    """The four units of a point's count, worked from their definition."""
    n = min(max(n, 0), 15)
    return [f32(n >= 1), f32(n >= 2), f32(n >= 3), f32((n - 3) / 2 if n >= 4 else 0)]


def expected_point_units(b, opponent_base, size):
    out = np.zeros(size, dtype=np.float32)
    for p in range(1, 25):
        out[4 * (p - 1):4 * p] = units(b[p])
        out[opponent_base + 4 * (p - 1):opponent_base + 4 * p] = units(-b[p])
    return out


# The starting position's feature inputs (offsets 100..121), the same for both sides.
START_FEATURES = [1 / 36, 2.0, 0, 0, 0.25, 1.0, 1.0, 10 / 167, 1.19, 0, 0, 0, 14 / 36, 196 / 1296, 2234 / 3600,
                  0.105, 0, 0.76, 0.16363639, 0, 0.25, 25 / 36]


def test_starting_position_encodings():
    ext = rc.compute_extended_contact_inputs(START)
    tes = rc.compute_tesauro_inputs(START)
    assert ext.dtype == tes.dtype == np.float32 and ext.shape == (244,) and tes.shape == (196,)

    expected = expected_point_units(START, 98, 196)
    assert np.array_equal(tes, expected)  # bars and borne-off fractions are 0
    # 5 checkers on the 6 point: all three units and (5 - 3) / 2.
    assert list(tes[20:24]) == [1, 1, 1, 1.0] and list(tes[98:102]) == [1, 1, 0, 0]

    block = expected_point_units(START, 122, 244)
    for base in (0, 122):
        assert np.array_equal(ext[base:base + 96], block[base:base + 96])
        assert list(ext[base + 96:base + 100]) == [0, 0, 0, 0]  # bar, OFF1..3
        assert ext[base + 100:base + 122] == pytest.approx(START_FEATURES, rel=1e-6)


def test_fifteen_on_a_point_encode_to_the_top_of_the_scale():
    b = board_from({6: 15}, {19: 15})
    for enc, opp in ((rc.compute_tesauro_inputs(b), 98), (rc.compute_extended_contact_inputs(b), 122)):
        assert list(enc[20:24]) == [1, 1, 1, 6.0]
        assert list(enc[opp + 72:opp + 76]) == [1, 1, 1, 6.0]


def off_units(o):
    return [f32(o * f32(0.2)) if o <= 4 else f32(1),
            f32(0) if o <= 5 else f32((o - 5) * f32(0.2)) if o <= 9 else f32(1),
            f32(0) if o <= 10 else f32((o - 10) * f32(0.2))]


@pytest.mark.parametrize("off", range(16))
def test_borne_off_units(off):
    # The player keeps 15 - off checkers on its 1 point, the opponent as many
    # on its own 1 point; the player's side in both blocks by flipping.
    b = board_from({1: 15 - off}, {24: 15 - off}) if off < 15 else board_from({}, {24: 3})
    ext = rc.compute_extended_contact_inputs(b)
    assert list(ext[97:100]) == off_units(off)
    assert list(rc.compute_extended_contact_inputs(rc.flip_board(b))[219:222]) == off_units(off)
    assert rc.compute_tesauro_inputs(b)[97] == f32(off) * f32(1 / 15)
    table = {4: [0.8, 0, 0], 5: [1, 0, 0], 7: [1, 0.4, 0], 10: [1, 1, 0], 12: [1, 1, 0.4], 15: [1, 1, 1]}
    if off in table:
        assert list(ext[97:100]) == pytest.approx(table[off], abs=1e-7)


@pytest.mark.parametrize("board, message", [
    (board_from({1: 18}, {24: 15}), "Board holds 18 checkers of the player; a side has at most 15"),
    (board_from({}, {24: 15}, player_bar=-5),
     "Board holds -5 checkers on the player's bar (entry 25); a count cannot be negative"),
])
def test_impossible_counts_are_refused_by_every_encoder(board, message):
    # Borne-off counts outside 0..15 would follow from these.
    for encode in (rc.compute_extended_contact_inputs, rc.compute_tesauro_inputs):
        with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
            encode(board)
    batch = np.array([START, START, board])
    for n_inputs in (196, 244):
        with pytest.raises(ValueError, match="^" + re.escape(message + " (boards[2])") + "$"):
            rc.encode_boards_batch(batch, n_inputs)


def test_bars_and_forward_anchor():
    # Player: 2 on the bar, an anchor on its 20 point; opponent: 3 on its bar,
    # no point held in its outer half (13..24 of its own numbering).
    b = board_from({20: 2, 6: 5, 8: 3}, {1: 1, 19: 5, 21: 1}, player_bar=2, opponent_bar=3)
    ext, tes = rc.compute_extended_contact_inputs(b), rc.compute_tesauro_inputs(b)
    assert (ext[96], ext[218]) == (1.0, 1.5) and (tes[96], tes[194]) == (1.0, 1.5)
    assert ext[101] == f32(5) * f32(1 / 6)  # 25 - 20
    assert ext[223] == 2.0  # no forward anchor


def flip_permutation(opponent_base, n_units=96):
    """Index map: input i of flip(b) equals input perm[i] of b (point units and bar)."""
    perm = {}
    for p in range(1, 25):
        for u in range(4):
            mine, theirs = 4 * (p - 1) + u, opponent_base + 4 * (24 - p) + u
            perm[mine], perm[theirs] = theirs, mine
    return perm


@pytest.fixture(scope="module")
def corpus():
    r = random.Random(99)
    return np.array([random_board(r) for _ in range(3000)], dtype=np.int32)


def test_flip_swaps_the_sides(corpus):
    # The encodings describe both sides the same way, so flipping a board swaps
    # the two halves (point units mirrored, bars and borne-off, features).
    swap_ext = list(range(122, 244)) + list(range(122))
    for i, j in flip_permutation(122).items():
        swap_ext[i] = j
    swap_tes = list(range(98, 196)) + list(range(98))
    for i, j in flip_permutation(98).items():
        swap_tes[i] = j
    for row in corpus[:500]:
        b = list(row)
        fb = rc.flip_board(b)
        assert np.array_equal(rc.compute_extended_contact_inputs(fb), rc.compute_extended_contact_inputs(b)[swap_ext])
        assert np.array_equal(rc.compute_tesauro_inputs(fb), rc.compute_tesauro_inputs(b)[swap_tes])


def test_batch_agrees_with_single_boards(corpus):
    ext = rc.encode_boards_batch(corpus)
    tes = rc.encode_boards_batch(corpus, 196)
    assert ext.dtype == np.float32 and ext.shape == (len(corpus), 244) and ext.flags.c_contiguous
    assert tes.shape == (len(corpus), 196)
    assert np.array_equal(ext, np.array([rc.compute_extended_contact_inputs(list(b)) for b in corpus]))
    assert np.array_equal(tes, np.array([rc.compute_tesauro_inputs(list(b)) for b in corpus]))
    # Any other width is a prefix of the extended encoding.
    assert np.array_equal(rc.encode_boards_batch(boards=corpus, n_inputs=195), ext[:, :195])
    assert np.array_equal(rc.encode_boards_batch(corpus, 100), ext[:, :100])
    assert rc.encode_boards_batch(corpus, 0).shape == (len(corpus), 0)
    assert rc.encode_boards_batch(np.zeros((0, 26), dtype=np.int32), 196).shape == (0, 196)


def test_batch_layouts_and_integer_dtypes(corpus):
    rows = corpus[:64]
    cases = [(np.asfortranarray(rows), rows), (corpus[:128:2], corpus[:128:2].copy()),
             (corpus[63::-1], corpus[63::-1].copy()), (rows.tolist(), rows), (rows.astype(np.int64), rows),
             (rows.astype(np.uint8) if rows.min() >= 0 else rows.astype(np.int8), rows)]
    for given, same in cases:
        assert np.array_equal(rc.encode_boards_batch(given), rc.encode_boards_batch(same))
        assert np.array_equal(rc.classify_game_plans_batch(given), rc.classify_game_plans_batch(same))


BATCH_FUNCTIONS = [rc.encode_boards_batch, rc.classify_game_plans_batch, rc.classify_game_plan_pairs_batch]
SHAPE = "boards must be shape [N, 26]"


@pytest.mark.parametrize("fn", BATCH_FUNCTIONS)
def test_batch_shape_errors(fn):
    start = np.array(START)
    for bad in (start, np.array([START[:25]]), start.reshape(1, 26, 1), np.zeros((3, 25)), np.zeros(26)):
        with pytest.raises(RuntimeError, match=SHAPE.replace("[", r"\[").replace("]", r"\]")):
            fn(bad)


@pytest.mark.parametrize("fn", BATCH_FUNCTIONS)
def test_batch_dtype_errors(fn):
    # A cast to int32 would change these values (0.9 -> 0, 2**32 -> 0): refused.
    for bad in (np.full((2, 26), 0.9), np.array([START], dtype=np.complex64), np.full((1, 26), np.nan),
                np.full((1, 26), 2.0**31),
                [START[:25] + [0.5]], np.array([START], dtype=np.int64) + 2**32, np.full((1, 26), 2**40, dtype=np.uint64),
                None, [START, START[:25]], np.array([START], dtype=object), "boards"):
        with pytest.raises(TypeError):
            fn(bad)
    # Whole-valued floats convert without loss and give the int32 answer.
    as_float = fn(np.array([START, START], dtype=np.float64))
    as_int = fn(np.array([START, START], dtype=np.int32))
    for got, want in zip(*(r if isinstance(r, tuple) else (r,) for r in (as_float, as_int))):
        np.testing.assert_array_equal(got, want)
    # Nothing to lose in an empty array, whatever its dtype.
    empty = fn(np.zeros((0, 26)))
    assert all(a.shape[0] == 0 for a in (empty if isinstance(empty, tuple) else (empty,)))


def test_encode_width_errors():
    boards = np.array([START], dtype=np.int32)
    with pytest.raises(ValueError):
        rc.encode_boards_batch(boards, -1)
    with pytest.raises(ValueError, match="244"):
        rc.encode_boards_batch(boards, 245)
    with pytest.raises(TypeError):
        rc.encode_boards_batch(boards, 196.0)


def test_single_board_errors():
    for fn in (rc.compute_tesauro_inputs, rc.compute_extended_contact_inputs, rc.classify_game_plan):
        with pytest.raises(RuntimeError, match="Board must have exactly 26 elements"):
            fn(START[:25])
        with pytest.raises(TypeError):
            fn(START[:25] + [0.0])
        with pytest.raises(TypeError):
            fn(board=START)


def test_batch_encoding_from_several_threads(corpus):
    want = rc.encode_boards_batch(corpus)
    results = [None] * 4

    def work(i):
        results[i] = rc.encode_boards_batch(corpus)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(r, want) for r in results)
