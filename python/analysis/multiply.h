// The Python face of the N-ply search: the MultiPlyStrategy class, the
// factories that build it from weight files, and multipy_set_bearoff_db.
// Searches release the interpreter lock.
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// MultiPlyStrategy and its methods (no constructor).
void register_multiply_strategy(pybind11::module_& m);

// create_multipy_5nn, create_multipy_hybrid_5nn, create_multipy_nn.
void register_multiply_factories(pybind11::module_& m);

// multipy_set_bearoff_db.
void register_multipy_set_bearoff_db(pybind11::module_& m);

// create_multipy_pair; create_multipy_stage9; create_multipy.
void register_multiply_pair_factory(pybind11::module_& m);
void register_multiply_backgame_factory(pybind11::module_& m);
void register_multiply_any_factory(pybind11::module_& m);

}  // namespace ravek::bindings
