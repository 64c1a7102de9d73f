// The Python face of batch analysis: many pre-roll positions, post-move
// positions or rolls to play in one call, read from Python lists while the
// interpreter lock is held, worked off on threads of the call's own with the
// lock released, answered as one dict per item in item order.
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// batch_evaluate_positions, batch_evaluate_post_move, batch_checker_play with
// their overloads in registration order.
void register_batch_analysis(pybind11::module_& m);

}  // namespace ravek::bindings
