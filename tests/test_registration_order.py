"""The module's names appear in their fixed registration order (overloads are
tried in that order, so it is part of the interface). The module's attribute
dict keeps insertion order; every name registered so far must sit in the
place the full order gives it."""

import ravek_core as rc

FEATURES = [
    "hitting_shots", "double_hitting_shots", "back_escapes", "max_point", "max_anchor_point",
    "prob_no_enter_from_bar", "forward_anchor_points", "break_contact", "free_pip", "compute_piploss",
    "timing_feature", "backbone_feature", "backg_feature", "backg1_feature", "enter_loss", "containment_feature",
    "acontainment_feature", "mobility_feature", "moment2_feature", "back_rescue_escapes",
]

# Every name of the finished module, in registration order (a name registered
# again later keeps its first place).
ORDER = [
    "RolloutCancelled",
    "ScenarioSet", "BenchmarkScenario", "make_scenario", "BenchmarkResult",
    "PubEvalWeights",
    "PubEval",
    "score_benchmarks_pubeval", "GameStats", "play_games_pubeval",
    "NeuralNetwork",
    "NNStrategy", "MultiNNStrategy",
    "score_benchmarks_nn", "score_benchmarks_multi_nn", "score_benchmarks_3nn", "TrainingHistoryEntry",
    "TDTrainResult", "td_train", "td_train_multi", "supervised_train", "play_games_nn_vs_pubeval",
    "play_games_multi_nn_vs_pubeval", "play_games_3nn_vs_pubeval",
    "create_extended_from_tesauro",
    "Strategy", "GamePlanStrategy",
    "score_benchmarks_5nn", "play_games_5nn_vs_pubeval", "play_games_5nn_vs_self", "td_train_gameplan",
    "is_race", "is_crashed", "classify_position", "classify_game_plan", "classify_game_plans_batch",
    "compute_extended_contact_inputs", "encode_boards_batch", "compute_tesauro_inputs", *FEATURES,
    "init_escape_tables",
    "cuda_available", "cuda_supervised_train", "cuda_supervised_train_preencoded",
    "flip_board", "possible_moves", "possible_single_die_moves", "check_game_over", "invert_probs_py",
    "MultiPlyStrategy", "MoveFilter",
    "MOVE_FILTER_TINY", "MOVE_FILTER_NARROW", "MOVE_FILTER_NORMAL", "MOVE_FILTER_LARGE", "MOVE_FILTER_HUGE",
    "create_multipy_5nn", "create_multipy_hybrid_5nn", "create_multipy_nn",
    "score_benchmarks_multipy", "play_games_multipy_vs_pubeval", "score_benchmarks_per_scenario_5nn",
    "score_benchmark_pr_1ply", "score_benchmark_pr_nply",
    "RolloutConfig", "TrialEvalConfig", "RolloutResult", "RolloutStrategy", "create_rollout_5nn",
    "create_rollout_hybrid_5nn",
    "score_benchmarks_rollout",
    "CubeOwner",
    "CubeInfo", "CubeDecision", "cubeless_equity", "get_met", "can_double_match", "cubeless_mwc", "eq2mwc",
    "mwc2eq", "cl2cf_money", "cl2cf", "match_live_cash_points", "cubeful_equity_nply", "reset_cubeful_counters",
    "get_cubeful_counters", "cubeful_probs_nply", "evaluate_cube_decision_pair", "cube_decision_nply_pair",
    "cube_efficiency",
    "pip_counts",
    "cube_decision_1ply", "evaluate_cube_decision", "cube_decision_nply", "cube_decision_rollout",
    "batch_evaluate_positions", "batch_evaluate_post_move", "batch_checker_play",
    "BearoffDB", "BearoffStrategy", "multipy_set_bearoff_db", "rollout_set_bearoff_db",
    "GamePlanPairStrategy",
    "score_benchmarks_pair", "score_benchmarks_per_scenario_pair", "play_games_pair_vs_pubeval",
    "play_games_pair_vs_self", "td_train_gameplan_pair",
    "create_multipy_pair", "create_rollout_pair",
    "classify_game_plan_pairs_batch", "game_plan_pair_names",
    "BackgameAwarePairStrategy",
    "score_benchmarks_stage9",
    "create_multipy_stage9", "create_rollout_stage9",
    "create_strategy",
    "create_multipy", "create_rollout",
    "cubeful_probs_and_equity_nply", "evaluate_cube_decision_unified", "cube_decision_nply_unified",
]

