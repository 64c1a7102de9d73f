"""A short look at the engine: the opening position, its legal plays and a finished game."""
import ravek_core as rc

START = [0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0]

print(rc.__doc__.split(".")[0])
print("opening pips:", rc.pip_counts(START), "kind:", rc.classify_position(START))
for roll in [(3, 1), (6, 5), (4, 4)]:
    moves = rc.possible_moves(START, *roll)
    print(f"roll {roll[0]}-{roll[1]}: {len(moves)} legal plays; first: {moves[0]}")
finished = [0] * 26
finished[20] = -15
print("player bore off against 15 checkers in the opponent's home: code", rc.check_game_over(finished))
