// The network class and the contact-network seeding function of the module.
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// NeuralNetwork with its constructor, weights file methods, sizes and the
// static compute_equity.
void register_network(pybind11::module_& m);

// create_extended_from_tesauro.
void register_network_extension(pybind11::module_& m);

}  // namespace ravek::bindings
