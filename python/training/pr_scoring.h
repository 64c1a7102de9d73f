// The Python face of performance-rating scoring: decisions given as dicts,
// rated at 1 ply or N plies with the interpreter lock released.
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// score_benchmark_pr_1ply, score_benchmark_pr_nply.
void register_pr_scoring(pybind11::module_& m);

}  // namespace ravek::bindings
