import numpy as np
import pytest

import ravek_core as rc
from conftest import START, board_from, random_board

PLANS = ["purerace", "racing", "attacking", "priming", "anchoring"]

# One side's checkers in its own numbering ({point: count}, bar).
SIDES = {
    "home": ({1: 3, 2: 3, 3: 3, 4: 3, 5: 3}, 0),
    "start": ({24: 2, 13: 5, 8: 3, 6: 5}, 0),
    "prime": ({24: 2, 13: 3, 10: 2, 9: 2, 8: 2, 7: 2, 6: 2}, 0),
    "prime0": ({13: 3, 11: 2, 10: 2, 9: 2, 8: 2, 7: 2, 6: 2}, 0),
    "attack": ({24: 2, 13: 5, 8: 3, 6: 3, 3: 2}, 0),
    "attack1": ({24: 1, 13: 5, 8: 3, 6: 3, 3: 2, 2: 1}, 0),
    "bar1": ({13: 5, 8: 3, 6: 4, 4: 2}, 1),
    "start_bar": ({24: 1, 13: 5, 8: 3, 6: 5}, 1),
    "anch": ({24: 2, 23: 2, 20: 2, 13: 5, 8: 2, 6: 2}, 0),
}


def position(player, opponent):
    """The player's side against the opponent's, both given in their own numbering."""
    (mine, my_bar), (theirs, their_bar) = SIDES[player], SIDES[opponent]
    opp = {25 - p: n for p, n in theirs.items()}
    assert not set(mine) & set(opp)
    return board_from(mine, opp, my_bar, their_bar)


def plan(b):
    return rc.classify_game_plan(b)


# One position per plan and rule, worked by hand. P, Q: pips of the player
# and the opponent; P >= Q means the player is not ahead in the race.
PLAN_CASES = [
    # No contact, bars empty.
    ("pure race", board_from({1: 5, 2: 5, 3: 5}, {22: 5, 23: 5, 24: 5}), "purerace"),
    # The same with a player checker on the bar: not a pure race; nothing of
    # the opponent's back, P > Q, one checker back: the final default.
    ("race with a checker on the bar", board_from({1: 5, 2: 5, 3: 4}, {22: 5, 23: 5, 24: 5}, 1), "racing"),
    # No contact left but an opponent checker on the bar: ahead, all home.
    ("race with an opponent on the bar", board_from({1: 5, 2: 5, 3: 5}, {22: 5, 23: 5, 24: 4}, 0, 1), "racing"),
    # Ahead with 10 checkers in front, the opponent on the bar.
    ("ahead, opponent on the bar", board_from({13: 5, 8: 3, 6: 5, 4: 2}, {12: 5, 17: 3, 19: 5, 24: 1}, 0, 1),
     "attacking"),
    # Ahead, the opponent's 2-point anchor behind a 6-point prime from 5 to 10.
    ("ahead with a prime", board_from({13: 3, 10: 2, 9: 2, 8: 2, 7: 2, 6: 2, 5: 2}, {2: 2, 12: 3, 17: 3, 19: 4, 20: 3}),
     "priming"),
    # Not ahead, the opponent holds the player's 5 point, two checkers back.
    ("opponent holds the 5 point", board_from({24: 2, 13: 5, 8: 3, 6: 5}, {5: 2, 12: 5, 17: 3, 19: 5}), "anchoring"),
    # Nothing of the opponent back, not ahead, two checkers back.
    ("back game", board_from({24: 2, 13: 5, 8: 3, 6: 5}, {19: 5, 20: 5, 21: 5}), "anchoring"),
    # Nothing of the opponent back or on 1..13, one player checker behind its
    # home points, fewer checkers off than the opponent.
    ("hitting at the bear-off", board_from({20: 1, 6: 4, 5: 4, 4: 4}, {19: 2, 24: 2}), "attacking"),
]


@pytest.mark.parametrize("name, board, expected", PLAN_CASES, ids=[c[0] for c in PLAN_CASES])
def test_plan_of_hand_worked_positions(name, board, expected):
    assert plan(board) == expected


# The low-point attack: 2 points made in 1..6 (3 and 6), holding 3, 4 and 5
# open; opponent blot on the 1 point; two checkers on the 24 point.
LOW_POINT = board_from({24: 2, 13: 6, 8: 3, 6: 2, 3: 2}, {1: 1, 12: 5, 16: 1, 17: 3, 19: 5})


def test_race_deficit_of_exactly_a_tenth_does_not_count():
    assert rc.pip_counts(LOW_POINT) == (168, 152)  # r = 2 * 16 / 320 = 0.1
    assert plan(LOW_POINT) == "attacking"


