#include "python/core/network.h"

#include <memory>
#include <string>

#include "nn/extend.h"
#include "nn/network.h"

#include "python/conventions.h"

namespace ravek::bindings {

void register_network(py::module_& m) {
    // File reads and writes are short and keep the interpreter lock.
    py::class_<NeuralNetwork, std::shared_ptr<NeuralNetwork>>(m, "NeuralNetwork")
        .def(py::init<int, int, float, uint32_t>(), py::arg("n_hidden") = 120, py::arg("n_inputs") = 196,
             py::arg("eps") = 0.1f, py::arg("seed") = uint32_t{42})
        // Methods without argument names take `self` by reference: bound as
        // member pointers, None would pass as a null `self`.
        .def("save_weights", [](const NeuralNetwork& n, const std::string& path) { return n.save_weights(path); })
        .def("load_weights", [](NeuralNetwork& n, const std::string& path) { return n.load_weights(path); })
        .def("n_hidden", [](const NeuralNetwork& n) { return n.n_hidden(); })
        .def("n_inputs", [](const NeuralNetwork& n) { return n.n_inputs(); })
        .def_static("compute_equity", &NeuralNetwork::compute_equity);
}

void register_network_extension(py::module_& m) {
    m.def("create_extended_from_tesauro", &create_extended_from_tesauro, py::arg("src_weights"),
          py::arg("dst_weights"), py::arg("n_hidden") = 120, py::arg("seed") = uint32_t{42});
}

}  // namespace ravek::bindings
