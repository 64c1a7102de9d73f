import numpy as np
import pytest

import ravek_core as rc
from conftest import START, board_from, random_board


def test_starting_position():
    assert rc.check_game_over(START) == 0
    assert rc.is_race(START) is False
    assert rc.is_crashed(START) is False
    assert rc.pip_counts(START) == (167, 167)
    assert rc.classify_position(START) == "contact"
    assert rc.flip_board(START) == START


@pytest.mark.parametrize(
    "board, code",
    [
        ([0] * 26, 0),
        # Player off; opponent 15 left, one on its bar, none in the player's home: backgammon.
        (board_from(opponent={20: 14}, opponent_bar=1), 3),
        # Opponent checker still in the player's home board: backgammon.
        (board_from(opponent={3: 1, 20: 14}), 3),
        (board_from(opponent={7: 5, 20: 10}), 2),
        (board_from(opponent={2: 3, 20: 11}), 1),  # one borne off, even with checkers deep
        # Opponent off; player 15 left.
        (board_from(player={20: 1, 5: 14}), -3),
        (board_from(player={5: 14}, player_bar=1), -3),
        (board_from(player={1: 5, 18: 10}), -2),
        (board_from(player={23: 14}), -1),
    ],
)
def test_check_game_over(board, code):
    assert rc.check_game_over(board) == code


def test_game_over_is_antisymmetric_under_flip(rng):
    for _ in range(300):
        b = random_board(rng)
        assert rc.check_game_over(rc.flip_board(b)) == -rc.check_game_over(b)


def test_race_and_crash_tests():
    race = board_from(player={1: 5, 6: 10}, opponent={7: 15})
    assert rc.is_race(race) and rc.classify_position(race) == "race"
    assert not rc.is_race(board_from(player={1: 5, 6: 10}, opponent={7: 14}, opponent_bar=1))
    assert not rc.is_race(board_from(player={1: 5, 6: 9}, opponent={7: 15}, player_bar=1))
    assert rc.is_race(board_from(player={1: 15}))  # no opponent checkers on the points

    crashed = board_from(player={1: 3, 2: 3, 3: 3, 4: 2, 5: 2, 20: 2}, opponent={10: 5, 15: 10})
    assert rc.is_crashed(crashed) and rc.classify_position(crashed) == "crashed"
    crashed[5] -= 1
    crashed[6] = 1
    assert not rc.is_crashed(crashed)
    # The mirror condition on the opponent's side.
    assert rc.is_crashed(rc.flip_board(board_from(player={1: 3, 2: 3, 3: 3, 4: 2, 5: 2, 20: 2},
                                                  opponent={10: 5, 15: 10})))

    # A race answers "race" even where the crash test holds.
    race_crashed = board_from(player={1: 5, 2: 5, 20: 5}, opponent={22: 15})
    assert rc.is_crashed(race_crashed) and rc.classify_position(race_crashed) == "race"


def test_pip_counts_and_flip(rng):
    assert rc.pip_counts(board_from(player_bar=2, opponent_bar=1)) == (50, 25)
    assert rc.pip_counts(board=START) == (167, 167)
    for _ in range(300):
        b = random_board(rng)
        p, o = rc.pip_counts(b)
        assert rc.pip_counts(rc.flip_board(b)) == (o, p)
        assert rc.flip_board(rc.flip_board(b)) == b
        # Independent count: each checker's distance to bearing off.
        assert p == sum(i * n for i, n in enumerate(b) if 1 <= i <= 24 and n > 0) + 25 * b[25]


def test_invert_probs_is_single_precision():
    assert rc.invert_probs_py([0.6, 0.2, 0.05, 0.1, 0.01]) == [
        0.3999999761581421, 0.10000000149011612, 0.009999999776482582,
        0.20000000298023224, 0.05000000074505806]
    assert rc.invert_probs_py([1, 0, 0, 1, 0]) == [0.0, 1.0, 0.0, 0.0, 0.0]  # ints accepted
    twice = rc.invert_probs_py(rc.invert_probs_py([0.7, 0.2, 0.05, 0.1, 0.01]))
    assert twice[1:] == [float(np.float32(x)) for x in (0.2, 0.05, 0.1, 0.01)]
    for bad in ([0.1] * 4, [0.1] * 6):
        with pytest.raises(TypeError):
            rc.invert_probs_py(bad)
