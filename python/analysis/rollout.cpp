/*
 * Registers RolloutStrategy for Python. It covers the controls (config, cancel, seed, pre-filter),
 * cubeless and cubeful rollouts of a post-move position, and rollout cube decisions. It also
 * registers the factories that build rollouts over game plans, pair lists or a named strategy
 * type, a standalone cube_decision_rollout, and the bearoff-database setter. Every factory
 * collects the same sixteen trial settings into one RolloutConfig through make_config, which
 * rejects n_trials below 1. The factory families differ only in four defaults, held in
 * TrialDefaults. Long rollouts take a progress object wrapped in a ProgressRelay, whose function()
 * is handed to the rollout and whose run() executes it. Result dicts are built once the rollout
 * returns.
 */
#include "python/analysis/rollout.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bearoff/bearoff_db.h"
#include "core/board.h"
#include "python/conventions.h"
#include "python/game_plan_params.h"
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
    // make_config fills this struct with a brace list in declaration order. Reordering fields of
    // the same type, such as the int32_t ones, would still compile but would shift values into the
    // wrong settings.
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
    // cube_decision_rollout always passes false here, whatever the defaults of the factories.
    bool parallelize_trials;
    TrialEvalConfig checker;
    TrialEvalConfig checker_late;
    TrialEvalConfig cube;
    TrialEvalConfig cube_late;
    int32_t ultra_late_threshold;
};

void check_trials(int32_t n_trials) {
    // n_trials of 0 or below throws, while 1 is accepted.
    if (n_trials < 1) throw std::invalid_argument("n_trials must be at least 1, got " + std::to_string(n_trials));
}

