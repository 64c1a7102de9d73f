/*
 * Binds the cubeful N-ply value functions (cubeful equity, post-roll probabilities, or both from
 * one traversal) for a strategy object passed in by the caller, plus the cubeful recursion
 * counters. Every overload goes through cubeful_value. It packs the arguments into a CubefulArgs,
 * checks the cube value and owner, and wraps the strategy when a loaded bearoff database is given.
 * It then builds a CubeInfo by one of two score rules and runs the search with the interpreter
 * lock released. def_cubeful registers one overload per strategy class and casts the result to a
 * concrete Python type.
 */
#include "python/analysis/cubeful.h"

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "bearoff/bearoff_strategy.h"
#include "python/conventions.h"
#include "search/cubeful_counters.h"
#include "search/cubeful_nply.h"
#include "strategy/game_plan_strategy.h"
#include "strategy/pair_strategies.h"

namespace ravek::bindings {

namespace {

using Values = const std::vector<int32_t>&;

// The one argument list every value function shares.
struct CubefulArgs {
    // cubeful_value brace-initializes these fields in declaration order, so reordering them
    // changes which argument lands in which field.
    Board board;
    CubeOwner owner;
    int32_t n_plies;
    MoveFilter filter;
    int32_t n_threads;
    int32_t cube_value;
    int32_t away1;
    int32_t away2;
    bool is_crawford;
    bool jacoby;
    bool beaver;
};

// The away counts are not checked here; the two score rules below map out-of-range counts instead.
void check_cube_arguments(int32_t cube_value, CubeOwner owner) {
    checked_cube_value(cube_value);
    checked_owner(owner);
}

// Only the fields common to both rules are set here, with the life override fixed at -1 and the
// cap at 0. The score and Crawford flag are left to equity_cube_info and probs_cube_info.
CubeInfo base_cube_info(const CubefulArgs& a) {
    CubeInfo info;
    info.cube_value = a.cube_value;
    info.owner = a.owner;
    info.cube_x_override = -1.0f;
    info.jacoby = a.jacoby;
    info.beaver = a.beaver;
    info.max_cube_value = 0;
    return info;
}

// The equity function: a score with an away count below 1 is a money game.
CubeInfo equity_cube_info(const CubefulArgs& a) {
    CubeInfo info = base_cube_info(a);
    // For example, away1 3 with away2 0 gives 0 and 0 with Crawford off, while 5 and 3 are kept
    // with the flag as given.
    const bool match = a.away1 >= 1 && a.away2 >= 1;
    info.away1 = match ? a.away1 : 0;
    info.away2 = match ? a.away2 : 0;
    info.is_crawford = match && a.is_crawford;
    return info;
}

// The probability functions: each away count below 1 reads as 0 by itself
// and the Crawford flag is kept.
CubeInfo probs_cube_info(const CubefulArgs& a) {
    CubeInfo info = base_cube_info(a);
    // For example, away1 3 with away2 0 keeps 3 and 0 and passes the Crawford flag through
    // unchanged.
    info.away1 = a.away1 >= 1 ? a.away1 : 0;
    info.away2 = a.away2 >= 1 ? a.away2 : 0;
    info.is_crawford = a.is_crawford;
    return info;
}

// The search's evaluator: the caller's strategy, or a bearoff wrapper over it
// when a loaded database is given.
std::shared_ptr<Strategy> evaluator(std::shared_ptr<Strategy> strategy, const std::shared_ptr<BearoffDB>& db) {
    // A missing or unloaded database leaves the caller's strategy unwrapped rather than raising.
    if (db && db->is_loaded()) {
        return std::make_shared<BearoffStrategy>(std::move(strategy), std::shared_ptr<const BearoffDB>(db));
    }
    return strategy;
}

// W is chosen at compile time, so each registered overload contains only one of the three search
// calls.
enum class Wanted { equity, probs, both };

template <Wanted W>
py::object cubeful_value(Values board, CubeOwner owner, std::shared_ptr<Strategy> strategy, int32_t n_plies,
                         int32_t filter_max_moves, float filter_threshold, int32_t n_threads, int32_t cube_value,
                         int32_t away1, int32_t away2, bool is_crawford, bool jacoby, bool beaver,
                         std::shared_ptr<BearoffDB> bearoff_db) {
    // The board list is converted first, so a bad board fails before the cube arguments are
    // checked.
    CubefulArgs a{to_board(board), owner,  n_plies,     {filter_max_moves, filter_threshold},
                  n_threads,       cube_value, away1, away2, is_crawford, jacoby, beaver};
    check_cube_arguments(cube_value, owner);
    const std::shared_ptr<Strategy> eval = evaluator(std::move(strategy), bearoff_db);
    // Only the equity search uses equity_cube_info; the probability and combined searches use
    // probs_cube_info.
    if constexpr (W == Wanted::equity) {
        const CubeInfo info = equity_cube_info(a);
        const float e = without_gil(
            [&] { return cubeful_equity_nply(a.board, info, *eval, a.n_plies, a.filter, a.n_threads); });
        return py::float_(e);
    } else if constexpr (W == Wanted::probs) {
        const CubeInfo info = probs_cube_info(a);
        const Probs p = without_gil(
            [&] { return cubeful_probs_nply(a.board, info, *eval, a.n_plies, a.filter, a.n_threads); });
        return probs_to_list(p);
    } else {
        const CubeInfo info = probs_cube_info(a);
        const std::pair<Probs, float> r = without_gil([&] {
            return cubeful_probs_and_equity_nply(a.board, info, *eval, a.n_plies, a.filter, a.n_threads);
        });
        // The combined result is a dict with the keys probs and equity.
        py::dict result;
        result["probs"] = probs_to_list(r.first);
        result["equity"] = py::float_(r.second);
        return result;
    }
}

// Registers one overload of a value function for strategy class S.
template <Wanted W, class S, class Result>
void def_cubeful(py::module_& m, const char* name, const char* doc) {
    m.def(
        name,
        [](Values board, CubeOwner owner, std::shared_ptr<S> strategy, int32_t n_plies, int32_t filter_max_moves,
           float filter_threshold, int32_t n_threads, int32_t cube_value, int32_t away1, int32_t away2,
           bool is_crawford, bool jacoby, bool beaver, std::shared_ptr<BearoffDB> bearoff_db) {
            // The cast turns the generic py::object into Result, giving each overload a concrete
            // return type. Taking std::shared_ptr<S> means pybind11 matches this overload only for
            // S objects, which is how overloads of one name are told apart.
            return py::cast<Result>(cubeful_value<W>(board, owner, std::move(strategy), n_plies, filter_max_moves,
                                                     filter_threshold, n_threads, cube_value, away1, away2,
                                                     is_crawford, jacoby, beaver, std::move(bearoff_db)));
        },
        py::arg("board"), py::arg("owner"), py::arg("strategy").none(false), py::arg("n_plies") = 2,
        py::arg("filter_max_moves") = 5, py::arg("filter_threshold") = 0.08f, py::arg("n_threads") = 1,
        py::arg("cube_value") = 1, py::arg("away1") = 0, py::arg("away2") = 0, py::arg("is_crawford") = false,
        py::arg("jacoby") = true, py::arg("beaver") = true, py::arg("bearoff_db") = py::none(), doc);
}

}  // namespace

void register_cubeful_values(py::module_& m) {
    // pybind11 tries the overloads of one name in the order they are added, so a GamePlanStrategy
    // argument matches this overload before the pair overload registered below.
    def_cubeful<Wanted::equity, GamePlanStrategy, py::float_>(
        m, "cubeful_equity_nply",
        "Compute cubeful equity for a pre-roll position at N-ply depth.\n"
        "Uses recursive cube decision modeling (Janowski only at 1-ply leaves).\n"
        "Returns cubeful equity normalized to cube value 1.");
    // The counters take no call argument, so they are shared by every cubeful search rather than
    // kept per call.
    m.def("reset_cubeful_counters", &reset_cubeful_counters,
          "Reset cubeful recursion profiling counters to zero.");
    m.def(
        "get_cubeful_counters",
        [] {
            // A single snapshot is taken, and every key of the dict comes from that same copy.
            const CubefulCounters c = get_cubeful_counters();
            py::dict d;
            d["leaf_count"] = c.leaf_count;
            d["internal_count"] = c.internal_count;
            d["cache_hit_count"] = c.cache_hit_count;
            d["move_gen_count"] = c.move_gen_count;
            d["total_candidates"] = c.total_candidates;
            return d;
        },
        "Snapshot cubeful recursion profiling counters.");
    def_cubeful<Wanted::probs, GamePlanStrategy, py::list>(
        m, "cubeful_probs_nply",
        "Compute post-roll cubeless probs from the N-ply CUBE-AWARE tree.\n"
        "Interior move picks use 1-ply cubeful equity (cl2cf) against the given\n"
        "cube state, so the returned probs reflect match-aware play throughout.\n"
        "Returns probs from the player-on-roll's perspective at the input board.");
    def_cubeful<Wanted::equity, GamePlanPairStrategy, py::float_>(
        m, "cubeful_equity_nply",
        "Compute cubeful equity for a pre-roll position at N-ply depth (pair strategy overload).");
}

void register_cubeful_values_any_strategy(py::module_& m) {
    // Any Strategy matches this overload. If register_cubeful_values ran first, game-plan and pair
    // objects still match their own earlier overloads of the same name.
    def_cubeful<Wanted::equity, Strategy, py::float_>(
        m, "cubeful_equity_nply",
        "Compute cubeful equity for a pre-roll position at N-ply depth (unified, any Strategy).");
    def_cubeful<Wanted::probs, Strategy, py::list>(
        m, "cubeful_probs_nply",
        "Post-roll cubeless probs from the N-ply CUBE-AWARE tree (unified, any Strategy).");
    // The combined function exists only in this form, taking any Strategy.
    def_cubeful<Wanted::both, Strategy, py::dict>(
        m, "cubeful_probs_and_equity_nply",
        "Post-roll probs AND cubeful equity from the N-ply CUBE-AWARE tree (single traversal).");
}

}  // namespace ravek::bindings
