// The Python face of the cubeful N-ply search: the cubeful equity and the
// cube-aware probabilities of a pre-roll position for one cube state, and the
// profiling counters of the cube-details search. The value functions release
// the interpreter lock while they search.
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// cubeful_equity_nply (GamePlanStrategy), reset_cubeful_counters,
// get_cubeful_counters, cubeful_probs_nply (GamePlanStrategy),
// cubeful_equity_nply (GamePlanPairStrategy).
void register_cubeful_values(pybind11::module_& m);

// The forms for any Strategy: cubeful_equity_nply, cubeful_probs_nply,
// cubeful_probs_and_equity_nply.
void register_cubeful_values_any_strategy(pybind11::module_& m);

}  // namespace ravek::bindings
