// The Python face of the move-filter record and its five preset constants.
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// MoveFilter with its constructors and fields.
void register_move_filter(pybind11::module_& m);

// MOVE_FILTER_TINY .. MOVE_FILTER_HUGE: one shared object each, so a change to
// a field is seen by every later reader of that attribute.
void register_move_filter_presets(pybind11::module_& m);

}  // namespace ravek::bindings
