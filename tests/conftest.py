import random

import pytest

# The starting position from the side to move.
START = [0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0]


def board_from(player=None, opponent=None, player_bar=0, opponent_bar=0):
    """Board from {point: count} dicts; opponent points in the player's numbering."""
    b = [0] * 26
    for p, n in (player or {}).items():
        b[p] = n
    for p, n in (opponent or {}).items():
        b[p] = -n
    b[25] = player_bar
    b[0] = opponent_bar
    return b


def random_board(rng, max_off=15):
    """A legal position: 15 checkers a side, some on bars, some borne off."""
    b = [0] * 26
    for sign in (1, -1):
        n = 15 - rng.randint(0, max_off) if rng.random() < 0.3 else 15
        for _ in range(n):
            while True:
                r = rng.random()
                if r < 0.04:
                    if sign > 0:
                        b[25] += 1
                    else:
                        b[0] += 1
                    break
                p = rng.randint(1, 24)
                if b[p] * sign >= 0:
                    b[p] += sign
                    break
    return b


def played_positions(n, seed, contact_only=False):
    """Pre-roll positions of seeded random play from the start, the side on
    roll to move; with contact_only, races are skipped."""
    import numpy as np
    import ravek_core as rc
    rng = np.random.default_rng(seed)
    out, b = [], list(START)
    while len(out) < n:
        if rc.check_game_over(b):
            b = list(START)
        if not contact_only or not rc.is_race(b):
            out.append(b)
        moves = rc.possible_moves(b, int(rng.integers(1, 7)), int(rng.integers(1, 7)))
        b = rc.flip_board(moves[int(rng.integers(len(moves)))])
    return out


def write_net(path, n_hidden, n_inputs, seed):
    """A seeded random network saved as a weights file; returns the path."""
    import ravek_core as rc
    assert rc.NeuralNetwork(n_hidden, n_inputs, 0.5, seed).save_weights(str(path))
    return str(path)


@pytest.fixture
def rng():
    return random.Random(12345)
