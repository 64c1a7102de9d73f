"""Move generation against an independent brute-force player of the rules."""
import re

import pytest

import ravek_core as rc
from conftest import START, board_from, random_board


def _single_die(b, d):
    """Every board after moving one checker by d (rules of the game, written plainly)."""
    out = []

    def land(nb, to):
        if nb[to] == -1:
            nb[to] = 0
            nb[0] += 1
        nb[to] += 1

    if b[25] > 0:
        to = 25 - d
        if b[to] >= -1:
            nb = list(b)
            nb[25] -= 1
            land(nb, to)
            out.append(nb)
        return out
    all_home = all(b[p] <= 0 for p in range(7, 25))
    for p in range(1, 25):
        if b[p] <= 0:
            continue
        to = p - d
        if to >= 1:
            if b[to] >= -1:
                nb = list(b)
                nb[p] -= 1
                land(nb, to)
                out.append(nb)
        elif all_home and (to == 0 or all(b[q] <= 0 for q in range(p + 1, 7))):
            nb = list(b)
            nb[p] -= 1
            out.append(nb)
    return out


def _plays(b, dice):
    """(dice used, final board) for every maximal line of play."""
    if not any(b[p] > 0 for p in range(1, 26)):
        return [(len(dice), b)]  # all borne off: the move is complete
    if not dice:
        return [(0, b)]
    results = []
    for nb in _single_die(b, dice[0]):
        results += [(used + 1, fb) for used, fb in _plays(nb, dice[1:])]
    return results or [(0, b)]


def reference_moves(b, d1, d2):
    orders = [[d1] * 4] if d1 == d2 else [[d1, d2], [d2, d1]]
    lines = [line for dice in orders for line in _plays(b, dice)]
    best = max(used for used, _ in lines)
    if best == 0:
        return [tuple(b)]
    if d1 != d2 and best == 1:
        # Only one die can be played: the larger one when it can.
        big = _single_die(b, max(d1, d2))
        finals = big if big else _single_die(b, min(d1, d2))
    else:
        finals = [fb for used, fb in lines if used == best]
    return sorted({tuple(f) for f in finals})


ROLLS = [(a, b) for a in range(1, 7) for b in range(1, a + 1)]


def test_starting_position_counts():
    expected = {(1, 1): 42, (2, 2): 75, (3, 3): 73, (4, 4): 52, (5, 5): 4, (6, 6): 11,
                (2, 1): 15, (3, 1): 16, (4, 1): 14, (5, 1): 8, (6, 1): 10, (3, 2): 17,
                (4, 2): 18, (5, 2): 8, (6, 2): 14, (4, 3): 17, (5, 3): 9, (6, 3): 14,
                (5, 4): 9, (6, 4): 14, (6, 5): 7}
    assert {roll: len(rc.possible_moves(START, *roll)) for roll in ROLLS} == expected


def test_canonical_order_of_3_1():
    moves = rc.possible_moves(START, 3, 1)
    first = list(START)
    first[24] -= 2
    first[23] += 1
    first[21] += 1
    last = list(START)
    last[6] -= 1
    last[2] += 1
    assert moves[0] == first and moves[-1] == last
    assert moves == sorted(moves)


def test_matches_brute_force_on_random_positions(rng):
    for _ in range(40):
        b = random_board(rng)
        for d1, d2 in ROLLS:
            got = rc.possible_moves(b, d1, d2)
            assert [tuple(m) for m in got] == reference_moves(b, d1, d2), (b, d1, d2)
            assert rc.possible_moves(b, d2, d1) == got


def test_bearoff_positions_match_brute_force(rng):
    for _ in range(150):
        b = [0] * 26
        for _ in range(rng.randint(1, 15)):
            b[rng.randint(1, 6)] += 1
        for _ in range(rng.randint(1, 15)):
            b[rng.randint(19, 24)] -= 1
        for d1, d2 in ROLLS:
            assert [tuple(m) for m in rc.possible_moves(b, d1, d2)] == reference_moves(b, d1, d2)


@pytest.mark.parametrize(
    "board, dice, expected",
    [
        # No checker in play: the unchanged board.
        (board_from(opponent={20: 15}), (6, 6), [board_from(opponent={20: 15})]),
        # On the bar against a closed board.
        (board_from(player={6: 14}, player_bar=1, opponent={p: 2 for p in range(19, 25)}),
         (3, 5), [board_from(player={6: 14}, player_bar=1, opponent={p: 2 for p in range(19, 25)})]),
        # Two on the bar, only the 3 enters (the 5 lands on a made point): one entered.
        (board_from(player={6: 13}, player_bar=2, opponent={20: 2}),
         (5, 3), [board_from(player={6: 13, 22: 1}, player_bar=1, opponent={20: 2})]),
        # Bearing off both checkers with 6-5.
        (board_from(player={2: 1, 3: 1}, opponent={24: 15}), (6, 5), [board_from(opponent={24: 15})]),
        # Last checker off with the first die: the move ends.
        (board_from(player={1: 1}, opponent={24: 15}), (3, 3), [board_from(opponent={24: 15})]),
        # Hit and continue with the same checker: point empty, opponent on the bar.
        (board_from(player={24: 1}, opponent={22: 1, 1: 14}), (2, 6),
         None),
    ],
)
def test_edge_positions(board, dice, expected):
    moves = rc.possible_moves(board, *dice)
    if expected is not None:
        assert moves == expected
    else:
        hit_and_run = board_from(player={16: 1}, opponent={1: 14}, opponent_bar=1)
        assert hit_and_run in moves


