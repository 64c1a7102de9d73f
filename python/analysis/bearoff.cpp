/*
 * Exposes the bearoff database and the strategy that answers bearoff positions from it to Python.
 * A BearoffDB is held by shared pointer, so one loaded or generated database can be passed to its
 * own lookup methods and also into any number of BearoffStrategy objects. The lookup methods take
 * a full board list through to_board. The static index methods work on one side's checker list and
 * map it to a table index and back. Loading, saving and generating run without the interpreter
 * lock.
 */
#include "python/analysis/bearoff.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bearoff/bearoff_db.h"
#include "bearoff/bearoff_strategy.h"

#include "python/conventions.h"

namespace ravek::bindings {
namespace {

// The length is checked before copying, so the fixed-size SidePosition is always filled
// completely; a shorter or longer list raises std::runtime_error, which Python sees as
// RuntimeError.
BearoffDB::SidePosition to_side_position(const std::vector<int32_t>& checkers) {
    if (checkers.size() != static_cast<size_t>(BearoffDB::kPoints))
        throw std::runtime_error("checkers must have exactly 6 elements");
    BearoffDB::SidePosition c;
    std::copy(checkers.begin(), checkers.end(), c.begin());
    return c;
}

}  // namespace

void register_bearoff(py::module_& m) {
    using Values = const std::vector<int32_t>&;
    // The shared_ptr holder lets BearoffStrategy below, and the cube functions that take
    // bearoff_db, receive the same object Python holds.
    py::class_<BearoffDB, std::shared_ptr<BearoffDB>>(m, "BearoffDB")
        .def(py::init([] { return std::make_shared<BearoffDB>(); }))
        // File work and generation release the interpreter lock: the database
        // installs new tables whole while other threads may look up.
        .def("load", &BearoffDB::load, py::arg("path"), py::call_guard<py::gil_scoped_release>(),
             "Load bearoff database from file")
        .def("save", &BearoffDB::save, py::arg("path"), py::call_guard<py::gil_scoped_release>(),
             "Save bearoff database to file")
        .def(
            "generate", [](BearoffDB& db) { without_gil([&db] { db.generate(); }); },
            "Generate the database via backward induction")
        .def("is_loaded", [](const BearoffDB& db) { return db.is_loaded(); })  // None is no `self`
        .def(
            "is_bearoff", [](const BearoffDB& db, Values board) { return db.is_bearoff(to_board(board)); },
            py::arg("board"), "Check if a board position is covered by the bearoff DB")
        .def(
            "lookup_probs",
            [](const BearoffDB& db, Values board, bool post_move) {
                // post_move only chooses which side rolls first; either way the answer comes back
                // as the usual probability list from probs_to_list.
                return probs_to_list(db.lookup_probs(to_board(board), post_move));
            },
            py::arg("board"), py::arg("post_move") = false,
            "Compute exact cubeless probabilities for a bearoff position.\n"
            "post_move=False: player on points 1-6 rolls first (on-roll/pre-roll).\n"
            "post_move=True: opponent rolls first (post-move, matches NN semantics).")
        .def(
            "lookup_epc",
            [](const BearoffDB& db, Values board, int player) { return db.lookup_epc(to_board(board), player); },
            py::arg("board"), py::arg("player") = 0, "Get EPC (Effective Pip Count) for one side")
        .def(
            "get_mean_rolls",
            [](const BearoffDB& db, Values board, int player) {
                return db.get_mean_rolls(to_board(board), player);
            },
            py::arg("board"), py::arg("player") = 0, "Get expected rolls to bear off for one side")
        .def_static(
            "position_index",
            [](Values checkers) { return BearoffDB::position_index(to_side_position(checkers)); },
            py::arg("checkers"), "Map a 6-element checker array to a position index")
        .def_static(
            "index_to_position",
            [](uint32_t index) {
                // This is the inverse of position_index: the fixed array is widened into a Python
                // list of BearoffDB::kPoints ints.
                const BearoffDB::SidePosition c = BearoffDB::index_to_position(index);
                return std::vector<int32_t>(c.begin(), c.end());
            },
            py::arg("index"), "Map a position index back to a 6-element checker array");

    // The engine strategy refers to the database by plain pointer; the holder
    // made below keeps the database alive with the strategy.
    py::class_<BearoffStrategy, Strategy, std::shared_ptr<BearoffStrategy>>(m, "BearoffStrategy")
        .def(py::init([](std::shared_ptr<Strategy> base, std::shared_ptr<BearoffDB> db) {
                 // Both checks run before anything is built, so None for either argument raises
                 // TypeError and no strategy is created.
                 if (!base) throw py::type_error("BearoffStrategy needs a base Strategy, not None");
                 if (!db) throw py::type_error("BearoffStrategy needs a BearoffDB, not None");
                 // The strategy owns a reference to its database for as long as
                 // any owner (Python or an enclosing strategy) keeps it.
                 auto* strategy = new BearoffStrategy(std::move(base), db.get());
                 // The deleter deletes the strategy before its captured copy of db is released, so
                 // the database is still alive while the strategy's destructor runs.
                 return std::shared_ptr<BearoffStrategy>(strategy,
                                                         [db](BearoffStrategy* p) { delete p; });
             }),
             py::arg("base"), py::arg("db"));
}

}  // namespace ravek::bindings
