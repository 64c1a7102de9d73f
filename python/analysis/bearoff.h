// The bearoff database and the strategy that answers bearoff positions from it.
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// BearoffDB with its members, BearoffStrategy.
void register_bearoff(pybind11::module_& m);

}  // namespace ravek::bindings
