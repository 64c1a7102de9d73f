/*
 * Python bindings for batch analysis that convert a Python list of items into C++ items while
 * holding the interpreter lock, checking each one and raising at the first bad item. They then run
 * the batch evaluation with the lock released, clearing MultiPlyStrategy's cache afterwards where
 * that strategy is involved, and build a list of dicts with the garbage collector paused. One
 * overload is registered for each strategy type under shared Python names, and pybind11 chooses
 * among them by the argument types.
 */
#include "python/analysis/batch.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "analysis/batch_analysis.h"
#include "python/conventions.h"
#include "python/items.h"
#include "search/multiply_strategy.h"
#include "strategy/game_plan_strategy.h"
#include "strategy/pair_strategies.h"

namespace ravek::bindings {

namespace {

// --- Reading the items (interpreter lock held; the first bad item raises
// before anything is evaluated). ---

constexpr const char* kInt = "an int";

CubeOwner read_owner(py::handle value, const ItemPlace& place) {
    // The value is cast first and range-checked second; check_item reports a failure against the
    // item's place.
    const CubeOwner owner = cast_item<CubeOwner>(value, place, "a CubeOwner member");
    check_item(place, [&] { checked_owner(owner); });
    return owner;
}

// Items of a list, converted in index order; item i is read by
// read(item, its place).
template <class Item, class Read>
std::vector<Item> read_items(const py::list& list, const char* argument, const Read& read) {
    // A negative length means Python has already set an error, which is rethrown as is.
    const Py_ssize_t n = PyObject_Length(list.ptr());
    if (n < 0) throw py::error_already_set();
    std::vector<Item> items(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        // An exception from read stops the loop, so no item is evaluated when any one item is bad.
        items[k] = read(py::handle(list[i]), ItemPlace{argument, k});
    }
    return items;
}

// The cube value and score of an item, as the single-position functions
// check them (ValueError).
void check_cube_state(const ItemCube& cube, const ItemPlace& place) {
    check_item(place, [&] {
        checked_cube_value(cube.cube_value);
        check_match_score(cube.away1, cube.away2);
    });
}

// An item tuple with the place and form its messages name.
struct TupleItem {
    py::tuple t;
    const ItemPlace& place;
    const char* form;

