// The network input encodings of one board and of a batch of boards.
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// compute_extended_contact_inputs, encode_boards_batch, compute_tesauro_inputs.
void register_encodings(pybind11::module_& m);

}  // namespace ravek::bindings
