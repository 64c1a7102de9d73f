// The Python face of supervised training, and the accelerator entry points,
// which check their arrays and answer with the default result (there is no
// accelerator trainer).
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// supervised_train.
void register_supervised_train(pybind11::module_& m);

// cuda_available, cuda_supervised_train, cuda_supervised_train_preencoded.
void register_accelerator_entry_points(pybind11::module_& m);

}  // namespace ravek::bindings
