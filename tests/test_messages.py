"""Messages that say what is wrong: weights files of another shape, impossible
positions, trial settings deeper than any search, and the cube decision's
probabilities."""
import re
import struct

import numpy as np
import pytest

import ravek_core as rc
from conftest import START, board_from, random_board, write_net

PLANS = ["purerace", "racing", "attacking", "priming", "anchoring"]


def exact(message):
    return "^" + re.escape(message) + "$"


# --- Weights files of another shape. ---

def weights_file(path, header, n_floats, value=0.0):
    with open(path, "wb") as f:
        f.write(struct.pack("<3i", *header) if len(header) == 3 else bytes(header))
        f.write(struct.pack(f"<{n_floats}f", *[value] * n_floats))
    return str(path)


@pytest.mark.parametrize("header, n_floats, value, detail", [
    ((120, 244, 5), 120 * 245 + 5 * 121, 0.0,
     " (the file holds a network of 120 hidden units and 244 inputs; expected 8 hidden units and 196 inputs)"),
    ((8, 196, 3), 8 * 197 + 5 * 9, 0.0,
     " (not a weights file of this engine: its header gives 3 outputs, not 5; expected 8 hidden units and 196"
     " inputs)"),
    ((8, 0, 0, 0, 196), 0, 0.0,
     " (the file is shorter than the 12-byte header of a weights file; expected 8 hidden units and 196 inputs)"),
    ((8, 196, 5), 8 * 197 + 5 * 9 - 1, 0.0,
     " (the file ends before its 1621 weights are complete; expected 8 hidden units and 196 inputs)"),
    ((8, 196, 5), 8 * 197 + 5 * 9, float("nan"), " (the file holds weights that are not finite numbers)"),
])
def test_a_weights_file_that_does_not_fit_says_why(tmp_path, header, n_floats, value, detail):
    path = weights_file(tmp_path / "w.bin", header, n_floats, value)
    with pytest.raises(RuntimeError, match=exact("Failed to load weights from: " + path + detail)):
        rc.NNStrategy(path, 8, 196)
    assert rc.NeuralNetwork(8, 196).load_weights(path) is False  # the network's own answer is unchanged


def test_a_missing_weights_file_is_named_alone(tmp_path):
    missing = str(tmp_path / "missing.w")
    with pytest.raises(RuntimeError, match=exact("Failed to load weights from: " + missing)):
        rc.NNStrategy(missing)


@pytest.fixture(scope="module")
def plan_files(tmp_path_factory):
    """Five plan networks of GamePlanStrategy's default sizes (80 and 120)."""
    d = tmp_path_factory.mktemp("plans")
    return [write_net(d / f"{p}.w", 80 if i == 0 else 120, 196 if i == 0 else 244, i) for i, p in enumerate(PLANS)]


def test_each_entry_point_names_the_sizes_it_expected(plan_files):
    # The defaults differ by entry point; the message is where a user learns them.
    purerace = plan_files[0]
    assert rc.GamePlanStrategy(*plan_files).evaluate_board(START, START)["probs"]
    cases = [
        (lambda: rc.create_multipy_5nn(*plan_files), 120),
        (lambda: rc.create_rollout_5nn(*plan_files), 120),
        (lambda: rc.create_multipy_hybrid_5nn(**dict(zip([f"{p}_weights" for p in PLANS], plan_files)),
                                              **dict(zip([f"filter_{p}_weights" for p in PLANS], plan_files))), 200),
        (lambda: rc.evaluate_cube_decision(START, 1, rc.CubeOwner.CENTERED, *plan_files), 200),
        (lambda: rc.cube_decision_nply(START, 1, rc.CubeOwner.CENTERED, 2, *plan_files), 200),
        (lambda: rc.score_benchmarks_per_scenario_5nn(rc.ScenarioSet(), *plan_files), 120),
    ]
    for make, expected in cases:
        with pytest.raises(RuntimeError, match=exact(
                f"Failed to load purerace weights: {purerace} (the file holds a network of 80 hidden units and"
                f" 196 inputs; expected {expected} hidden units and 196 inputs)")):
            make()


def test_trainers_and_the_extender_name_the_shape(tmp_path, plan_files):
    racing = plan_files[1]  # 120 hidden units, 244 inputs
    holds = "(the file holds a network of 120 hidden units and 244 inputs; expected"
    with pytest.raises(RuntimeError, match=exact(f"Failed to load weights: {racing} {holds} 7 hidden units and"
                                                 " 196 inputs)")):
        rc.td_train(n_games=1, n_hidden=7, models_dir=str(tmp_path), resume_from=racing)
    with pytest.raises(RuntimeError, match=exact(f"Failed to load racing weights: {racing} {holds} 7 hidden"
                                                 " units and 244 inputs)")):
        rc.td_train_gameplan(n_games=1, n_hidden_racing=7, models_dir=str(tmp_path), resume_racing=racing)
    with pytest.raises(RuntimeError, match=exact(f"Failed to load source weights: {racing} {holds} 120 hidden"
                                                 " units and 196 inputs)")):
        rc.create_extended_from_tesauro(racing, str(tmp_path / "x.w"))
    assert sorted(p.name for p in tmp_path.iterdir()) == []


