"""Cubeful N-ply search from Python: pre-roll contact positions valued by
cubeful_equity_nply for one money cube state at 1, 2 and 3 plies with a
GamePlanStrategy of 120-hidden networks (80 for the pure race, seeded random
weights), on one thread and on all threads. The first line is a checksum of the
2-ply equities. Node counts and cache hit rates of the same search come from
the C++ benchmark (bash bench/run.sh cubeful)."""
import hashlib
import os
import random
import struct
import tempfile
import time

import ravek_core as rc

START = [0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0]


def contact_corpus(count, seed=42):
    """Pre-roll contact positions of games between random players."""
    rng = random.Random(seed)
    boards, board = [], START
    while len(boards) < count:
        if not rc.is_race(board):
            boards.append(board)
        moves = rc.possible_moves(board, rng.randint(1, 6), rng.randint(1, 6))
        after = moves[rng.randrange(len(moves))]
        board = START if rc.check_game_over(after) else rc.flip_board(after)
    return boards


def strategy(directory):
    paths = []
    for plan in range(5):
        path = os.path.join(directory, f"plan{plan}.w")
        rc.NeuralNetwork(80 if plan == 0 else 120, 196 if plan == 0 else 244, 0.1, plan + 1).save_weights(path)
        paths.append(path)
    return rc.GamePlanStrategy(*paths)


def run(directory, boards, plies, threads):
    s = strategy(directory)  # a new object: nothing answered from earlier runs
    t0 = time.perf_counter()
    for b in boards:
        rc.cubeful_equity_nply(b, rc.CubeOwner.CENTERED, s, n_plies=plies, n_threads=threads)
    dt = time.perf_counter() - t0
    print(f"{plies}-ply {threads:2d} thread(s): {len(boards) / dt:10.1f} positions/s {1e3 * dt / len(boards):8.3f} ms/position")


def main():
    boards = contact_corpus(600)
    with tempfile.TemporaryDirectory() as d:
        s = strategy(d)
        h = hashlib.sha256()
        for b in boards[:40]:
            h.update(struct.pack("<f", rc.cubeful_equity_nply(b, rc.CubeOwner.CENTERED, s, n_plies=2)))
        print("checksum", h.hexdigest()[:16])
        all_threads = os.cpu_count() or 1
        run(d, boards, 1, 1)
        run(d, boards[:300], 2, 1)
        run(d, boards[:30], 3, 1)
        run(d, boards[:30], 3, all_threads)


if __name__ == "__main__":
    main()
