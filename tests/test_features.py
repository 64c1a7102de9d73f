import re

import numpy as np
import pytest

import ravek_core as rc
from conftest import START, board_from, random_board

F32 = lambda x: float(np.float32(x))  # noqa: E731
THIRTYSIXTH = np.float32(1) / np.float32(36)


@pytest.mark.parametrize(
    "name, value",
    [
        ("prob_no_enter_from_bar", (F32(THIRTYSIXTH), F32(THIRTYSIXTH))),
        ("forward_anchor_points", (12, 12)),
        ("hitting_shots", 0),
        ("double_hitting_shots", 0),
        ("back_escapes", 9),
        ("max_point", 24),
        ("max_anchor_point", 24),
        ("break_contact", 10),
        ("free_pip", 119),
        ("timing_feature", 76),
        ("backbone_feature", F32(0.16363639)),
        ("backg_feature", 0.0),
        ("backg1_feature", 0.25),
        ("enter_loss", 0),
        ("containment_feature", F32(0.3888889)),
        ("acontainment_feature", 0.0),
        ("mobility_feature", 2234),
        ("moment2_feature", 42),
        ("back_rescue_escapes", 25),
        ("compute_piploss", 0),
    ],
)
def test_starting_position_features(name, value):
    assert getattr(rc, name)(START) == value


# Rolls (of 36) that hit a lone blot k pips away on an otherwise empty board.
SINGLE_SHOTS = {1: 11, 2: 12, 3: 14, 4: 15, 5: 15, 6: 17, 7: 6, 8: 6, 9: 5, 10: 3, 11: 2, 12: 3,
                13: 0, 14: 0, 15: 1, 16: 1, 17: 0, 18: 1, 19: 0, 20: 1, 21: 0, 22: 0, 23: 0}


@pytest.mark.parametrize("distance", sorted(SINGLE_SHOTS))
def test_single_shot_counts(distance):
    b = board_from(player={1 + distance: 1}, opponent={1: 1})
    assert rc.hitting_shots(b) == SINGLE_SHOTS[distance]


def test_blocked_points_cut_indirect_shots():
    # 8 pips away: 6-2, 5-3, 4-4 and 2-2; holding the points 3 and 5 pips from
    # the blot takes 5-3 away only.
    b = board_from(player={9: 1}, opponent={1: 1, 4: 2, 6: 2})
    assert rc.hitting_shots(b) == 4
    # Holding 7 as well leaves the 2-2 no path and 6-2 only the route over 3.
    b[7] = -2
    assert rc.hitting_shots(b) == 3
    # A bar checker is not a hitter here.
    assert rc.hitting_shots(board_from(player_bar=1, opponent={22: 1})) == 0


def brute_hitting_shots(b):
    """Rolls with which one checker on the points lands on an opponent blot,
    walking die by die over open points."""
    blot = lambda p: p >= 1 and b[p] == -1  # noqa: E731
    open_ = lambda p: p >= 1 and b[p] >= -1  # noqa: E731
    count = 0
    for d1 in range(1, 7):
        for d2 in range(1, 7):
            steps_orders = [[d1] * 4] if d1 == d2 else [[d1, d2], [d2, d1]]
            hit = False
            for h in range(1, 25):
                if b[h] <= 0:
                    continue
                for steps in steps_orders:
                    pos = h
                    for s in steps:
                        pos -= s
                        if blot(pos):
                            hit = True
                        if not open_(pos):
                            break
            count += hit
    return count


def test_hitting_shots_against_a_die_by_die_walk(rng):
    for _ in range(300):
        b = random_board(rng)
        assert rc.hitting_shots(b) == brute_hitting_shots(b)


