/*
 * Registers game-plan classification with the module. One board is classified through to_board. A
 * batch classifies each row of a checked [N,26] array into an int32 array of plan codes. The pair
 * batch classifies every row once as given and once flipped, giving the player's and the
 * opponent's plan. A last function lists the pair networks' names.
 */
#include "python/core/game_plans.h"

#include <cstring>
#include <vector>

#include "core/board.h"
#include "core/game_plan.h"

#include "python/conventions.h"

namespace ravek::bindings {
namespace {

// Copies row i out of the contiguous batch buffer. The row index is widened to int64 before the
// multiply, so large indices times kBoardSize don't overflow int32. The copy takes sizeof b bytes,
// so it relies on a Board holding exactly kBoardSize int32 values laid out like one row.
Board row_board(const BoardBatchView& view, int32_t i) {
    Board b;
    std::memcpy(b.data(), view.data + static_cast<int64_t>(i) * kBoardSize, sizeof b);
    return b;
}

}  // namespace

void register_game_plans(py::module_& m) {
    m.def("classify_game_plan", [](const std::vector<int32_t>& values) {
        return game_plan_name(classify_game_plan(to_board(values)));
    });
    // Quick per row, so the classifiers keep the interpreter lock.
    m.def(
        "classify_game_plans_batch",
        [](const BoardBatchArg& arg) {
            const BoardBatch boards = to_board_batch(arg);
            const BoardBatchView view = check_board_batch(boards);
            py::array_t<int32_t> plans(view.rows);
            int32_t* out = plans.mutable_data();
            for (int32_t i = 0; i < view.rows; ++i) out[i] = classify_game_plan(row_board(view, i));
            return plans;
        },
        py::arg("boards"),
        "Classify game plan for a batch of boards. Returns int array: 0=purerace, 1=racing, "
        "2=attacking, 3=priming, 4=anchoring");
}

void register_game_plan_pairs(py::module_& m) {
    m.def(
        "classify_game_plan_pairs_batch",
        [](const BoardBatchArg& arg) {
            const BoardBatch boards = to_board_batch(arg);
            const BoardBatchView view = check_board_batch(boards);
            py::array_t<int32_t> player_plans(view.rows), opponent_plans(view.rows);
            int32_t* player = player_plans.mutable_data();
            int32_t* opponent = opponent_plans.mutable_data();
            for (int32_t i = 0; i < view.rows; ++i) {
                const Board b = row_board(view, i);
                player[i] = classify_game_plan(b);
                // The opponent's plan is the same classifier applied after flip_board, so both
                // arrays use one set of codes.
                opponent[i] = classify_game_plan(flip_board(b));
            }
            return py::make_tuple(player_plans, opponent_plans);
        },
        py::arg("boards"),
        "Classify (player, opponent) game plans for a batch of boards. Returns (player_plans, "
        "opponent_plans) as int32 arrays (0-4).");
    m.def(
        "game_plan_pair_names",
        [] {
            py::list names;
            // Names come out for indices 0 to kPairNetworks-1 in order, so a name's list position
            // is its pair index.
            for (int i = 0; i < kPairNetworks; ++i) names.append(game_plan_pair_name(i));
            return names;
        },
        "Return list of 17 pair names (purerace, race_race, race_att, ...)");
}

}  // namespace ravek::bindings
