/*
 * Builds the 1-ply evaluate_cube_decision* functions and the N-ply cube_decision_nply* functions
 * for three kinds of base strategy from one pair of templates. Each call builds its base strategy
 * from the given weights or strategy type. It then checks the cube state, wraps the base in a
 * BearoffStrategy when a loaded database is given, and answers with a dict. The 1-ply path
 * evaluates with the interpreter lock held and turns probabilities into a decision through the
 * cube life. The N-ply path releases the lock and may run the cubeful decision and a separate
 * cubeless probability search at the same time. A Variant records what differs between the
 * families.
 */
#include "python/analysis/cube_decisions.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bearoff/bearoff_db.h"
#include "bearoff/bearoff_strategy.h"
#include "python/conventions.h"
#include "python/game_plan_params.h"
#include "runtime/threadpool.h"
#include "core/board.h"
#include "search/cube_details.h"
#include "cube/cube_theory.h"
#include "search/cubeful_nply.h"
#include "nn/network_cache.h"
#include "search/multiply_strategy.h"
#include "strategy/game_plan_strategy.h"
#include "strategy/pair_strategies.h"
#include "strategy/pubeval.h"
#include "strategy/strategy_factory.h"

namespace ravek::bindings {

namespace {

using Values = const std::vector<int32_t>&;
using Paths = const std::vector<std::string>&;
using Sizes = const std::vector<int>&;

// An absent or unloaded database leaves the base unwrapped, so passing an empty BearoffDB is
// accepted and simply ignored.
std::shared_ptr<Strategy> with_bearoff(std::shared_ptr<Strategy> base, const std::shared_ptr<BearoffDB>& db) {
    if (db && db->is_loaded()) {
        return std::make_shared<BearoffStrategy>(std::move(base), std::shared_ptr<const BearoffDB>(db));
    }
    return base;
}

// The 1-ply and the N-ply dicts both carry these seven keys.
void put_decision(py::dict& d, const CubeDecision& c) {
    d["equity_nd"] = c.equity_nd;
    d["equity_dt"] = c.equity_dt;
    d["equity_dp"] = c.equity_dp;
    d["should_double"] = c.should_double;
    d["should_take"] = c.should_take;
    d["optimal_equity"] = c.optimal_equity;
    d["is_beaver"] = c.is_beaver;
}

// The evaluator of a decision, once the cube state is found sound.
std::shared_ptr<Strategy> checked_evaluator(const CubeInfo& a, const std::shared_ptr<Strategy>& base,
                                            const std::shared_ptr<BearoffDB>& db) {
    // The checks run in this order and the first failure raises; no evaluator is built after a
    // failed check.
    checked_owner(a.owner);
    checked_cube_value(a.cube_value);
    check_match_score(a.away1, a.away2);
    return with_bearoff(base, db);
}

// The 1-ply decision once the base is built.
py::dict one_ply_decision(const Board& board, const std::shared_ptr<Strategy>& base, const CubeInfo& a,
                          const std::shared_ptr<BearoffDB>& db) {
    const std::shared_ptr<Strategy> evaluator = checked_evaluator(a, base, db);
    // The race flag is taken from the board as given and used both for the evaluation and for the
    // cube life estimate.
    const bool race = is_race(board);
    // A finished board is answered by the evaluator from its terminal values.
    const Probs probs = invert_probs(evaluator->evaluate_probs(flip_board(board), race));
    float x;
    // For example, cube_x_override 0.7 gives x = 0.7, while the default -1 computes x from the pip
    // counts; an override of exactly 0 is used as given.
    if (a.cube_x_override >= 0.0f) {
        x = a.cube_x_override;
    } else {
        const std::pair<int, int> pips = pip_counts(board);
        x = cube_efficiency(probs, race, pips.first, pips.second);
    }
    // The decision is computed from the same probs that the dict reports.
    const CubeDecision decision = cube_decision_1ply(probs, a, x);
    py::dict d;
    d["probs"] = probs_to_list(probs);
    d["cubeless_equity"] = cubeless_equity(probs);
    d["cube_x"] = x;
    put_decision(d, decision);
    d["is_race"] = race;
    return d;
}

py::dict roll_detail_dict(const RollDetail& r) {
    py::dict d;
    d["die1"] = r.die1;
    d["die2"] = r.die2;
    d["checkers"] = board_to_list(r.checkers);
    d["cubeful_equity"] = r.cubeful_equity;
    d["probs"] = probs_to_list(r.probs);
    return d;
}

py::list roll_details_to_list(const std::vector<RollDetailEntry>& entries) {
    py::list out;
    for (const RollDetailEntry& e : entries) {
        py::dict d = roll_detail_dict(e.detail);
        // A game-over entry carries only its own detail. When opponent_dp is set, that flag
        // replaces the reply list. An entry with neither replies nor the flag gets neither key.
        if (!e.game_over) {
            if (e.opponent_dp) {
                d["opponent_dp"] = true;
            } else if (!e.opponent_rolls.empty()) {
                py::list replies;
                for (const RollDetail& r : e.opponent_rolls) replies.append(roll_detail_dict(r));
                d["opponent_rolls"] = replies;
            }
        }
        out.append(d);
    }
    return out;
}

// What sets the N-ply variants apart besides their evaluator.
struct Variant {
    // The text of the invalid_argument raised by check_details_request.
    const char* details_message;
    // Whether N-ply decisions receive the shared PubEval from unified_prefilter as a prefilter;
    // otherwise they get nullptr.
    bool shared_prefilter;
    // Whether the cubeless probability search may use n_threads threads.
    bool parallel_probability_search;
};

// The game-plan and pair families use neither extra and differ from the unified family only here.
const Variant kGamePlanVariant{"incl_2ply_details requires n_plies >= 2 (analysis depth not deep enough)", false,
                               false};
const Variant kUnifiedVariant{"incl_2ply_details requires n_plies >= 2", true, true};

const std::shared_ptr<PubEval>& unified_prefilter() {
    // This function-local static is made on the first call and then shared by every later call and
    // thread.
    static const std::shared_ptr<PubEval> pubeval = std::make_shared<PubEval>();
    return pubeval;
}

// This runs before the base strategy is built, so an impossible details request fails without
// loading any network.
void check_details_request(const Variant& v, bool incl_2ply_details, int32_t n_plies) {
    if (incl_2ply_details && n_plies < 2) throw std::invalid_argument(v.details_message);
}

py::dict nply_decision(const Board& board, const std::shared_ptr<Strategy>& base, const CubeInfo& a,
                       int32_t n_plies, int32_t filter_max_moves, float filter_threshold, int32_t n_threads,
                       const std::shared_ptr<BearoffDB>& db, bool incl_2ply_details, const Variant& v) {
    const std::shared_ptr<Strategy> evaluator = checked_evaluator(a, base, db);
    const CubeInfo& info = a;
    const MoveFilter filter{filter_max_moves, filter_threshold};
    // The raw pointer refers to the static PubEval, which lives for the rest of the program and so
    // outlasts the search.
    const Strategy* prefilter = v.shared_prefilter ? unified_prefilter().get() : nullptr;
    // This uses the same rule as with_bearoff, so the probability search gets the database exactly
    // when the decision's evaluator is wrapped.
    const bool loaded = db && db->is_loaded();
    CubeDetails details;
    CubeDecision decision{};
    Probs probs{};
    // Where the decision may use the pool (two threads or more, three plies or
    // more), it runs there while this thread runs the probability search; the
    // calling thread's share of the decision's threads goes to the latter.
    const bool together = n_threads >= 2 && n_plies >= 3;
    // For example, n_threads 4 with n_plies 3 gives the decision 3 threads while this thread
    // searches; with n_plies 2 the decision gets all 4.
    const int32_t decision_threads = together ? n_threads - 1 : n_threads;
    without_gil([&] {
        const auto decide = [&] {
            if (incl_2ply_details) {
                decision = cube_decision_nply_with_details(board, info, *evaluator, n_plies, filter, decision_threads,
                                                           details, prefilter);
            } else {
                decision = nply_cube_decision(board, info, *evaluator, n_plies, filter, decision_threads, prefilter);
            }
        };
        const auto search_probs = [&] {
            // In the unified variant with n_threads 4, the search runs in parallel with 4 threads.
            // In the game-plan variant, the parallel flag is false and the thread count is 0
            // whatever n_threads is.
            MultiPlyStrategy search(evaluator, n_plies, filter, false,
                                    v.parallel_probability_search && n_threads > 1,
                                    v.parallel_probability_search ? n_threads : 0);
            if (loaded) search.set_bearoff_db(db);
            const Board flipped = flip_board(board);
            const Probs p = search.evaluate_board(flipped, flipped);
            // clear_cache is static, so it empties the class-wide cache after every probability
            // search.
            MultiPlyStrategy::clear_cache();
            // The search ran on the flipped board, so its probabilities are turned back to the
            // view of the player at board, as in the 1-ply path.
            probs = invert_probs(p);
        };
        // Each lambda writes only its own results (decision and details, or probs), and these are
        // read only after without_gil returns.
        run_alongside(together, decide, search_probs);
    });
    py::dict d;
    d["probs"] = probs_to_list(probs);
    d["cubeless_equity"] = cubeless_equity(probs);
    put_decision(d, decision);
    d["n_plies"] = n_plies;
    // The details key is present only when it was requested; it holds the no-double and
    // double/take roll lists.
    if (incl_2ply_details) {
        py::dict dd;
        dd["nd"] = roll_details_to_list(details.nd);
        dd["dt"] = roll_details_to_list(details.dt);
        d["details"] = dd;
    }
    return d;
}

// This note is appended to every N-ply docstring; for cube_decision_nply, whose head is empty, it
// is the whole docstring.
constexpr const char* kFilterNote =
    "filter_max_moves and filter_threshold are accepted and change nothing: the cubeful search prunes replies "
    "by its own rules.";

// The 1-ply decision function: the board and cube, BaseArgs (what make_base
// builds the base strategy from), then the rest of the cube state.
template <class... BaseArgs, class MakeBase>
auto one_ply_function(MakeBase make_base) {
    // The BaseArgs pack sits between owner and away1, so the Python order is board, cube, base
    // arguments, then cube state; the py::arg tuples in def_cube_decisions must list names in
    // exactly this order.
    return [make_base](Values checkers, int32_t cube_value, CubeOwner owner, BaseArgs... base_args, int32_t away1,
                       int32_t away2, bool is_crawford, float cube_x_override, bool jacoby, bool beaver,
                       int32_t max_cube_value, std::shared_ptr<BearoffDB> bearoff_db) {
        const Board board = to_board(checkers);
        // The base strategy is built on every call, with the lock held and before any check of the
        // cube state.
        const std::shared_ptr<Strategy> base = make_base(base_args...);
        return one_ply_decision(
            board, base,
            CubeInfo{cube_value, owner, away1, away2, is_crawford, cube_x_override, jacoby, beaver, max_cube_value},
            bearoff_db);
    };
}

// The N-ply decision function: the board, cube and depth, BaseArgs, the
// filter settings and threads, then the rest of the cube state.
template <class... BaseArgs, class MakeBase>
auto nply_function(MakeBase make_base, const Variant& v) {
    // Here n_plies comes before the base arguments and the search settings come after them,
    // matching the tuple order that def_cube_decisions concatenates.
    return [make_base, v](Values checkers, int32_t cube_value, CubeOwner owner, int32_t n_plies, BaseArgs... base_args,
                          int32_t filter_max_moves, float filter_threshold, int32_t n_threads, int32_t away1,
                          int32_t away2, bool is_crawford, float cube_x_override, bool jacoby, bool beaver,
                          int32_t max_cube_value, std::shared_ptr<BearoffDB> bearoff_db, bool incl_2ply_details) {
        // The details check comes first, so it fails before the board is converted or any network
        // is loaded.
        check_details_request(v, incl_2ply_details, n_plies);
        const Board board = to_board(checkers);
        const std::shared_ptr<Strategy> base = make_base(base_args...);
        if (v.shared_prefilter) unified_prefilter();  // made before the lock is released
        return nply_decision(
            board, base,
            CubeInfo{cube_value, owner, away1, away2, is_crawford, cube_x_override, jacoby, beaver, max_cube_value},
            n_plies, filter_max_moves, filter_threshold, n_threads, bearoff_db, incl_2ply_details, v);
    };
}

// The registered names and docstrings of one base's two decision functions;
// the N-ply docstring ends with kFilterNote.
struct DecisionNames {
    const char* one_ply;
    const char* one_ply_doc;
    const char* nply;
    const char* nply_doc_head;
};

// Registers the 1-ply, then the N-ply decision over the base that make_base
// builds from BaseArgs, whose arguments are base_args.
template <class... BaseArgs, class MakeBase, class BaseArgList>
void def_cube_decisions(py::module_& m, Params<BaseArgs...>, const DecisionNames& names, MakeBase make_base,
                        const BaseArgList& base_args, const Variant& v) {
    // These tuples are shared by both functions. A bearoff_db of None arrives as an empty
    // shared_ptr, which with_bearoff and the loaded check treat as no database.
    const auto board_and_cube =
        std::make_tuple(py::arg("checkers"), py::arg("cube_value") = 1, py::arg("owner") = CubeOwner::CENTERED);
    const auto search = std::make_tuple(py::arg("filter_max_moves") = 5, py::arg("filter_threshold") = 0.08f,
                                        py::arg("n_threads") = 1);
    const auto cube_state = std::make_tuple(
        py::arg("away1") = 0, py::arg("away2") = 0, py::arg("is_crawford") = false, py::arg("cube_x_override") = -1.0f,
        py::arg("jacoby") = true, py::arg("beaver") = true, py::arg("max_cube_value") = 0,
        py::arg("bearoff_db") = py::none());
    // std::apply spreads the concatenated py::arg values and the docstring as the trailing
    // arguments of m.def.
    std::apply([&](const auto&... args) { m.def(names.one_ply, one_ply_function<BaseArgs...>(make_base), args...); },
               std::tuple_cat(board_and_cube, base_args, cube_state, std::make_tuple(names.one_ply_doc)));
    const std::string nply_doc = std::string(names.nply_doc_head) + kFilterNote;
    // n_plies, defaulting to 2, is inserted right after board and cube, and incl_2ply_details goes
    // last, just before the docstring.
    std::apply([&](const auto&... args) { m.def(names.nply, nply_function<BaseArgs...>(make_base, v), args...); },
               std::tuple_cat(board_and_cube, std::make_tuple(py::arg("n_plies") = 2), base_args, search, cube_state,
                              std::make_tuple(py::arg("incl_2ply_details") = false, nply_doc.c_str())));
}

}  // namespace

void register_pair_cube_decisions(py::module_& m) {
    def_cube_decisions(
        m, Params<Paths, Sizes>{},
        {"evaluate_cube_decision_pair", "Evaluate pre-roll probs and cube decision using 17-NN pair strategy.",
         "cube_decision_nply_pair", "N-ply cube decision using 17-NN pair strategy.\n"},
        [](Paths weight_paths, Sizes hidden_sizes) {
            // The empty default lists are passed straight to GamePlanPairStrategy together with
            // load_network_cached.
            return std::make_shared<GamePlanPairStrategy>(weight_paths, hidden_sizes, load_network_cached);
        },
        std::make_tuple(py::arg("weight_paths") = std::vector<std::string>{},
                        py::arg("hidden_sizes") = std::vector<int>{}),
        kGamePlanVariant);
}

void register_game_plan_cube_decisions(py::module_& m) {
    def_cube_decisions(
        m, GamePlanParams{},
        {"evaluate_cube_decision",
         "Evaluate pre-roll probs and cube decision for a position.\n"
         "Returns dict with probs, cubeless_equity, cube_x, equity_nd/dt/dp, should_double, should_take, "
         "optimal_equity, is_beaver.",
         "cube_decision_nply", ""},
        [](const auto&... networks) { return std::make_shared<GamePlanStrategy>(networks..., load_network_cached); },
        std::make_tuple(py::arg("purerace_weights") = "", py::arg("racing_weights") = "",
                        py::arg("attacking_weights") = "", py::arg("priming_weights") = "",
                        py::arg("anchoring_weights") = "", py::arg("n_hidden_purerace") = 200,
                        py::arg("n_hidden_racing") = 400, py::arg("n_hidden_attacking") = 400,
                        py::arg("n_hidden_priming") = 400, py::arg("n_hidden_anchoring") = 400),
        kGamePlanVariant);
}

void register_unified_cube_decisions(py::module_& m) {
    // strategy_type, weight_paths and hidden_sizes have no defaults here. Only this family uses
    // kUnifiedVariant, with its shared prefilter and parallel probability search.
    def_cube_decisions(
        m, Params<Name, Paths, Sizes>{},
        {"evaluate_cube_decision_unified", "Unified 1-ply cube decision for any strategy type.",
         "cube_decision_nply_unified", "Unified N-ply cube decision for any strategy type.\n"},
        [](Name strategy_type, Paths weight_paths, Sizes hidden_sizes) {
            return create_strategy(strategy_type, weight_paths, hidden_sizes, load_network_cached);
        },
        std::make_tuple(py::arg("strategy_type"), py::arg("weight_paths"), py::arg("hidden_sizes")), kUnifiedVariant);
}

}  // namespace ravek::bindings