@pytest.mark.parametrize(
    "board, shots",
    [
        # Blots 5 and 10, single hitters on 12 and 14: only 5-2 and 5-4 hit both
        # (one checker hits 10, then goes on to 5).
        (board_from(player={12: 1, 14: 1}, opponent={5: 1, 10: 1}), 4),
        # Blots 5 and 8, hitters on 9 and 11: 4-3 and 6-1 (two checkers), 3-1 and
        # 1-1 (the checker from 9 hits 8 then 5), 3-3 (from 11 over 8 to 5).
        (board_from(player={9: 1, 11: 1}, opponent={5: 1, 8: 1}), 8),
        # The same with two checkers on 9: 4-1 now hits with both of them.
        (board_from(player={9: 2, 11: 1}, opponent={5: 1, 8: 1}), 10),
        # A bar checker hits too: blots 20 and 22, one on the bar, one on 24:
        # 4-3, 5-2, 3-2, 2-2 and 1-1.
        (board_from(player={24: 1}, player_bar=1, opponent={20: 1, 22: 1}), 8),
        # A single blot can't be hit twice.
        (board_from(player={9: 3}, opponent={5: 1}), 0),
    ],
)
def test_double_hitting_shots(board, shots):
    assert rc.double_hitting_shots(board) == shots


@pytest.mark.parametrize(
    "board, loss",
    [
        # One blot on 10, a hitter 5 pips away: 15 rolls, each costs 10 pips.
        (board_from(player={15: 1}, opponent={10: 1, 20: 2}), 150),
        # Two on the bar: only entering hits count (every 3 hits 22).
        (board_from(player={24: 1}, player_bar=2, opponent={22: 1}), 11 * 22),
        # One on the bar: the bar checker hits 22 with 3, 2-1 and 1-1; the checker
        # on 24 hits with a 2 when the other die enters.
        (board_from(player={24: 1}, player_bar=1, opponent={22: 1}), 21 * 22),
        # ... and not with 6-2 when the opponent holds the six-point entry.
        (board_from(player={24: 1}, player_bar=1, opponent={22: 1, 19: 2}), 19 * 22),
        # A home point of exactly two checkers never breaks to hit.
        (board_from(player={6: 2}, opponent={4: 1}), 0),
        (board_from(player={6: 3}, opponent={4: 1}), 12 * 4),
        # Blots on 1 and 2 count only when the player occupies three home points.
        (board_from(player={5: 1, 6: 2}, opponent={2: 1}), 0),
        (board_from(player={4: 2, 5: 1, 6: 2}, opponent={2: 1}), 14 * 2),
        # No opponent checker left.
        (board_from(player={6: 3}), 0),
    ],
)
def test_compute_piploss(board, loss):
    assert rc.compute_piploss(board) == loss


@pytest.mark.parametrize(
    "board, loss",
    [
        # Every entry point held: 4*(1+...+6) + sum of 2*(i+j) over i < j.
        (board_from(player_bar=1, opponent={p: 2 for p in range(19, 25)}), 294),
        (board_from(player_bar=2, opponent={p: 2 for p in range(19, 25)}), 294),
        # Only the six-point entry held: 6-6 costs 24 pips; with two on the bar
        # every x-6 also leaves one checker out (6 pips, both orders).
        (board_from(player_bar=1, opponent={19: 2}), 24),
        (board_from(player_bar=2, opponent={19: 2}), 24 + 5 * 12),
        (board_from(opponent={p: 2 for p in range(19, 25)}), 0),
    ],
)
def test_enter_loss(board, loss):
    assert rc.enter_loss(board) == loss


def test_escape_tables_through_the_features():
    # Opponent's rearmost checker on 12 with the player holding 13 and 14.
    assert rc.back_rescue_escapes(board_from(player={13: 2, 14: 2}, opponent={12: 1})) == 32
    # No blockade ahead of it: the escape table's empty mask, 0 by definition.
    assert rc.back_rescue_escapes(board_from(player={1: 2}, opponent={12: 1})) == 0
    # A full prime in front of a checker contains it completely.
    prime = board_from(player={p: 2 for p in range(6, 12)}, opponent={5: 1})
    assert rc.containment_feature(prime) == 1.0
    assert rc.acontainment_feature(prime) == 1.0
    # The same prime behind the opponent's rearmost checker does not count.
    assert rc.acontainment_feature(board_from(player={p: 2 for p in range(6, 12)}, opponent={12: 1})) == 0.0
    # A lone checker on 7: 36 escapes, weight 1; one held point in front: 35.
    assert rc.mobility_feature(board_from(player={7: 1})) == 36
    assert rc.mobility_feature(board_from(player={7: 1}, opponent={6: 2})) == 35


