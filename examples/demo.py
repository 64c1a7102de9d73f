"""A short look at the engine: legal plays, position classes, an encoding and a cube decision."""
import ravek_core as rc

START = [0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0]

print(rc.__doc__.split(".")[0])
print("opening pips:", rc.pip_counts(START), "kind:", rc.classify_position(START),
      "game plan:", rc.classify_game_plan(START))
for roll in [(3, 1), (6, 5), (4, 4)]:
    moves = rc.possible_moves(START, *roll)
    print(f"roll {roll[0]}-{roll[1]}: {len(moves)} legal plays; first: {moves[0]}")
inputs = rc.compute_extended_contact_inputs(START)
print("244-input encoding of the opening:", inputs.shape, "non-zero inputs:", int((inputs != 0).sum()))

probs = [0.78, 0.10, 0.01, 0.05, 0.005]
d = rc.cube_decision_1ply(probs)
action = "no double" if not d.should_double else ("double/take" if d.should_take else "double/pass")
print(f"money cube at {probs[0]:.0%} wins: {action} (ND {d.equity_nd:+.3f}, DT {d.equity_dt:+.3f}, DP {d.equity_dp:+.3f})")
print("match winning chance at 2-away/4-away:", round(rc.get_met(2, 4, False), 4))

finished = [0] * 26
finished[20] = -15
print("player bore off against 15 checkers in the opponent's home: code", rc.check_game_over(finished))