def test_attacking_and_real_primes_are_final_with_checkers_back():
    # The low-point attack with two checkers back stays ATTACKING (above);
    # a player occupying five of 4..12 with two checkers back stays PRIMING.
    b = board_from({24: 2, 13: 3, 10: 2, 9: 2, 8: 2, 7: 2, 6: 2}, {1: 2, 12: 3, 17: 3, 19: 5, 20: 2})
    assert rc.pip_counts(b) == (167, 151)
    assert plan(b) == "priming"


def test_candidates_give_way_to_anchoring_with_two_checkers_back():
    # One pip more for the player: r > 0.1, so the low-point attack only
    # suggests RACING, which two checkers back turn into ANCHORING.
    b = list(LOW_POINT)
    b[8], b[9] = 2, 1
    assert rc.pip_counts(b) == (169, 152)
    assert plan(b) == "anchoring"
    # With one checker back the candidate stands.
    b = board_from({24: 1, 18: 1, 13: 6, 9: 1, 8: 2, 6: 2, 3: 2}, {1: 1, 12: 4, 17: 3, 19: 5, 21: 2})
    assert rc.pip_counts(b) == (163, 138)
    assert plan(b) == "racing"
    # The PRIMING candidate (nothing to hit, no real prime): the starting
    # position's two back checkers make it ANCHORING, one makes it PRIMING.
    assert plan(START) == "anchoring"
    b = board_from({24: 1, 13: 5, 11: 1, 8: 3, 6: 5}, {1: 2, 12: 2, 17: 3, 19: 5, 20: 3})
    assert rc.pip_counts(b) == (154, 143)
    assert plan(b) == "priming"


# Pair networks: (player's side, opponent's side) for every index.
PAIR_CASES = [
    (0, "home", "home"),
    (1, "home", "bar1"),
    (2, "bar1", "prime0"),
    (3, "attack1", "prime0"),
    (4, "start", "anch"),
    (5, "prime0", "bar1"),
    (6, "attack", "attack"),
    (7, "attack", "prime"),
    (8, "start", "start_bar"),
    (9, "prime", "bar1"),
    (10, "prime", "attack"),
    (11, "prime", "prime"),
    (12, "prime", "start"),
    (13, "start", "bar1"),
    (14, "start", "attack"),
    (15, "start", "prime"),
    (16, "start", "start"),
]


def pair_index(player, opponent):
    return 0 if player == 0 else 4 * player + max(opponent, 1) - 4


def test_every_pair_network_index():
    boards = np.array([position(p, o) for _, p, o in PAIR_CASES])
    players, opponents = rc.classify_game_plan_pairs_batch(boards)
    names = rc.game_plan_pair_names()
    got = [names[pair_index(p, o)] for p, o in zip(players, opponents)]
    assert got == [names[i] for i, _, _ in PAIR_CASES]
    # The bar1 / prime0 pair from both sides: the plans swap.
    assert (players[2], opponents[2]) == (1, 2) and (players[5], opponents[5]) == (2, 1)


def test_pair_names():
    names = rc.game_plan_pair_names()
    assert names == ["purerace", "race_race", "race_att", "race_prim", "race_anch", "att_race", "att_att",
                     "att_prim", "att_anch", "prim_race", "prim_att", "prim_prim", "prim_anch", "anch_race",
                     "anch_att", "anch_prim", "anch_anch"]
    names.append("x")
    assert len(rc.game_plan_pair_names()) == 17


@pytest.fixture(scope="module")
def corpus():
    import random

    r = random.Random(2024)
    return np.array([random_board(r) for _ in range(3000)], dtype=np.int32)


def test_batches_agree_with_single_boards(corpus):
    plans = rc.classify_game_plans_batch(corpus)
    players, opponents = rc.classify_game_plan_pairs_batch(corpus)
    assert plans.dtype == np.int32 and plans.shape == (len(corpus),)
    assert np.array_equal(players, plans)
    assert [PLANS[p] for p in plans] == [plan(list(b)) for b in corpus]
    flipped = np.array([rc.flip_board(list(b)) for b in corpus])
    assert np.array_equal(opponents, rc.classify_game_plans_batch(flipped))
    assert set(plans) == set(range(5))


def test_empty_batches():
    empty = np.zeros((0, 26), dtype=np.int32)
    assert rc.classify_game_plans_batch(empty).shape == (0,)
    players, opponents = rc.classify_game_plan_pairs_batch(boards=empty)
    assert players.shape == opponents.shape == (0,) and players.dtype == np.int32
