// The PubEval evaluator and its weight-set enumeration.
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// PubEvalWeights.
void register_pubeval_weights(pybind11::module_& m);

// PubEval.
void register_pubeval(pybind11::module_& m);

}  // namespace ravek::bindings
