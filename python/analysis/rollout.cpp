#include "python/analysis/rollout.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bearoff/bearoff_db.h"
#include "core/board.h"
#include "python/conventions.h"
#include "rollout/cube_rollout_decision.h"
#include "rollout/rollout_drivers.h"
#include "rollout/rollout_strategy.h"
#include "strategy/game_plan_strategy.h"
#include "strategy/pair_strategies.h"
#include "strategy/pubeval.h"
#include "strategy/strategy_factory.h"

namespace ravek::bindings {

namespace {

using Values = const std::vector<int32_t>&;
using Paths = const std::vector<std::string>&;
using Sizes = const std::vector<int>&;

// The settings every factory takes, from n_trials to ultra_late_threshold.
struct TrialArgs {
    int32_t n_trials;
    int32_t truncation_depth;
    int32_t decision_ply;
    int32_t filter_max_moves;
    float filter_threshold;
    int32_t n_threads;
    uint32_t seed;
    int32_t late_ply;
    int32_t late_threshold;
    bool enable_vr;
    bool parallelize_trials;
    TrialEvalConfig checker;
    TrialEvalConfig checker_late;
    TrialEvalConfig cube;
    TrialEvalConfig cube_late;
    int32_t ultra_late_threshold;
};

void check_trials(int32_t n_trials) {
    if (n_trials < 1) throw std::invalid_argument("n_trials must be at least 1, got " + std::to_string(n_trials));
}

RolloutConfig make_config(const TrialArgs& a) {
    check_trials(a.n_trials);
    RolloutConfig c;
    c.n_trials = a.n_trials;
    c.truncation_depth = a.truncation_depth;
    c.decision_ply = a.decision_ply;
    c.enable_vr = a.enable_vr;
    c.parallelize_trials = a.parallelize_trials;
    c.filter = MoveFilter{a.filter_max_moves, a.filter_threshold};
    c.n_threads = a.n_threads;
    c.seed = a.seed;
    c.late_ply = a.late_ply;
    c.late_threshold = a.late_threshold;
    c.ultra_late_threshold = a.ultra_late_threshold;
    c.checker = a.checker;
    c.checker_late = a.checker_late;
    c.cube = a.cube;
    c.cube_late = a.cube_late;
    return c;
}

// The parameters n_trials .. ultra_late_threshold with the given defaults of
// the four that differ between the factory families.
template <class... Extra>
auto trial_arg_list(int32_t n_trials, int32_t truncation_depth, int32_t n_threads, bool parallelize_trials) {
    return std::make_tuple(py::arg("n_trials") = n_trials, py::arg("truncation_depth") = truncation_depth,
                           py::arg("decision_ply") = 1, py::arg("filter_max_moves") = 5,
                           py::arg("filter_threshold") = 0.08f, py::arg("n_threads") = n_threads,
                           py::arg("seed") = 42u, py::arg("late_ply") = -1, py::arg("late_threshold") = 20,
                           py::arg("enable_vr") = true, py::arg("parallelize_trials") = parallelize_trials,
                           py::arg_v("checker", TrialEvalConfig(), "TrialEvalConfig()"), py::arg_v("checker_late", TrialEvalConfig(), "TrialEvalConfig()"),
                           py::arg_v("cube", TrialEvalConfig(), "TrialEvalConfig()"), py::arg_v("cube_late", TrialEvalConfig(), "TrialEvalConfig()"),
                           py::arg("ultra_late_threshold") = 2);
}

CubeInfo rollout_cube_info(int32_t cube_value, CubeOwner owner, int32_t away1, int32_t away2, bool is_crawford,
                           float cube_x_override, bool jacoby, bool beaver, int32_t max_cube_value) {
    CubeInfo info;
    info.cube_value = checked_cube_value(cube_value);
    info.owner = checked_owner(owner);
    check_match_score(away1, away2);
    info.away1 = away1;
    info.away2 = away2;
    info.is_crawford = is_crawford;
    info.cube_x_override = cube_x_override;
    info.jacoby = jacoby;
    info.beaver = beaver;
    info.max_cube_value = max_cube_value;
    return info;
}

py::dict rollout_dict(const RolloutResult& r) {
    py::dict d;
    d["probs"] = probs_to_list(r.mean_probs);
    d["equity"] = r.equity;
    d["std_error"] = r.std_error;
    d["prob_std_errors"] = probs_to_list(r.prob_std_errors);
    d["scalar_vr_equity"] = r.scalar_vr_equity;
    d["scalar_vr_se"] = r.scalar_vr_se;
    return d;
}

py::dict cube_decision_dict(const CubeRolloutResult& r, const CubeInfo& info, bool race) {
    const RolloutCubeDecision d = decide_from_cube_rollout(r, info);
    py::dict out;
    out["probs"] = probs_to_list(r.probs);
    out["prob_std_errors"] = probs_to_list(r.prob_std_errors);
    out["cubeless_equity"] = static_cast<float>(r.cubeless_equity);
    out["cubeless_se"] = r.cubeless_se;
    out["equity_nd"] = d.decision.equity_nd;
    out["equity_nd_se"] = d.equity_nd_se;
    out["equity_dt"] = d.decision.equity_dt;
    out["equity_dt_se"] = d.equity_dt_se;
    out["equity_dp"] = d.decision.equity_dp;
    out["should_double"] = d.decision.should_double;
    out["should_take"] = d.decision.should_take;
    out["optimal_equity"] = d.decision.optimal_equity;
    out["is_beaver"] = d.decision.is_beaver;
    out["is_race"] = race;
    return out;
}

// Notes on units, ahead of the registered one-line docstrings.
const char* const kTargetUnitsDoc =
    "With target_se above 0 in the strategy's config(), batches of n_trials run until the no-double\n"
    "standard error is at most target_se (in units of the cube in money play, in match-winning chance\n"
    "in match play) or max_batches have run; the dict then also gives \"batches\", \"total_trials\",\n"
    "\"converged\" and \"stopping_se\", the no-double standard error that was compared with target_se, in\n"
    "the same units (in match play \"equity_nd_se\" is converted to equity and differs from it).\n";

std::shared_ptr<RolloutStrategy> make_rollout(std::shared_ptr<Strategy> base, std::shared_ptr<Strategy> filter,
                                              const RolloutConfig& config) {
    return std::make_shared<RolloutStrategy>(std::move(base), std::move(filter), config);
}

// A factory over a base built from the pair lists.
template <class Base>
void def_pair_list_factory(py::module_& m, const char* name, const char* doc) {
    std::apply(
        [&](auto&&... trial_args) {
            m.def(
                name,
                [](Paths weight_paths, Sizes hidden_sizes, int32_t n_trials, int32_t truncation_depth,
                   int32_t decision_ply, int32_t filter_max_moves, float filter_threshold, int32_t n_threads,
                   uint32_t seed, int32_t late_ply, int32_t late_threshold, bool enable_vr, bool parallelize_trials,
                   TrialEvalConfig checker, TrialEvalConfig checker_late, TrialEvalConfig cube,
                   TrialEvalConfig cube_late, int32_t ultra_late_threshold) {
                    const RolloutConfig config = make_config(
                        {n_trials, truncation_depth, decision_ply, filter_max_moves, filter_threshold, n_threads, seed,
                         late_ply, late_threshold, enable_vr, parallelize_trials, checker, checker_late, cube,
                         cube_late, ultra_late_threshold});
                    return make_rollout(std::make_shared<Base>(weight_paths, hidden_sizes), nullptr, config);
                },
                py::arg("weight_paths"), py::arg("hidden_sizes"), trial_args..., doc);
        },
        trial_arg_list(1296, 0, 1, true));
}

}  // namespace

void register_rollout_strategy(py::module_& m) {
    py::class_<RolloutStrategy, Strategy, std::shared_ptr<RolloutStrategy>>(m, "RolloutStrategy")
        .def(
            "config", [](RolloutStrategy& s) -> RolloutConfig& { return s.config(); },
            py::return_value_policy::reference_internal)
        .def(
            "clear_internal_caches", [](RolloutStrategy& s) { without_gil([&] { s.clear_internal_caches(); }); },
            "Clear thread-local N-ply caches to prevent state accumulation")
        .def(
            "cancel", [](RolloutStrategy& s) { s.cancel(); }, "Request cancellation of in-progress rollout. Thread-safe.")
        .def(
            "reset_cancel", [](RolloutStrategy& s) { s.reset_cancel(); },
            "Clear cancellation flag. Call before reusing for a new rollout.")
        .def(
            "is_cancelled", [](const RolloutStrategy& s) { return s.is_cancelled(); },
            "Check if cancellation was requested.")
        .def(
            "set_move_filter",
            [](RolloutStrategy& s, const PubEval& filter) {
                auto copy = std::make_shared<PubEval>(filter);
                without_gil([&] { s.set_move_filter(std::move(copy)); });
            },
            py::arg("filter").none(false), "Set PubEval or other cheap strategy as pre-filter for N-ply opponent moves")
        .def(
            "rollout_position",
            [](const RolloutStrategy& s, Values board) {
                const Board b = to_board(board);
                return without_gil([&] { return s.rollout_position(b); });
            },
            py::arg("board"), "Rollout a single post-move position")
        .def(
            "evaluate_board",
            [](const RolloutStrategy& s, Values board, Values /*pre_move_board*/, const py::object& progress) {
                const Board b = to_board(board);
                ProgressRelay relay(progress);
                const ProgressFn fn = relay.function();
                const RolloutResult r = relay.run([&] { return s.rollout_position(b, fn); });
                return rollout_dict(r);
            },
            py::arg("board"), py::arg("pre_move_board"), py::arg("progress") = py::none(),
            "Evaluate board via rollout, returns probs, equity, std_error, prob_std_errors, scalar_vr_equity/se")
        .def(
            "cubeful_evaluate_board",
            [](const RolloutStrategy& s, Values board, Values /*pre_move_board*/, int32_t cube_value, CubeOwner owner,
               int32_t away1, int32_t away2, bool is_crawford, float cube_x_override, bool jacoby, bool beaver,
               int32_t max_cube_value, const py::object& progress) {
                const Board b = to_board(board);
                const CubeInfo info = rollout_cube_info(cube_value, owner, away1, away2, is_crawford, cube_x_override,
                                                        jacoby, beaver, max_cube_value);
                ProgressRelay relay(progress);
                const ProgressFn fn = relay.function();
                const CubefulRolloutResult r = relay.run([&] { return s.cubeful_evaluate_board(b, info, fn); });
                py::dict d;
                d["probs"] = probs_to_list(r.probs);
                d["equity"] = r.equity;
                d["std_error"] = r.std_error;
                d["prob_std_errors"] = probs_to_list(r.prob_std_errors);
                d["scalar_vr_equity"] = r.scalar_vr_equity;
                d["scalar_vr_se"] = r.scalar_vr_se;
                d["cubeful_equity"] = static_cast<float>(r.cubeful_equity);
                d["cubeful_se"] = static_cast<float>(r.cubeful_se);
                return d;
            },
            py::arg("board"), py::arg("pre_move_board"), py::arg("cube_value") = 1, py::arg("owner"),
            py::arg("away1") = 0, py::arg("away2") = 0, py::arg("is_crawford") = false,
            py::arg("cube_x_override") = -1.0f, py::arg("jacoby") = true, py::arg("beaver") = true,
            py::arg("max_cube_value") = 0, py::arg("progress") = py::none(),
            "Rollout-level cubeful equity of a post-move position, including the opponent's optimal cube action at "
            "the start of their turn. Mirrors the multi-ply cubeful_equity_nply(opp_perspective) pattern so "
            "checker_play and cube_action stay consistent at the same eval level. Returns cubeless probs/equity from "
            "the same trials.")
        .def(
            "set_seed", [](RolloutStrategy& s, uint32_t seed) { without_gil([&] { s.set_seed(seed); }); },
            py::arg("seed"))
        .def(
            "cube_decision",
            [](const RolloutStrategy& s, Values checkers, int32_t cube_value, CubeOwner owner, int32_t away1,
               int32_t away2, bool is_crawford, float cube_x_override, bool jacoby, bool beaver,
               int32_t max_cube_value, const py::object& progress) {
                const Board b = to_board(checkers);
                const bool race = is_race(b);
                const CubeInfo info = rollout_cube_info(cube_value, owner, away1, away2, is_crawford, cube_x_override,
                                                        jacoby, beaver, max_cube_value);
                ProgressRelay relay(progress);
                const ProgressFn fn = relay.function();
                const bool batched = s.config().target_se > 0.0;
                const CubeRolloutResult r = relay.run([&] { return s.rollout_cube(b, info, fn); });
                py::dict d = cube_decision_dict(r, info, race);
                if (batched) {
                    // How far the batches went toward the target.
                    d["batches"] = r.batches;
                    d["total_trials"] = r.total_trials;
                    d["converged"] = r.converged;
                    d["stopping_se"] = r.equity_nd_se;  // before any conversion to equity
                }
                return d;
            },
            py::arg("checkers"), py::arg("cube_value") = 1, py::arg("owner"), py::arg("away1") = 0,
            py::arg("away2") = 0, py::arg("is_crawford") = false, py::arg("cube_x_override") = -1.0f,
            py::arg("jacoby") = true, py::arg("beaver") = true, py::arg("max_cube_value") = 0,
            py::arg("progress") = py::none(),
            (std::string(kTargetUnitsDoc) + "Cubeful cube-action rollout using an existing rollout strategy").c_str());

    std::apply(
        [&](auto&&... trial_args) {
            m.def(
                "create_rollout_5nn",
                [](const std::string& purerace, const std::string& racing, const std::string& attacking,
                   const std::string& priming, const std::string& anchoring, int a, int b, int c, int d, int e,
                   int32_t n_trials, int32_t truncation_depth, int32_t decision_ply, int32_t filter_max_moves,
                   float filter_threshold, int32_t n_threads, uint32_t seed, int32_t late_ply, int32_t late_threshold,
                   bool enable_vr, bool parallelize_trials, TrialEvalConfig checker, TrialEvalConfig checker_late,
                   TrialEvalConfig cube, TrialEvalConfig cube_late, int32_t ultra_late_threshold) {
                    const RolloutConfig config = make_config(
                        {n_trials, truncation_depth, decision_ply, filter_max_moves, filter_threshold, n_threads, seed,
                         late_ply, late_threshold, enable_vr, parallelize_trials, checker, checker_late, cube,
                         cube_late, ultra_late_threshold});
                    auto base = std::make_shared<GamePlanStrategy>(purerace, racing, attacking, priming, anchoring, a,
                                                                   b, c, d, e);
                    return make_rollout(std::move(base), nullptr, config);
                },
                py::arg("purerace_weights"), py::arg("racing_weights"), py::arg("attacking_weights"),
                py::arg("priming_weights"), py::arg("anchoring_weights"), py::arg("n_hidden_purerace") = 120,
                py::arg("n_hidden_racing") = 250, py::arg("n_hidden_attacking") = 250,
                py::arg("n_hidden_priming") = 250, py::arg("n_hidden_anchoring") = 250, trial_args...,
                "Create rollout strategy wrapping 5-NN GamePlanStrategy");
        },
        trial_arg_list(36, 7, 0, false));

    std::apply(
        [&](auto&&... trial_args) {
            m.def(
                "create_rollout_hybrid_5nn",
                [](const std::string& purerace, const std::string& racing, const std::string& attacking,
                   const std::string& priming, const std::string& anchoring, int a, int b, int c, int d, int e,
                   const std::string& f_purerace, const std::string& f_racing, const std::string& f_attacking,
                   const std::string& f_priming, const std::string& f_anchoring, int fa, int fb, int fc, int fd,
                   int fe, int32_t n_trials, int32_t truncation_depth, int32_t decision_ply, int32_t filter_max_moves,
                   float filter_threshold, int32_t n_threads, uint32_t seed, int32_t late_ply, int32_t late_threshold,
                   bool enable_vr, bool parallelize_trials, TrialEvalConfig checker, TrialEvalConfig checker_late,
                   TrialEvalConfig cube, TrialEvalConfig cube_late, int32_t ultra_late_threshold) {
                    const RolloutConfig config = make_config(
                        {n_trials, truncation_depth, decision_ply, filter_max_moves, filter_threshold, n_threads, seed,
                         late_ply, late_threshold, enable_vr, parallelize_trials, checker, checker_late, cube,
                         cube_late, ultra_late_threshold});
                    auto leaf = std::make_shared<GamePlanStrategy>(purerace, racing, attacking, priming, anchoring, a,
                                                                   b, c, d, e);
                    auto filter = std::make_shared<GamePlanStrategy>(f_purerace, f_racing, f_attacking, f_priming,
                                                                     f_anchoring, fa, fb, fc, fd, fe);
                    return make_rollout(std::move(leaf), std::move(filter), config);
                },
                py::arg("purerace_weights"), py::arg("racing_weights"), py::arg("attacking_weights"),
                py::arg("priming_weights"), py::arg("anchoring_weights"), py::arg("n_hidden_purerace") = 200,
                py::arg("n_hidden_racing") = 400, py::arg("n_hidden_attacking") = 400,
                py::arg("n_hidden_priming") = 400, py::arg("n_hidden_anchoring") = 400,
                py::arg("filter_purerace_weights"), py::arg("filter_racing_weights"),
                py::arg("filter_attacking_weights"), py::arg("filter_priming_weights"),
                py::arg("filter_anchoring_weights"), py::arg("filter_n_hidden_purerace") = 100,
                py::arg("filter_n_hidden_racing") = 200, py::arg("filter_n_hidden_attacking") = 200,
                py::arg("filter_n_hidden_priming") = 200, py::arg("filter_n_hidden_anchoring") = 200, trial_args...,
                "Create hybrid rollout strategy with separate filter and leaf 5-NN strategies");
        },
        trial_arg_list(36, 7, 0, false));
}

void register_cube_decision_rollout(py::module_& m) {
    m.def(
        "cube_decision_rollout",
        [](Values checkers, int32_t cube_value, CubeOwner owner, const std::string& purerace,
           const std::string& racing, const std::string& attacking, const std::string& priming,
           const std::string& anchoring, int a, int b, int c, int d, int e, int32_t n_trials,
           int32_t truncation_depth, int32_t decision_ply, int32_t filter_max_moves, float filter_threshold,
           int32_t n_threads, uint32_t seed, int32_t late_ply, int32_t late_threshold, int32_t away1, int32_t away2,
           bool is_crawford, float cube_x_override, bool enable_vr, bool jacoby, bool beaver, int32_t max_cube_value,
           TrialEvalConfig checker, TrialEvalConfig checker_late, TrialEvalConfig cube, TrialEvalConfig cube_late,
           int32_t ultra_late_threshold, const py::object& progress) {
            const Board board = to_board(checkers);
            const bool race = is_race(board);
            const CubeInfo info = rollout_cube_info(cube_value, owner, away1, away2, is_crawford, cube_x_override,
                                                    jacoby, beaver, max_cube_value);
            const RolloutConfig config =
                make_config({n_trials, truncation_depth, decision_ply, filter_max_moves, filter_threshold, n_threads,
                             seed, late_ply, late_threshold, enable_vr, false, checker, checker_late, cube, cube_late,
                             ultra_late_threshold});
            auto base = std::make_shared<GamePlanStrategy>(purerace, racing, attacking, priming, anchoring, a, b, c, d,
                                                           e);
            RolloutStrategy strategy(std::move(base), config);
            ProgressRelay relay(progress);
            const ProgressFn fn = relay.function();
            const CubeRolloutResult r =
                relay.run([&] { return rollout_cube_decision(strategy, board, info, fn); });
            return cube_decision_dict(r, info, race);
        },
        py::arg("checkers"), py::arg("cube_value") = 1, py::arg("owner") = CubeOwner::CENTERED,
        py::arg("purerace_weights") = "", py::arg("racing_weights") = "", py::arg("attacking_weights") = "",
        py::arg("priming_weights") = "", py::arg("anchoring_weights") = "", py::arg("n_hidden_purerace") = 200,
        py::arg("n_hidden_racing") = 400, py::arg("n_hidden_attacking") = 400, py::arg("n_hidden_priming") = 400,
        py::arg("n_hidden_anchoring") = 400, py::arg("n_trials") = 1296, py::arg("truncation_depth") = 0,
        py::arg("decision_ply") = 1, py::arg("filter_max_moves") = 5, py::arg("filter_threshold") = 0.08f,
        py::arg("n_threads") = 0, py::arg("seed") = 42u, py::arg("late_ply") = -1, py::arg("late_threshold") = 20,
        py::arg("away1") = 0, py::arg("away2") = 0, py::arg("is_crawford") = false,
        py::arg("cube_x_override") = -1.0f, py::arg("enable_vr") = true, py::arg("jacoby") = true,
        py::arg("beaver") = true, py::arg("max_cube_value") = 0, py::arg_v("checker", TrialEvalConfig(), "TrialEvalConfig()"),
        py::arg_v("checker_late", TrialEvalConfig(), "TrialEvalConfig()"), py::arg_v("cube", TrialEvalConfig(), "TrialEvalConfig()"),
        py::arg_v("cube_late", TrialEvalConfig(), "TrialEvalConfig()"), py::arg("ultra_late_threshold") = 2,
        py::arg("progress") = py::none(),
        "Networks load on every call: for many positions build one strategy with create_rollout_5nn and\n"
        "use RolloutStrategy.cube_decision. Money equities are in units of the current cube (double/pass\n"
        "is 1.0); in match play the rolled-out match-winning chances convert with mwc2eq, their standard\n"
        "errors by the delta method.\n"
        "Cubeful rollout with separate checker/cube strategies during trial games.\n"
        "Two branches (ND and DT) share same board/dice. Cube decisions use configured cube strategy.\n"
        "Pass checker/cube TrialEvalConfig for separate checker/cube evaluation strengths.");
}

void register_rollout_set_bearoff_db(py::module_& m) {
    m.def(
        "rollout_set_bearoff_db",
        [](RolloutStrategy& strategy, std::shared_ptr<BearoffDB> db) {
            without_gil([&] { strategy.set_bearoff_db(std::move(db)); });
        },
        py::arg("strategy").none(false), py::arg("db").none(true),
        "The strategy keeps the database alive; None detaches it. Bearoff positions are answered exactly\n"
        "while the database is loaded when this is called.\n"
        "Set bearoff DB on a RolloutStrategy for exact bearoff evaluation");
}

void register_rollout_pair_factory(py::module_& m) {
    def_pair_list_factory<GamePlanPairStrategy>(m, "create_rollout_pair",
                                                "Create RolloutStrategy from 17-NN Pair base strategy");
}

void register_rollout_backgame_factory(py::module_& m) {
    def_pair_list_factory<BackgameAwarePairStrategy>(m, "create_rollout_stage9",
                                                     "Create RolloutStrategy from 19-NN Backgame-Aware Pair base strategy");
}

void register_rollout_any_factory(py::module_& m) {
    std::apply(
        [&](auto&&... trial_args) {
            m.def(
                "create_rollout",
                [](const std::string& strategy_type, Paths weight_paths, Sizes hidden_sizes, int32_t n_trials,
                   int32_t truncation_depth, int32_t decision_ply, int32_t filter_max_moves, float filter_threshold,
                   int32_t n_threads, uint32_t seed, int32_t late_ply, int32_t late_threshold, bool enable_vr,
                   bool parallelize_trials, TrialEvalConfig checker, TrialEvalConfig checker_late,
                   TrialEvalConfig cube, TrialEvalConfig cube_late, int32_t ultra_late_threshold,
                   bool cubeful_trial_moves, int32_t cubeful_late_threshold, double target_se, int32_t max_batches,
                   int32_t truncation_ply) {
                    RolloutConfig config = make_config(
                        {n_trials, truncation_depth, decision_ply, filter_max_moves, filter_threshold, n_threads, seed,
                         late_ply, late_threshold, enable_vr, parallelize_trials, checker, checker_late, cube,
                         cube_late, ultra_late_threshold});
                    config.cubeful_trial_moves = cubeful_trial_moves;
                    config.cubeful_late_threshold = cubeful_late_threshold;
                    config.target_se = target_se;
                    config.max_batches = max_batches;
                    config.truncation_ply = truncation_ply;
                    return make_rollout(create_strategy(strategy_type, weight_paths, hidden_sizes), nullptr, config);
                },
                py::arg("strategy_type"), py::arg("weight_paths"), py::arg("hidden_sizes"), trial_args...,
                py::arg("cubeful_trial_moves") = true, py::arg("cubeful_late_threshold") = 0,
                py::arg("target_se") = 0.0, py::arg("max_batches") = 50, py::arg("truncation_ply") = -1,
                "Create RolloutStrategy from any base strategy type");
        },
        trial_arg_list(1296, 0, 1, true));
}

}  // namespace ravek::bindings