# --- Impossible positions. ---

def counts_message(board):
    """The refusal an independent count of the board's checkers predicts, or None."""
    player = board[25] + sum(v for v in board[1:25] if v > 0)
    opponent = board[0] - sum(v for v in board[1:25] if v < 0)
    if board[25] < 0:
        return f"Board holds {board[25]} checkers on the player's bar (entry 25); a count cannot be negative"
    if board[0] < 0:
        return f"Board holds {board[0]} checkers on the opponent's bar (entry 0); a count cannot be negative"
    for n, side in ((player, "player"), (opponent, "opponent")):
        if n > 15:
            return f"Board holds {n} checkers of the {side}; a side has at most 15"
    return None


SIXTEEN = board_from({6: 5, 8: 3, 13: 5, 24: 2}, {1: 2, 12: 5, 17: 3, 19: 5}, player_bar=1)
OPPONENT_SIXTEEN = board_from({6: 5}, {1: 2, 12: 5, 17: 3, 19: 5}, opponent_bar=1)
NEGATIVE_BAR = board_from({6: 5}, {19: 5}, opponent_bar=-1)
IMPOSSIBLE = [SIXTEEN, OPPONENT_SIXTEEN, NEGATIVE_BAR]


def test_the_refusal_names_the_side_and_the_count():
    assert [counts_message(b) for b in IMPOSSIBLE] == [
        "Board holds 16 checkers of the player; a side has at most 15",
        "Board holds 16 checkers of the opponent; a side has at most 15",
        "Board holds -1 checkers on the opponent's bar (entry 0); a count cannot be negative"]
    for b in IMPOSSIBLE:
        with pytest.raises(ValueError, match=exact(counts_message(b))):
            rc.pip_counts(b)


def test_every_way_in_refuses_an_impossible_position(plan_files):
    gp = rc.GamePlanStrategy(*plan_files)
    mp = rc.create_multipy_5nn(*plan_files, 80, 120, 120, 120, 120, n_plies=1)
    ro = rc.create_rollout_5nn(*plan_files, 80, 120, 120, 120, 120, n_trials=1, n_threads=1)
    db = rc.BearoffDB()
    answers = [rc.flip_board(m) for m in rc.possible_moves(START, 3, 1)]
    C = rc.CubeOwner.CENTERED
    for b in IMPOSSIBLE:
        base = counts_message(b)
        calls = [
            (lambda: rc.possible_moves(b, 3, 1), ""),
            (lambda: rc.compute_extended_contact_inputs(b), ""),
            (lambda: gp.evaluate_board(b, START), ""),
            (lambda: gp.evaluate_board(START, b), ""),  # the pre-move board too
            (lambda: mp.best_move_index([START, b], START), " (candidates[1])"),
            (lambda: ro.rollout_position(b), ""),
            (lambda: rc.cubeful_equity_nply(b, C, gp, n_plies=1), ""),
            (lambda: rc.evaluate_cube_decision(b, 1, C, *plan_files, 80, 120, 120, 120, 120), ""),
            (lambda: db.lookup_probs(b), ""),
            (lambda: rc.ScenarioSet().add(START, 3, 1, [answers[0], b], [0.0, 0.1]), " (ranked_boards[1])"),
            (lambda: rc.make_scenario(b, 3, 1, [], []), ""),
            (lambda: rc.batch_evaluate_positions([(START, 1, C), (b, 1, C)], gp), " (positions[1][0], board)"),
            (lambda: rc.batch_checker_play([{"board": b, "die1": 3, "die2": 1, "cube_value": 1, "cube_owner": C}],
                                           gp), " (inputs[0]['board'])"),
            (lambda: rc.classify_game_plans_batch(np.array([START, START, b])), " (boards[2])"),
            (lambda: rc.encode_boards_batch(np.array([b], dtype=np.int64), 196), " (boards[0])"),
            (lambda: rc.supervised_train(np.array([START, b]), np.zeros((2, 5), np.float32), epochs=1),
             " (boards[1])"),
        ]
        for call, place in calls:
            with pytest.raises(ValueError, match=exact(base + place)):
                call()