def test_board_without_opponent_checkers():
    for b in (board_from(player={13: 5, 8: 3, 6: 5, 24: 2}), board_from(player={10: 3, 3: 4}, opponent_bar=2)):
        assert rc.break_contact(b) == 0
        assert rc.free_pip(b) == 0
        assert rc.back_rescue_escapes(b) == 36
        assert rc.acontainment_feature(b) == rc.containment_feature(b)


def test_feature_edge_cases():
    assert rc.back_escapes(board_from(player={13: 14}, player_bar=1, opponent={3: 2})) == 36
    assert rc.moment2_feature(board_from(player_bar=3)) == 0
    # Positions 23 and 0: mean 12, one checker above it, 11 squared.
    assert rc.moment2_feature(board_from(player={24: 1, 1: 1})) == 121
    assert rc.backg_feature(board_from(player={20: 2, 22: 2})) == 0.25
    assert rc.backg1_feature(board_from(player={20: 2}, player_bar=1)) == F32(3 * 0.125)
    assert rc.backg1_feature(board_from(player={20: 2, 22: 2})) == 0.0
    assert rc.max_point(board_from(player={9: 1, 7: 2})) == 9
    assert rc.max_anchor_point(board_from(player={9: 1, 7: 2})) == 7
    assert rc.forward_anchor_points(board_from(player={1: 2})) == (0, 0)
    assert rc.prob_no_enter_from_bar(board_from(player={1: 2, 2: 2}, opponent={20: 2, 21: 2, 22: 2})) == (
        F32(np.float32(9) * THIRTYSIXTH), F32(np.float32(4) * THIRTYSIXTH))
    # Blot on 24 (e = 1) and 2 checkers on 12: t = 23 + 2*11, n = 3; the empty
    # six-point takes 2*5 back, after which fewer than 2 are left to fill the others.
    assert rc.timing_feature(board_from(player={24: 1, 12: 2})) == 35


def test_flip_swaps_the_two_sided_features(rng):
    for _ in range(200):
        b = random_board(rng)
        f = rc.flip_board(b)
        assert rc.prob_no_enter_from_bar(f) == rc.prob_no_enter_from_bar(b)[::-1]
        assert rc.forward_anchor_points(f) == rc.forward_anchor_points(b)[::-1]
        assert rc.timing_feature(b) >= 0
        assert 0 <= rc.hitting_shots(b) <= 36 and 0 <= rc.double_hitting_shots(b) <= 36
        assert 0 <= rc.back_escapes(b) <= 36 and 0 <= rc.back_rescue_escapes(b) <= 36
        assert 0.0 <= rc.containment_feature(b) <= 1.0 and 0.0 <= rc.acontainment_feature(b) <= 1.0


FEATURES = ["hitting_shots", "double_hitting_shots", "back_escapes", "max_point", "max_anchor_point",
            "prob_no_enter_from_bar", "forward_anchor_points", "break_contact", "free_pip", "compute_piploss",
            "timing_feature", "backbone_feature", "backg_feature", "backg1_feature", "enter_loss",
            "containment_feature", "acontainment_feature", "mobility_feature", "moment2_feature",
            "back_rescue_escapes"]


@pytest.mark.parametrize("board, message", [
    ([2**31 - 1] * 26, "Board holds 53687091175 checkers of the player; a side has at most 15"),
    ([-(2**31)] * 26, "Board holds -2147483648 checkers on the player's bar (entry 25); a count cannot be negative"),
    (board_from(player={6: 40, 13: 30}, opponent={19: 40}, opponent_bar=-7),
     "Board holds -7 checkers on the opponent's bar (entry 0); a count cannot be negative"),
    (board_from(player={6: 15}, opponent={19: 14}, opponent_bar=2),
     "Board holds 16 checkers of the opponent; a side has at most 15"),
])
def test_impossible_counts_are_refused_by_every_feature(board, message):
    for name in FEATURES:
        with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
            getattr(rc, name)(board)


def test_feature_signatures():
    assert rc.init_escape_tables() is None
    assert rc.init_escape_tables() is None
    assert rc.init_escape_tables.__doc__.endswith(
        "Initialize the escape lookup tables (called automatically on first use)\n")
    with pytest.raises(TypeError):
        rc.hitting_shots(board=START)
    with pytest.raises(RuntimeError, match="Board must have exactly 26 elements"):
        rc.timing_feature(START[:25])
    assert rc.hitting_shots(tuple(START)) == rc.hitting_shots(np.array(START))