RolloutConfig make_config(const TrialArgs& a) {
    // The check runs before any other field is copied, so a bad count throws before a strategy is
    // built. The remaining settings pass through unchecked.
    check_trials(a.n_trials);
    RolloutConfig c;
    c.n_trials = a.n_trials;
    c.truncation_depth = a.truncation_depth;
    c.decision_ply = a.decision_ply;
    c.enable_vr = a.enable_vr;
    c.parallelize_trials = a.parallelize_trials;
    // The two filter settings are combined into the MoveFilter record that the MultiPly factories
    // also use.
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
auto trial_arg_list(int32_t n_trials, int32_t truncation_depth, int32_t n_threads, bool parallelize_trials) {
    // The order must match the trial parameters of trial_factory's lambda. arg_v supplies the text
    // "TrialEvalConfig()" as the default shown in signatures, instead of a repr of the default
    // object.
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
    // cube_value and owner pass through the checked_ helpers, and the away pair through
    // check_match_score, before they are stored. cube_x_override, jacoby, beaver and
    // max_cube_value are copied as given.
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

// The fields both rollout results share, in the order the dicts list them.
py::dict rollout_fields(const Probs& probs, double equity, double std_error, const Probs& prob_std_errors,
                        double scalar_vr_equity, double scalar_vr_se) {
    // The shared keys come first. cubeful_rollout_dict then appends its two cubeful keys after
    // them.
    py::dict d;
    d["probs"] = probs_to_list(probs);
    d["equity"] = equity;
    d["std_error"] = std_error;
    d["prob_std_errors"] = probs_to_list(prob_std_errors);
    d["scalar_vr_equity"] = scalar_vr_equity;
    d["scalar_vr_se"] = scalar_vr_se;
    return d;
}

py::dict rollout_dict(const RolloutResult& r) {
    // RolloutResult names its probabilities mean_probs, and they appear under "probs" like in the
    // cubeful dict.
    return rollout_fields(r.mean_probs, r.equity, r.std_error, r.prob_std_errors, r.scalar_vr_equity,
                          r.scalar_vr_se);
}

py::dict cubeful_rollout_dict(const CubefulRolloutResult& r) {
    py::dict d =
        rollout_fields(r.probs, r.equity, r.std_error, r.prob_std_errors, r.scalar_vr_equity, r.scalar_vr_se);
    // Both cubeful values are cast to float, so the Python numbers carry at most single precision.
    d["cubeful_equity"] = static_cast<float>(r.cubeful_equity);
    d["cubeful_se"] = static_cast<float>(r.cubeful_se);
    return d;
}

py::dict cube_decision_dict(const CubeRolloutResult& r, const CubeInfo& info, bool race) {
    // The should_double, should_take and equity values come from decide_from_cube_rollout applied
    // with the same CubeInfo used for the rollout. The probabilities and cubeless values come
    // straight from the rollout result.
    const RolloutCubeDecision d = decide_from_cube_rollout(r, info);
    py::dict out;
    out["probs"] = probs_to_list(r.probs);
    out["prob_std_errors"] = probs_to_list(r.prob_std_errors);
    // cubeless_equity is narrowed to float here, while cubeless_se is passed on unchanged.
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
    // race is passed in, computed from the starting board before the rollout, rather than taken
    // from the result.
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

using RolloutClass = py::class_<RolloutStrategy, Strategy, std::shared_ptr<RolloutStrategy>>;

// The settings and the controls of a running rollout.
void def_rollout_controls(RolloutClass& cls) {
    // reference_internal makes the returned object alias the strategy's own config and keeps the
    // strategy alive while it exists. Assigning fields through it changes the settings of the next
    // rollout.
    cls.def(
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
                // The PubEval is copy-constructed into a new shared object, so later use of the
                // Python filter object does not reach the strategy. The copy is made while the
                // lock is still held, before the setter runs.
                auto copy = std::make_shared<PubEval>(filter);
                without_gil([&] { s.set_move_filter(std::move(copy)); });
            },
            py::arg("filter").none(false), "Set PubEval or other cheap strategy as pre-filter for N-ply opponent moves");
}

// The rollouts of a position after a move: cubeless, then cubeful.
void def_position_rollouts(RolloutClass& cls) {
    cls.def(
           "rollout_position",
           [](const RolloutStrategy& s, Values board) {
               // The board is converted while the lock is held, and only the rollout runs inside
               // without_gil.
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
                // The result is copied out of relay.run, and the dict is built only after the
                // rollout has finished.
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
                // The cube state is validated before the relay is created, so bad cube arguments
                // throw before any trial runs.
                const CubeInfo info = rollout_cube_info(cube_value, owner, away1, away2, is_crawford, cube_x_override,
                                                        jacoby, beaver, max_cube_value);
                ProgressRelay relay(progress);
                const ProgressFn fn = relay.function();
                const CubefulRolloutResult r = relay.run([&] { return s.cubeful_evaluate_board(b, info, fn); });
                return cubeful_rollout_dict(r);
            },
            py::arg("board"), py::arg("pre_move_board"), py::arg("cube_value") = 1, py::arg("owner"),
            py::arg("away1") = 0, py::arg("away2") = 0, py::arg("is_crawford") = false,
            py::arg("cube_x_override") = -1.0f, py::arg("jacoby") = true, py::arg("beaver") = true,
            py::arg("max_cube_value") = 0, py::arg("progress") = py::none(),
            "Rollout-level cubeful equity of a post-move position, including the opponent's optimal cube action at "
            "the start of their turn. Mirrors the multi-ply cubeful_equity_nply(opp_perspective) pattern so "
            "checker_play and cube_action stay consistent at the same eval level. Returns cubeless probs/equity from "
            "the same trials.");
}

// RolloutStrategy.cube_decision: the decision dict, with how far the batches
// went when the config asks for a target standard error.
py::dict strategy_cube_decision(const RolloutStrategy& s, const Board& b, const CubeInfo& info,
                                const py::object& progress) {
    // Race status is taken from the starting board before the rollout runs.
    const bool race = is_race(b);
    ProgressRelay relay(progress);
    const ProgressFn fn = relay.function();
    const CubeRolloutResult r = relay.run([&] { return s.rollout_cube(b, info, fn); });
    py::dict d = cube_decision_dict(r, info, race);
    // The four extra keys appear only when the rollout ran in batches. Unbatched results keep the
    // plain decision dict.
    if (r.batched) {
        d["batches"] = r.batches;
        d["total_trials"] = r.total_trials;
        d["converged"] = r.converged;
        // This is the raw no-double standard error, so in match play it stays in
        // match-winning-chance units while "equity_nd_se" holds the converted value.
        d["stopping_se"] = r.equity_nd_se;  // before any conversion to equity
    }
    return d;
}

// The seed of the next rollouts and the cube decision by rollout.
void def_seed_and_cube_decision(RolloutClass& cls) {
    cls.def(
           "set_seed", [](RolloutStrategy& s, uint32_t seed) { without_gil([&] { s.set_seed(seed); }); },
           py::arg("seed"))
        .def(
            "cube_decision",
            [](const RolloutStrategy& s, Values checkers, int32_t cube_value, CubeOwner owner, int32_t away1,
               int32_t away2, bool is_crawford, float cube_x_override, bool jacoby, bool beaver,
               int32_t max_cube_value, const py::object& progress) {
                const Board b = to_board(checkers);
                const CubeInfo info = rollout_cube_info(cube_value, owner, away1, away2, is_crawford, cube_x_override,
                                                        jacoby, beaver, max_cube_value);
                return strategy_cube_decision(s, b, info, progress);
            },
            py::arg("checkers"), py::arg("cube_value") = 1, py::arg("owner"), py::arg("away1") = 0,
            py::arg("away2") = 0, py::arg("is_crawford") = false, py::arg("cube_x_override") = -1.0f,
            py::arg("jacoby") = true, py::arg("beaver") = true, py::arg("max_cube_value") = 0,
            py::arg("progress") = py::none(),
            (std::string(kTargetUnitsDoc) + "Cubeful cube-action rollout using an existing rollout strategy").c_str());
}

std::shared_ptr<RolloutStrategy> make_rollout(std::shared_ptr<Strategy> base, std::shared_ptr<Strategy> filter,
                                              const RolloutConfig& config) {
    // filter may be null; the pair-list factories and the any-type factory pass nullptr.
    return std::make_shared<RolloutStrategy>(std::move(base), std::move(filter), config);
}

// A factory function whose parameters are Lead..., the trial settings
// n_trials .. ultra_late_threshold, then Tail...: the settings become one
// checked RolloutConfig, handed to build ahead of the lead and tail values.
template <class... Lead, class... Tail, class Build>
auto trial_factory(Params<Lead...>, Params<Tail...>, Build build) {
    // build is captured by copy. The Python argument order is Lead, then the sixteen trial
    // settings, then Tail, which is the same order as tuple_cat(lead, trial_args, tail) in
    // def_factory. For create_rollout, Lead is type, paths and sizes, and Tail holds the five
    // batching and cubeful settings.
    return [build](Lead... lead, int32_t n_trials, int32_t truncation_depth, int32_t decision_ply,
                   int32_t filter_max_moves, float filter_threshold, int32_t n_threads, uint32_t seed, int32_t late_ply,
                   int32_t late_threshold, bool enable_vr, bool parallelize_trials, TrialEvalConfig checker,
                   TrialEvalConfig checker_late, TrialEvalConfig cube, TrialEvalConfig cube_late,
                   int32_t ultra_late_threshold, Tail... tail) {
        // The config is made and checked first, so an n_trials of 0 throws before build loads any
        // network.
        RolloutConfig config =
            make_config({n_trials, truncation_depth, decision_ply, filter_max_moves, filter_threshold, n_threads, seed,
                         late_ply, late_threshold, enable_vr, parallelize_trials, checker, checker_late, cube,
                         cube_late, ultra_late_threshold});
        // The config goes to build ahead of the lead and tail values, which is why each build
        // function takes the config as its first parameter.
        return build(std::move(config), lead..., tail...);
    };
}

// The defaults of the trial settings that differ between the factory families.
struct TrialDefaults {
    int32_t n_trials;
    int32_t truncation_depth;
    int32_t n_threads;
    bool parallelize_trials;
};

// Game-plan factories default to 36 trials, truncation_depth 7, n_threads 0 and no trial
// parallelism. List factories default to 1296 trials, truncation_depth 0, n_threads 1 and parallel
// trials.
constexpr TrialDefaults kGamePlanTrials{36, 7, 0, false};
constexpr TrialDefaults kListTrials{1296, 0, 1, true};

// Registers a factory: the lead arguments, the trial settings, the tail
// arguments, then the docstring.
template <class Function, class LeadArgs, class TailArgs = std::tuple<>>
void def_factory(py::module_& m, const char* name, Function function, const LeadArgs& lead, TrialDefaults trials,
                 const char* doc, const TailArgs& tail = {}) {
    // The other twelve trial defaults are fixed in trial_arg_list and are shared by all families.
    const auto trial_args =
        trial_arg_list(trials.n_trials, trials.truncation_depth, trials.n_threads, trials.parallelize_trials);
    // tail defaults to an empty tuple, so factories without trailing arguments register only the
    // lead arguments and the trial settings.
    std::apply([&](const auto&... args) { m.def(name, function, args..., doc); },
               std::tuple_cat(lead, trial_args, tail));
}

// The rollout over the leaf game plan and, for a hybrid, the filter's.
const auto game_plan_rollout = [](const RolloutConfig& config, const auto&... values) {
    // The values are forwarded in the order the GamePlanParams or HybridGamePlanParams pack lists
    // them. For the hybrid form, the filter strategy comes from the second group.
    auto [leaf, filter] = leaf_and_filter(values...);
    return make_rollout(std::move(leaf), std::move(filter), config);
};

// A factory over a base built from the pair lists.
template <class Base>
void def_pair_list_factory(py::module_& m, const char* name, const char* doc) {
    const auto build = [](const RolloutConfig& config, Paths weight_paths, Sizes hidden_sizes) {
        // Base loads weight_paths with hidden_sizes only after trial_factory has checked the
        // config. No filter strategy is given.
        return make_rollout(std::make_shared<Base>(weight_paths, hidden_sizes), nullptr, config);
    };
    def_factory(m, name, trial_factory(Params<Paths, Sizes>{}, Params<>{}, build),
                std::make_tuple(py::arg("weight_paths"), py::arg("hidden_sizes")), kListTrials, doc);
}

}  // namespace

void register_rollout_strategy(py::module_& m) {
    // There is no constructor, so Python obtains instances only from the factories registered here
    // and in the pair, backgame and any-type functions.
    RolloutClass cls(m, "RolloutStrategy");
    def_rollout_controls(cls);
    def_position_rollouts(cls);
    def_seed_and_cube_decision(cls);

    // The empty Tail pack means these factories end at ultra_late_threshold.
    def_factory(m, "create_rollout_5nn", trial_factory(GamePlanParams{}, Params<>{}, game_plan_rollout),
                game_plan_arg_list(kGamePlanNames, 120, 250), kGamePlanTrials,
                "Create rollout strategy wrapping 5-NN GamePlanStrategy");
    def_factory(m, "create_rollout_hybrid_5nn", trial_factory(HybridGamePlanParams{}, Params<>{}, game_plan_rollout),
                std::tuple_cat(game_plan_arg_list(kGamePlanNames, 200, 400),
                               game_plan_arg_list(kFilterGamePlanNames, 100, 200)),
                kGamePlanTrials, "Create hybrid rollout strategy with separate filter and leaf 5-NN strategies");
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
            // The board is converted and classified as a race before any networks load.
            const Board board = to_board(checkers);
            const bool race = is_race(board);
            const CubeInfo info = rollout_cube_info(cube_value, owner, away1, away2, is_crawford, cube_x_override,
                                                    jacoby, beaver, max_cube_value);
            // parallelize_trials is fixed to false here, since this function has no such
            // parameter.
            const RolloutConfig config =
                make_config({n_trials, truncation_depth, decision_ply, filter_max_moves, filter_threshold, n_threads,
                             seed, late_ply, late_threshold, enable_vr, false, checker, checker_late, cube, cube_late,
                             ultra_late_threshold});
            // A new GamePlanStrategy is built on every call from the five weight paths and five
            // hidden sizes, so the networks load each time.
            auto base = std::make_shared<GamePlanStrategy>(purerace, racing, attacking, priming, anchoring, a, b, c, d,
                                                           e);
            // This strategy lives on the stack, gets no filter strategy and no pre-filter, and is
            // destroyed when the call returns.
            RolloutStrategy strategy(std::move(base), config);
            ProgressRelay relay(progress);
            const ProgressFn fn = relay.function();
            // This calls the free rollout_cube_decision rather than rollout_cube, and the result
            // gets no batch keys.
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
            // Attaching the database runs inside without_gil. The strategy keeps its own
            // shared_ptr to the database.
            without_gil([&] { strategy.set_bearoff_db(std::move(db)); });
        },
        py::arg("strategy").none(false), py::arg("db").none(true),
        "The strategy keeps the database alive; None detaches it. Bearoff positions are answered exactly\n"
        "whenever the database is loaded, also when it is loaded or generated after this call.\n"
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
    // config arrives as a copy, so the five settings outside TrialArgs can be set on it before the
    // strategy is built.
    const auto build = [](RolloutConfig config, Name strategy_type, Paths weight_paths, Sizes hidden_sizes,
                          bool cubeful_trial_moves, int32_t cubeful_late_threshold, double target_se,
                          int32_t max_batches, int32_t truncation_ply) {
        config.cubeful_trial_moves = cubeful_trial_moves;
        config.cubeful_late_threshold = cubeful_late_threshold;
        config.target_se = target_se;
        config.max_batches = max_batches;
        config.truncation_ply = truncation_ply;
        return make_rollout(create_strategy(strategy_type, weight_paths, hidden_sizes), nullptr, config);
    };
    using Lead = Params<Name, Paths, Sizes>;
    using Tail = Params<bool, int32_t, double, int32_t, int32_t>;
    // The tail defaults are target_se 0.0 and max_batches 50; according to kTargetUnitsDoc,
    // batching needs target_se above 0.
    def_factory(m, "create_rollout", trial_factory(Lead{}, Tail{}, build),
                std::make_tuple(py::arg("strategy_type"), py::arg("weight_paths"), py::arg("hidden_sizes")),
                kListTrials, "Create RolloutStrategy from any base strategy type",
                std::make_tuple(py::arg("cubeful_trial_moves") = true, py::arg("cubeful_late_threshold") = 0,
                                py::arg("target_se") = 0.0, py::arg("max_batches") = 50,
                                py::arg("truncation_ply") = -1));
}

}  // namespace ravek::bindings
