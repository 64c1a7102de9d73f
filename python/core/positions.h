// Position, move-generation and feature functions of the module, registered in
// the groups the module definition places them.
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// is_race .. back_rescue_escapes, init_escape_tables (with the batch position
// functions interleaved where they belong).
void register_position_queries(pybind11::module_& m);

// flip_board, possible_moves, possible_single_die_moves, check_game_over,
// invert_probs_py.
void register_board_functions(pybind11::module_& m);

// pip_counts.
void register_pip_counts(pybind11::module_& m);

}  // namespace ravek::bindings
