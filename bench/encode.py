"""Network input encoding throughput: boards encoded per second one at a time
(a Python call per board) and as numpy batches, for both encodings, plus the
batch game-plan classifiers. The first line is a checksum of the encodings and
plans of a fixed seeded corpus of positions from random play."""
import hashlib
import random
import time

import numpy as np

import ravek_core as rc

START = [0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0]


def game_corpus(count, seed=42):
    rng = random.Random(seed)
    boards, board = [], START
    while len(boards) < count:
        boards.append(board)
        moves = rc.possible_moves(board, rng.randint(1, 6), rng.randint(1, 6))
        after = moves[rng.randrange(len(moves))]
        board = START if rc.check_game_over(after) else rc.flip_board(after)
    return boards


def rate(label, boards_done, fn, reps=3):
    best = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    print(f"{label:<34} {boards_done / best:>12,.0f} boards/s")


def main():
    boards = game_corpus(50_000)
    batch = np.array(boards, dtype=np.int32)

    digest = hashlib.sha256()
    digest.update(rc.encode_boards_batch(batch).tobytes())
    digest.update(rc.encode_boards_batch(batch, 196).tobytes())
    for plans in (rc.classify_game_plans_batch(batch), *rc.classify_game_plan_pairs_batch(batch)):
        digest.update(plans.tobytes())
    print(f"checksum {digest.hexdigest()[:16]}")

    single = boards[:10_000]
    rate("single 244 (compute_extended...)", len(single),
         lambda: [rc.compute_extended_contact_inputs(b) for b in single])
    rate("single 196 (compute_tesauro...)", len(single), lambda: [rc.compute_tesauro_inputs(b) for b in single])
    rate("batch 244 (encode_boards_batch)", len(batch), lambda: rc.encode_boards_batch(batch))
    rate("batch 196 (encode_boards_batch)", len(batch), lambda: rc.encode_boards_batch(batch, 196))
    rate("batch plans", len(batch), lambda: rc.classify_game_plans_batch(batch))
    rate("batch plan pairs", len(batch), lambda: rc.classify_game_plan_pairs_batch(batch))


if __name__ == "__main__":
    main()
