"""Shared pieces of the Python benchmarks: a seeded corpus of contact
positions and seeded 120-hidden game-plan weight files."""
import os
import random

import ravek_core as rc

START = [0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0]


def random_play(seed=42):
    """Endless pre-roll positions of games between random players, each with
    its dice and candidates."""
    rng = random.Random(seed)
    board = START
    while True:
        d1, d2 = rng.randint(1, 6), rng.randint(1, 6)
        moves = rc.possible_moves(board, d1, d2)
        yield board, moves
        after = moves[rng.randrange(len(moves))]
        board = START if rc.check_game_over(after) else rc.flip_board(after)


def contact_positions(count, seed=42):
    out = []
    for board, _ in random_play(seed):
        if len(out) == count:
            return out
        if not rc.is_race(board):
            out.append(board)


def contact_rolls(count, seed=42):
    """(pre-move board, candidates) of contact positions with at least two
    candidates."""
    out = []
    for board, moves in random_play(seed):
        if len(out) == count:
            return out
        if not rc.is_race(board) and len(moves) >= 2:
            out.append((board, moves))


def plan_weight_files(directory):
    """Five seeded networks in plan order (80 hidden for the pure race, 120
    for the others), written to `directory`; their paths."""
    paths = []
    for plan in range(5):
        path = os.path.join(directory, f"plan{plan}.w")
        rc.NeuralNetwork(80 if plan == 0 else 120, 196 if plan == 0 else 244, 0.1, plan + 1).save_weights(path)
        paths.append(path)
    return paths
