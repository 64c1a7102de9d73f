// The Python face of the rollout records: RolloutConfig, TrialEvalConfig and
// RolloutResult.
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

void register_rollout_records(pybind11::module_& m);

}  // namespace ravek::bindings