def test_two_on_the_bar_both_enter():
    b = board_from(player={6: 13}, player_bar=2, opponent={1: 15})
    for m in rc.possible_moves(b, 4, 2):
        assert m[25] == 0 and m[21] == 1 and m[23] == 1


def test_only_larger_die_when_one_can_be_played():
    # 13-7-3 and 13-9-3 both end on a made point and nothing else moves: either
    # die alone could be played, and the 6 must be.
    b = board_from(player={13: 1, 1: 14}, opponent={3: 2, 24: 13})
    assert rc.possible_moves(b, 6, 4) == [board_from(player={7: 1, 1: 14}, opponent={3: 2, 24: 13})]


def test_single_die_moves():
    b = board_from(player={4: 1, 5: 1}, opponent={24: 15})
    six = rc.possible_single_die_moves(b, 6)
    assert [(m["from"], m["to"]) for m in six] == [(5, 0)]
    assert rc.possible_single_die_moves(board_from(player={4: 1}, opponent={24: 15}), 6)[0]["from"] == 4
    three = rc.possible_single_die_moves(b, 3)
    assert [(m["from"], m["to"]) for m in three] == [(4, 1), (5, 2)]
    assert list(three[0]) == ["from", "to", "board"]

    bar = board_from(player={6: 14}, player_bar=1, opponent={22: 1, 1: 14})
    (entry,) = rc.possible_single_die_moves(bar, 3)
    assert (entry["from"], entry["to"]) == (25, 22) and entry["board"][0] == 1
    closed = board_from(player={6: 14}, player_bar=1, opponent={p: 2 for p in range(19, 25)})
    assert rc.possible_single_die_moves(board=closed, die=4) == []


@pytest.mark.parametrize("dice", [(0, 3), (3, 7), (-1, -1)])
def test_dice_out_of_range(dice):
    with pytest.raises(ValueError):
        rc.possible_moves(START, *dice)
    with pytest.raises(ValueError):
        rc.possible_single_die_moves(START, dice[0] if not 1 <= dice[0] <= 6 else dice[1])


def test_malformed_boards_are_refused(rng):
    # Random counts, refused exactly when a side would hold more than 15
    # checkers or a bar a negative count; the others get an answer.
    refused = 0
    for _ in range(300):
        b = [rng.randint(-1, 1) for _ in range(26)]
        b[0], b[25] = rng.randint(-1, 3), rng.randint(-1, 3)
        b[rng.randint(1, 24)] = rng.randint(-12, 12)
        player = b[25] + sum(v for v in b[1:25] if v > 0)
        opponent = b[0] - sum(v for v in b[1:25] if v < 0)
        if b[25] < 0 or b[0] < 0 or player > 15 or opponent > 15:
            refused += 1
            for call in (lambda: rc.possible_moves(b, 6, 5), lambda: rc.possible_single_die_moves(b, 2),
                         lambda: rc.check_game_over(b), lambda: rc.pip_counts(b), lambda: rc.is_crashed(b)):
                with pytest.raises(ValueError, match="^Board holds -?[0-9]+ checkers "):
                    call()
        else:
            assert len(rc.possible_moves(b, 2, 2)) >= 1
            rc.check_game_over(b)
    assert 0 < refused < 300


@pytest.mark.parametrize("entry, count, message", [
    (6, 2**31 - 1, "2147483657 checkers of the player"),
    (20, -2**31, "2147483663 checkers of the opponent"),
    (0, 1_000_001, "1000016 checkers of the opponent"),
    (25, 1_000_001, "1000016 checkers of the player"),
    (13, -1_000_001, "1000016 checkers of the opponent"),
    (25, -1, "-1 checkers on the player's bar (entry 25)"),
])
def test_counts_beyond_fifteen_are_refused(entry, count, message):
    # Counted wide, so no sum wraps around to a small number.
    b = list(START)
    b[entry] = count
    with pytest.raises(ValueError, match="^Board holds " + re.escape(message)):
        rc.possible_moves(b, 2, 1)
    with pytest.raises(ValueError, match="^Board holds " + re.escape(message)):
        rc.possible_single_die_moves(b, 2)


def test_crowded_bar_moves_by_the_rules():
    # 14 opposing checkers on the bar and a blot to hit onto it; the mover has
    # all 15 on its six-point.
    b = board_from({6: 15}, {5: 1}, opponent_bar=14)
    for d1, d2 in ROLLS:
        assert [tuple(m) for m in rc.possible_moves(b, d1, d2)] == reference_moves(b, d1, d2), (d1, d2)
