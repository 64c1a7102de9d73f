// The Python face of cube analysis that needs no evaluator: the cube records,
// the match-equity and cube-formula functions and the 1-ply cube decision from
// given probabilities. All hold the interpreter lock (each call is a few
// table reads and float operations).
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// The enumeration CubeOwner.
void register_cube_owner(pybind11::module_& m);

// CubeInfo, CubeDecision, then cubeless_equity .. match_live_cash_points.
void register_cube_formulas(pybind11::module_& m);

// cube_efficiency, registered after the cubeful N-ply entries of its group.
void register_cube_efficiency(pybind11::module_& m);

// cube_decision_1ply from cubeless pre-roll probabilities.
void register_cube_decision_1ply(pybind11::module_& m);

}  // namespace ravek::bindings
