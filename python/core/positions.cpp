/*
 * Registers position queries, feature functions, move generation and the game-over check with the
 * module. Each one converts a Python list of ints to a Board with to_board first. Move generation
 * validates the dice and the size of every board entry before calling the generator. The
 * single-die form recovers each move's source and destination points by comparing the board before
 * and after it. register_position_queries also places the game-plan and encoding registrations
 * between the classification and feature functions, so the module's definition order follows its
 * calls.
 */
#include "python/core/positions.h"

#include <stdexcept>

#include "core/board.h"
#include "core/escape.h"
#include "core/features.h"
#include "core/movegen.h"

#include "python/conventions.h"
#include "python/core/encodings.h"
#include "python/core/game_plans.h"

namespace ravek::bindings {
namespace {

void check_die(int die) {
    if (die < 1 || die > 6) throw std::invalid_argument("die must be between 1 and 6");
}

// Move generation takes boards far beyond any game (15 checkers a side), but
// not counts so large that the moved boards' counts would stop at the int32
// limit: every entry must lie within +-kMaxMoveCount.
constexpr int32_t kMaxMoveCount = 1000000;

// Every entry of the board is checked, including the non-point slots, not just points 1 to 24.
void check_move_counts(const Board& b) {
    for (int32_t v : b)
        if (v < -kMaxMoveCount || v > kMaxMoveCount)
            throw std::invalid_argument("board entries must lie between -1000000 and 1000000 for move generation");
}

// The point a single-die move left and the point it reached, from the boards
// before and after it (25 = bar, 0 = borne off, -1 = none).
py::dict single_die_move(const Board& before, const Board& after) {
    // from stays -1 when no count of the player's checkers fell, e.g. when after equals before.
    int from = -1;
    // A checker leaving the bar takes priority: if the bar count fell, the move is reported from
    // 25 without scanning the points.
    if (before[kPlayerBar] > 0 && after[kPlayerBar] < before[kPlayerBar]) {
        from = 25;
    } else {
        // Only points holding the player's checkers (positive counts) can be a source; the first
        // one from point 1 upward whose count fell is taken.
        for (int p = 1; p <= 24; ++p) {
            if (before[p] > 0 && after[p] < before[p]) {
                from = p;
                break;
            }
        }
    }
    // to stays 0, meaning borne off, when no point gained player checkers.
    int to = 0;
    for (int p = 1; p <= 24; ++p) {
        // Clamping at zero ignores the opponent's negative counts. Hitting a lone opponent checker
        // turns -1 into 1, and max(1,0)=1 > max(-1,0)=0 marks that point as the destination.
        if (std::max(after[p], 0) > std::max(before[p], 0)) {
            to = p;
            break;
        }
    }
    py::dict move;
    move["from"] = from;
    move["to"] = to;
    move["board"] = board_to_list(after);
    return move;
}

}  // namespace

void register_position_queries(py::module_& m) {
    using Values = const std::vector<int32_t>&;
    m.def("is_race", [](Values b) { return is_race(to_board(b)); });
    m.def("is_crashed", [](Values b) { return is_crashed(to_board(b)); });
    m.def("classify_position", [](Values values) {
        const Board b = to_board(values);
        // Race takes precedence: a board is tested for being crashed only once it is known not to
        // be a race.
        if (is_race(b)) return "race";
        return is_crashed(b) ? "crashed" : "contact";
    });

    // Registered here so that the game-plan and encoding functions sit between the classification
    // and feature functions in the module's definition order.
    register_game_plans(m);
    register_encodings(m);

    m.def("hitting_shots", [](Values b) { return hitting_shots(to_board(b)); });
    m.def("double_hitting_shots", [](Values b) { return double_hitting_shots(to_board(b)); });
    m.def("back_escapes", [](Values b) { return back_escapes(to_board(b)); });
    m.def("max_point", [](Values b) { return max_point(to_board(b)); });
    m.def("max_anchor_point", [](Values b) { return max_anchor_point(to_board(b)); });
    m.def("prob_no_enter_from_bar", [](Values b) { return prob_no_enter_from_bar(to_board(b)); });
    m.def("forward_anchor_points", [](Values b) { return forward_anchor_points(to_board(b)); });
    m.def("break_contact", [](Values b) { return break_contact(to_board(b)); });
    m.def("free_pip", [](Values b) { return free_pip(to_board(b)); });
    m.def("compute_piploss", [](Values b) { return compute_piploss(to_board(b)); });
    m.def("timing_feature", [](Values b) { return timing_feature(to_board(b)); });
    m.def("backbone_feature", [](Values b) { return backbone_feature(to_board(b)); });
    m.def("backg_feature", [](Values b) { return backg_feature(to_board(b)); });
    m.def("backg1_feature", [](Values b) { return backg1_feature(to_board(b)); });
    m.def("enter_loss", [](Values b) { return enter_loss(to_board(b)); });
    m.def("containment_feature", [](Values b) { return containment_feature(to_board(b)); });
    m.def("acontainment_feature", [](Values b) { return acontainment_feature(to_board(b)); });
    m.def("mobility_feature", [](Values b) { return mobility_feature(to_board(b)); });
    m.def("moment2_feature", [](Values b) { return moment2_feature(to_board(b)); });
    m.def("back_rescue_escapes", [](Values b) { return back_rescue_escapes(to_board(b)); });
    m.def("init_escape_tables", &init_escape_tables,
          "Initialize the escape lookup tables (called automatically on first use)");
}

void register_board_functions(py::module_& m) {
    using Values = const std::vector<int32_t>&;
    m.def(
        "flip_board", [](Values b) { return board_to_list(flip_board(to_board(b))); },
        "Flip board perspective");
    m.def(
        "possible_moves",
        [](Values values, int die1, int die2) {
            const Board b = to_board(values);
            // The magnitude check runs before the dice checks, so an out-of-range board is
            // reported even when a die is also bad.
            check_move_counts(b);
            check_die(die1);
            check_die(die2);
            return boards_to_list(possible_moves(b, die1, die2));
        },
        "Generate all legal post-move boards");
    m.def(
        "possible_single_die_moves",
        [](Values values, int die) {
            const Board b = to_board(values);
            check_move_counts(b);
            check_die(die);
            BoardList moves;
            generate_single_die_moves(b, die, moves);
            // One dict per generated board, in the generator's order, each holding from, to and
            // the board after the move.
            py::list out(moves.size());
            for (size_t i = 0; i < moves.size(); ++i) out[i] = single_die_move(b, moves[i]);
            return out;
        },
        py::arg("board"), py::arg("die"), "Generate all legal single-die moves with from/to info");
    m.def(
        "check_game_over", [](Values b) { return check_game_over(to_board(b)); }, py::arg("board"),
        "Check if game is over. Returns 0=not over, 1/2/3=win single/gammon/bg, -1/-2/-3=loss");
    m.def(
        "invert_probs_py", [](const Probs& p) { return probs_to_list(invert_probs(p)); },
        "Invert probabilities from one perspective to the other");
}

void register_pip_counts(py::module_& m) {
    m.def(
        "pip_counts",
        [](const std::vector<int32_t>& b) { return pip_counts(to_board(b)); }, py::arg("board"),
        "Return (player_pips, opponent_pips) for a 26-element board.");
}

}  // namespace ravek::bindings