    // A missing element is reported with the item's place and its expected form.
    py::handle at(size_t k) const { return tuple_element(t, k, place, form); }
    int32_t integer(int k, const char* name) const {
        return cast_item<int32_t>(at(static_cast<size_t>(k)), place.at(k, name), kInt);
    }
    bool flag(int k, const char* name) const {
        return cast_item<bool>(at(static_cast<size_t>(k)), place.at(k, name), "a bool");
    }
};

constexpr const char* kPositionForm = "a tuple (board, cube_value, CubeOwner[, away1, away2, is_crawford])";

// (board, cube_value, CubeOwner[, away1, away2, is_crawford]): the match
// fields are read only from six elements on.
PositionItem read_position(py::handle element, const ItemPlace& place) {
    const TupleItem t{item_tuple(element, place, kPositionForm), place, kPositionForm};
    PositionItem item;
    item.board = board_item(t.at(0), place.at(0, "board"));
    item.cube.cube_value = t.integer(1, "cube_value");
    item.cube.owner = read_owner(t.at(2), place.at(2, "owner"));
    // A tuple of four or five elements leaves away1, away2 and is_crawford at PositionItem's
    // defaults.
    if (t.t.size() >= 6) {
        item.cube.away1 = t.integer(3, "away1");
        item.cube.away2 = t.integer(4, "away2");
        item.cube.is_crawford = t.flag(5, "is_crawford");
    }
    check_cube_state(item.cube, place);
    return item;
}

constexpr const char* kPostMoveForm = "a tuple (board, CubeOwner[, cube_value, away1, away2[, is_crawford]])";

// (board, CubeOwner[, cube_value, away1, away2[, is_crawford]]): a money
// game at cube value 1 unless five elements or more are given.
PostMoveItem read_post_move(py::handle element, const ItemPlace& place) {
    const TupleItem t{item_tuple(element, place, kPostMoveForm), place, kPostMoveForm};
    PostMoveItem item;
    item.board = board_item(t.at(0), place.at(0, "board"));
    item.cube.owner = read_owner(t.at(1), place.at(1, "owner"));
    // The money-game default; with exactly five elements, is_crawford keeps its default.
    item.cube.cube_value = 1;
    if (t.t.size() >= 5) {
        item.cube.cube_value = t.integer(2, "cube_value");
        item.cube.away1 = t.integer(3, "away1");
        item.cube.away2 = t.integer(4, "away2");
    }
    if (t.t.size() >= 6) item.cube.is_crawford = t.flag(5, "is_crawford");
    check_cube_state(item.cube, place);
    return item;
}

constexpr const char* kCheckerPlayForm =
    "a dict {board, die1, die2, cube_value, cube_owner[, away1, away2[, is_crawford]]}";

// {board, die1, die2, cube_value, cube_owner[, away1, away2[, is_crawford]]}:
// "away2" and "is_crawford" are looked at only when "away1" is there.
CheckerPlayItem read_checker_play(py::handle element, const ItemPlace& place) {
    const py::dict d = item_dict(element, place, kCheckerPlayForm);
    const auto integer = [&](const char* name) { return cast_item<int32_t>(d[name], place.key(name), kInt); };
    CheckerPlayItem item;
    item.board = board_item(d["board"], place.key("board"));
    item.die1 = integer("die1");
    item.die2 = integer("die2");
    item.cube.cube_value = integer("cube_value");
    item.cube.owner = read_owner(d["cube_owner"], place.key("cube_owner"));
    if (d.contains("away1")) {
        item.cube.away1 = integer("away1");
        // Once "away1" is present, "away2" is read as well and must convert to an int.
        item.cube.away2 = integer("away2");
        if (d.contains("is_crawford"))
            item.cube.is_crawford = cast_item<bool>(d["is_crawford"], place.key("is_crawford"), "a bool");
    }
    // The dice are checked only after every field has been read, so a type error in a later field
    // is reported before bad dice.
    check_item(place, [&] { check_dice(item.die1, item.die2); });
    check_cube_state(item.cube, place);
    return item;
}

// --- Answers (lock held again, every worker joined). ---

// Pauses the cyclic garbage collector while an answer is built: the answer
// holds no cycles, and without the pause the collector runs again and again
// over the growing answer (about half the time of building a large one). The
// previous setting comes back on every way out.
class CollectorPause {
public:
    // PyGC_Disable returns the previous state, and the collector is re-enabled only if it was on,
    // so a caller that had already disabled it finds it still off.
    CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;
    ~CollectorPause() {
        if (was_enabled_) PyGC_Enable();
    }

private:
    bool was_enabled_;
};

const char* optimal_action(const CubeDecision& d) {
    if (!d.should_double) return "No Double";
    // Beaver is tested before take, so a beavered double reports "Double/Beaver" whatever
    // should_take holds.
    if (d.is_beaver) return "Double/Beaver";
    return d.should_take ? "Double/Take" : "Double/Pass";
}

// Dict keys made once per answer and shared by all its dicts.
struct Keys {
    // The keys are used by position, so every Keys list must start with probs, cubeless_equity and
    // cubeful_equity, the three that values_dict writes.
    explicit Keys(std::initializer_list<const char*> names) {
        for (const char* n : names) keys.emplace_back(n);
    }
    std::vector<py::str> keys;
};

void put(const py::dict& d, const py::str& key, const py::handle& value) {
    // PyDict_SetItem does not steal references, and a non-zero return leaves a Python error set,
    // which is raised.
    if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

// The values every evaluated item starts with, under the first three keys.
template <class Result>
py::dict values_dict(const Keys& k, const Result& r) {
    py::dict d;
    put(d, k.keys[0], probs_to_list(r.probs));
    put(d, k.keys[1], py::float_(r.cubeless_equity));
    put(d, k.keys[2], py::float_(r.cubeful_equity));
    return d;
}

py::list position_dicts(const std::vector<PositionResult>& results) {
    const Keys k{"probs", "cubeless_equity", "cubeful_equity", "equity_nd", "equity_dt", "equity_dp",
                 "should_double", "should_take", "is_beaver", "optimal_action"};
    const CollectorPause pause;
    // The list is created at full length and then filled by index.
    py::list out(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
        const PositionResult& r = results[i];
        py::dict d = values_dict(k, r);
        put(d, k.keys[3], py::float_(r.decision.equity_nd));
        put(d, k.keys[4], py::float_(r.decision.equity_dt));
        put(d, k.keys[5], py::float_(r.decision.equity_dp));
        put(d, k.keys[6], py::bool_(r.decision.should_double));
        put(d, k.keys[7], py::bool_(r.decision.should_take));
        put(d, k.keys[8], py::bool_(r.decision.is_beaver));
        put(d, k.keys[9], py::str(optimal_action(r.decision)));
        out[i] = std::move(d);
    }
    return out;
}

py::list post_move_dicts(const std::vector<PostMoveResult>& results) {
    const Keys k{"probs", "cubeless_equity", "cubeful_equity"};
    const CollectorPause pause;
    py::list out(results.size());
    for (size_t i = 0; i < results.size(); ++i) out[i] = values_dict(k, results[i]);
    return out;
}

// For example, ply_label(3) is "3-ply".
std::string ply_label(int32_t plies) { return std::to_string(plies) + "-ply"; }

// One {"moves": [...]} per item. "eval_level" is the depth of a move's
// probabilities and cubeless equity; with N-ply rescoring, `equity_plies`
// (the depth of every equity) is given as "equity_level" too, since a move
// outside the survivors pairs 1-ply probabilities with an N-ply equity.
py::list checker_play_dicts(const std::vector<std::vector<ScoredMove>>& results, int32_t equity_plies) {
    const Keys k{"board", "equity", "cubeless_equity", "probs", "equity_diff", "eval_level", "equity_level", "moves"};
    const py::str one_ply(ply_label(1));
    // Without rescoring (equity_plies 0), deep is "1-ply", the same text as one_ply.
    const py::str deep(ply_label(equity_plies > 0 ? equity_plies : 1));
    const CollectorPause pause;
    py::list out(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
        const std::vector<ScoredMove>& moves = results[i];
        // The first move is taken as the best, so equity_diff is each move's equity minus the
        // first move's equity. An empty move list gives an empty "moves".
        const float best = moves.empty() ? 0.0f : moves.front().equity;
        py::list list(moves.size());
        for (size_t j = 0; j < moves.size(); ++j) {
            const ScoredMove& m = moves[j];
            py::dict d;
            put(d, k.keys[0], board_to_list(m.board));
            put(d, k.keys[1], py::float_(m.equity));
            put(d, k.keys[2], py::float_(m.cubeless_equity));
            put(d, k.keys[3], probs_to_list(m.probs));
            put(d, k.keys[4], py::float_(m.equity - best));
            // A move whose probabilities are 1-ply is labelled "1-ply"; any other depth takes the
            // rescoring depth's label.
            put(d, k.keys[5], m.probs_plies == 1 ? one_ply : deep);
            if (equity_plies > 0) put(d, k.keys[6], deep);
            list[j] = std::move(d);
        }
        py::dict item;
        put(item, k.keys[7], list);
        out[i] = std::move(item);
    }
    return out;
}

// --- The overloads. ---

template <class S>
py::list evaluate_positions(const py::list& positions, const std::shared_ptr<S>& strategy, int32_t n_threads,
                            bool jacoby, bool beaver) {
    const std::vector<PositionItem> items = read_items<PositionItem>(positions, "positions", read_position);
    // The items are fully read before the lock is released, and the dicts are built only after it
    // is taken back.
    std::vector<PositionResult> results = without_gil([&] {
        std::vector<PositionResult> r = batch_evaluate_positions(items, *strategy, n_threads, jacoby, beaver);
        // Only the MultiPlyStrategy overload clears the cache, and it does so while still without
        // the lock, before the results are returned.
        if constexpr (std::is_same_v<S, MultiPlyStrategy>) MultiPlyStrategy::clear_cache();
        return r;
    });
    return position_dicts(results);
}

template <class S>
py::list evaluate_post_move(const py::list& positions, const std::shared_ptr<S>& strategy, int32_t n_threads,
                            bool jacoby) {
    const std::vector<PostMoveItem> items = read_items<PostMoveItem>(positions, "positions", read_post_move);
    std::vector<PostMoveResult> results = without_gil([&] {
        std::vector<PostMoveResult> r = batch_evaluate_post_move(items, *strategy, n_threads, jacoby);
        if constexpr (std::is_same_v<S, MultiPlyStrategy>) MultiPlyStrategy::clear_cache();
        return r;
    });
    return post_move_dicts(results);
}

template <class S>
py::list checker_play(const py::list& inputs, const std::shared_ptr<S>& strategy, int32_t n_threads, bool jacoby,
                      bool beaver) {
    const std::vector<CheckerPlayItem> items = read_items<CheckerPlayItem>(inputs, "inputs", read_checker_play);
    const std::vector<std::vector<ScoredMove>> results =
        without_gil([&] { return batch_checker_play(items, *strategy, n_threads, jacoby, beaver); });
    // Passing 0 leaves out "equity_level" and makes the deep label "1-ply".
    return checker_play_dicts(results, 0);
}

template <class S>
py::list checker_play_nply(const py::list& inputs, const std::shared_ptr<S>& strategy_1ply,
                           const std::shared_ptr<MultiPlyStrategy>& strategy_nply, int32_t filter_max_moves,
                           float filter_threshold, int32_t n_threads, bool jacoby, bool beaver) {
    const std::vector<CheckerPlayItem> items = read_items<CheckerPlayItem>(inputs, "inputs", read_checker_play);
    // The rescoring depth is taken from the N-ply strategy itself.
    const NplyRescoring rescoring{strategy_1ply.get(), strategy_nply.get(), strategy_nply->n_plies(),
                                  MoveFilter{filter_max_moves, filter_threshold}, jacoby, beaver};
    const std::vector<std::vector<ScoredMove>> results = without_gil([&] {
        std::vector<std::vector<ScoredMove>> r = batch_checker_play_nply(items, rescoring, n_threads);
        MultiPlyStrategy::clear_cache();
        return r;
    });
    return checker_play_dicts(results, rescoring.n_plies);
}

constexpr const char* kPositionsLine = "positions: list of (board, cube_value, CubeOwner) tuples.";
constexpr const char* kPositionsResult =
    "Returns list of dicts with probs, cubeless_equity, cubeful_equity, cube decision fields.";

template <class S>
void def_evaluate_positions(py::module_& m, const std::string& first, const std::string& third) {
    // none(false) makes pybind11 reject None, so *strategy is never reached with an empty pointer.
    m.def("batch_evaluate_positions", &evaluate_positions<S>, py::arg("positions"), py::arg("strategy").none(false),
          py::arg("n_threads") = 0, py::arg("jacoby") = true, py::arg("beaver") = true,
          (first + "\n" + kPositionsLine + "\n" + third + "\n" + kPositionsResult).c_str());
}

template <class S>
void def_evaluate_post_move(py::module_& m, const std::string& first, const std::string& third) {
    m.def("batch_evaluate_post_move", &evaluate_post_move<S>, py::arg("positions"), py::arg("strategy").none(false),
          py::arg("n_threads") = 0, py::arg("jacoby") = true,
          (first + "\npositions: list of (board, CubeOwner) tuples.\n" + third +
           "\nReturns list of dicts with probs, cubeless_equity, cubeful_equity.")
              .c_str());
}

constexpr const char* kMovesResult = "Returns list of dicts, each with 'moves' list sorted by equity desc.";

template <class S>
void def_checker_play(py::module_& m, const std::string& first) {
    // The filter pair is accepted for the N-ply forms' sake: at one ply every
    // move is returned.
    m.def(
        "batch_checker_play",
        [](const py::list& inputs, const std::shared_ptr<S>& strategy_1ply, int32_t, float, int32_t n_threads,
           bool jacoby, bool beaver) { return checker_play(inputs, strategy_1ply, n_threads, jacoby, beaver); },
        py::arg("inputs"), py::arg("strategy_1ply").none(false),
          py::arg("filter_max_moves") = 5, py::arg("filter_threshold") = 0.08f, py::arg("n_threads") = 0,
          py::arg("jacoby") = true, py::arg("beaver") = true,
          (first +
           "\ninputs: list of dicts {board, die1, die2, cube_value, cube_owner[, away1, away2, is_crawford]}.\n" +
           kMovesResult)
              .c_str());
}

template <class S>
void def_checker_play_nply(py::module_& m, const std::string& first, const std::string& third) {
    // Shares the name batch_checker_play with the 1-ply form; this overload also takes
    // strategy_nply as its third argument.
    m.def("batch_checker_play", &checker_play_nply<S>, py::arg("inputs"), py::arg("strategy_1ply").none(false),
          py::arg("strategy_nply").none(false), py::arg("filter_max_moves") = 5, py::arg("filter_threshold") = 0.08f,
          py::arg("n_threads") = 0, py::arg("jacoby") = true, py::arg("beaver") = true,
          (first + "\ninputs: list of dicts {board, die1, die2, cube_value, cube_owner}.\n" + third +
           "\nstrategy_nply: MultiPlyStrategy for N-ply rescore of survivors.\n" + kMovesResult)
              .c_str());
}

}  // namespace

void register_batch_analysis(py::module_& m) {
    // pybind11 tries overloads of a name in registration order and takes the first whose arguments
    // convert, so this order decides which strategy type claims a call.
    def_evaluate_positions<MultiPlyStrategy>(m, "Evaluate a batch of pre-roll positions in parallel.",
                                             "strategy: MultiPlyStrategy (1-ply uses n_plies=1 wrapper).");
    def_evaluate_positions<GamePlanStrategy>(m, "Evaluate a batch of pre-roll positions at 1-ply in parallel.",
                                             "strategy: GamePlanStrategy (1-ply).");
    def_evaluate_positions<GamePlanPairStrategy>(
        m, "Evaluate a batch of pre-roll positions at 1-ply using pair strategy.",
        "strategy: GamePlanPairStrategy (1-ply).");

    def_evaluate_post_move<GamePlanStrategy>(m, "Evaluate a batch of post-move positions at 1-ply in parallel.",
                                             "strategy: GamePlanStrategy (1-ply).");
    def_evaluate_post_move<GamePlanPairStrategy>(
        m, "Evaluate a batch of post-move positions at 1-ply using pair strategy.",
        "strategy: GamePlanPairStrategy (1-ply).");
    def_evaluate_post_move<MultiPlyStrategy>(m, "Evaluate a batch of post-move positions at N-ply in parallel.",
                                             "strategy: MultiPlyStrategy.");

    def_checker_play<GamePlanStrategy>(m, "Batch checker play at 1-ply.");
    def_checker_play<GamePlanPairStrategy>(m, "Batch checker play at 1-ply using pair strategy.");
    def_checker_play_nply<GamePlanStrategy>(m, "Batch checker play at N-ply: 1-ply filter + N-ply rescore.",
                                            "strategy_1ply: GamePlanStrategy for filtering.");
    def_checker_play_nply<GamePlanPairStrategy>(m, "Batch checker play at N-ply using pair strategy for 1-ply filter.",
                                                "strategy_1ply: GamePlanPairStrategy for filtering.");
}

}  // namespace ravek::bindings