def test_legal_positions_pass(rng):
    # 15 a side with checkers on both bars; everything borne off; random games.
    full_bars = board_from({6: 10}, {19: 10}, player_bar=5, opponent_bar=5)
    boards = [full_bars, [0] * 26, board_from({}, {19: 15})] + [random_board(rng) for _ in range(300)]
    assert all(counts_message(b) is None for b in boards)
    for b in boards:
        rc.pip_counts(b)
        rc.possible_moves(b, 6, 6)
    plans = rc.classify_game_plans_batch(np.array(boards))
    assert len(plans) == len(boards)


def test_board_arrays_refuse_exactly_the_impossible_rows(rng):
    # The array check takes a quicker road than the single-board one: both
    # must agree with the independent count, extremes included.
    values = [-(2**31), -2**26, -16, -15, -2, -1, 0, 0, 0, 0, 1, 2, 15, 16, 2**26, 2**31 - 1]
    refused = 0
    for _ in range(400):
        b = [0] * 26
        for _ in range(rng.randint(0, 4)):
            b[rng.randint(0, 25)] = rng.choice(values)
        expected = counts_message(b)
        if expected is None:
            rc.classify_game_plans_batch(np.array([START, b]))
        else:
            refused += 1
            with pytest.raises(ValueError, match=exact(expected + " (boards[1])")):
                rc.classify_game_plans_batch(np.array([START, b]))
    assert 0 < refused < 400


# --- Trial settings. ---

@pytest.mark.parametrize("kwargs, message", [
    (dict(ply=8), "ply must be at most 7 (the deepest search), got 8"),
    (dict(ply=2**31 - 1), "ply must be at most 7 (the deepest search), got 2147483647"),
    (dict(rollout_trials=36, rollout_ply=9), "rollout_ply must be at most 7 (the deepest search), got 9"),
])
def test_a_trial_setting_deeper_than_any_search_is_refused_where_made(kwargs, message):
    with pytest.raises(ValueError, match=exact(message)):
        rc.TrialEvalConfig(**kwargs)
    c = rc.TrialEvalConfig(ply=7, rollout_ply=7)
    name, value = next((k, v) for k, v in kwargs.items() if k != "rollout_trials")
    with pytest.raises(ValueError, match=exact(message)):
        setattr(c, name, value)
    assert (c.ply, c.rollout_ply) == (7, 7)  # unchanged
    # Depths of 0 or less still mean "not set", as before.
    assert not rc.TrialEvalConfig(ply=-3).is_set()
    c.ply = -3
    assert c.ply == -3


# --- A NUL in a model name. ---

def test_a_nul_in_the_model_name_is_named_as_such(tmp_path):
    with pytest.raises(ValueError, match=exact("model_name must not hold a NUL character: a\\x00b")):
        rc.td_train(n_games=1, n_hidden=3, models_dir=str(tmp_path), model_name="a\0b")
    with pytest.raises(ValueError, match=exact("model_name must not hold a path separator: a/b")):
        rc.td_train(n_games=1, n_hidden=3, models_dir=str(tmp_path), model_name="a/b")
    assert list(tmp_path.iterdir()) == []


# --- The cube decision's probabilities. ---

def test_the_cube_decision_reports_the_probabilities_it_used(tmp_path, rng):
    # Output biases that make the networks' gammon chances exceed their wins
    # (win 0.27 against win-gammon 0.73, lose-gammon 0.82 against a loss of 0.73).
    paths = []
    for i, plan in enumerate(PLANS):
        n_inputs = 196 if i == 0 else 244
        biases = [-1.0, 1.0, -2.0, 1.5, -1.0]
        paths.append(weights_file(tmp_path / f"{plan}.w", (4, n_inputs, 5), 0))
        with open(paths[-1], "ab") as f:
            f.write(struct.pack(f"<{4 * (n_inputs + 1)}f", *[0.01 * ((k * 7 + i) % 13 - 6)
                                                             for k in range(4 * (n_inputs + 1))]))
            f.write(struct.pack("<25f", *[v for b in biases for v in (0.3, -0.2, 0.1, 0.4, b)]))
    inconsistent = 0
    for b in [START] + [random_board(rng) for _ in range(40)]:
        for away1, away2 in ((0, 0), (3, 5)):
            d = rc.evaluate_cube_decision(b, 1, rc.CubeOwner.CENTERED, *paths, 4, 4, 4, 4, 4, away1=away1,
                                          away2=away2, beaver=False)
            p = d["probs"]
            inconsistent += p[1] > p[0] or p[3] > 1 - p[0]
            used = rc.cube_decision_1ply(p, cube_x=d["cube_x"], away1=away1, away2=away2)
            assert (used.equity_nd, used.equity_dt, used.equity_dp) == (d["equity_nd"], d["equity_dt"],
                                                                         d["equity_dp"])
            assert d["cubeless_equity"] == rc.cubeless_equity(p)
    assert inconsistent > 0