CLASSES = {
    "ScenarioSet", "BenchmarkScenario", "BenchmarkResult", "PubEval", "GameStats", "NeuralNetwork", "NNStrategy",
    "MultiNNStrategy", "TrainingHistoryEntry", "TDTrainResult", "Strategy", "GamePlanStrategy", "MultiPlyStrategy",
    "MoveFilter", "RolloutConfig", "TrialEvalConfig", "RolloutResult", "RolloutStrategy", "CubeInfo",
    "CubeDecision", "BearoffDB", "BearoffStrategy", "GamePlanPairStrategy", "BackgameAwarePairStrategy",
}

# The strategy classes and the factory of the 1-ply strategy API.
STRATEGY_API = ["PubEvalWeights", "PubEval", "NNStrategy", "MultiNNStrategy", "Strategy", "GamePlanStrategy",
                "GamePlanPairStrategy", "BackgameAwarePairStrategy", "create_strategy"]


def registered_names():
    return [name for name in vars(rc) if not name.startswith("__")]


def test_the_full_order_is_complete():
    # 1 exception, 24 classes, 2 enumerations, 5 presets and 109 function names.
    assert len(ORDER) == len(set(ORDER)) == 1 + 24 + 2 + 5 + 109
    assert CLASSES <= set(ORDER)


def test_registered_names_follow_the_order():
    names = registered_names()
    assert set(names) <= set(ORDER), sorted(set(names) - set(ORDER))
    assert names == [name for name in ORDER if name in names]


def test_strategy_api_is_registered():
    names = registered_names()
    assert all(name in names for name in STRATEGY_API)


def overloads(function):
    """Registrations behind one callable: the binding library lists them as
    "1. name(...)", "2. name(...)" after "Overloaded function."."""
    doc = function.__doc__ or ""
    if "\nOverloaded function.\n" not in doc:
        return 1
    return sum(1 for line in doc.splitlines() if line.split(". ", 1)[0].isdigit())


def surface():
    enums = [c for c in vars(rc).values() if isinstance(c, type) and hasattr(c, "__members__")]
    classes = [c for c in vars(rc).values()
               if isinstance(c, type) and not issubclass(c, BaseException) and c not in enums]
    functions = [f for f in vars(rc).values() if type(f).__name__ == "builtin_function_or_method"]
    counts = {"classes": len(classes), "enums": len(enums), "enum values": sum(len(e.__members__) for e in enums),
              "attributes": sum(isinstance(v, rc.MoveFilter) for v in vars(rc).values()),
              "function names": len(functions), "functions": sum(map(overloads, functions)),
              "methods": 0, "static methods": 0, "constructors": 0, "fields": 0}
    for c in classes:
        for name, attr in vars(c).items():
            kind = type(attr).__name__
            if name == "__init__":
                # A class without a constructor keeps the library's refusing one.
                counts["constructors"] += overloads(attr) if "__init__(" in (attr.__doc__ or "") else 0
            elif kind == "instancemethod" and name != "_pybind11_conduit_v1_":
                counts["methods"] += overloads(attr)
            elif kind == "staticmethod":
                counts["static methods"] += overloads(attr.__func__)
            elif kind == "property":
                counts["fields"] += 1
    return counts


def test_every_name_is_registered_with_the_stated_counts():
    assert set(ORDER) <= set(registered_names()), sorted(set(ORDER) - set(registered_names()))
    assert surface() == {"classes": 24, "enums": 2, "enum values": 5, "attributes": 5, "function names": 109,
                         "functions": 121, "methods": 48, "static methods": 3, "constructors": 22, "fields": 50}
