/*
 * Registers the network input encodings with the module. A single board goes through to_board and
 * is encoded into a fresh float array, whose length is the template's Inputs. A batch is checked
 * as an [N,26] board array and encoded into a new [N,n_inputs] array with the interpreter lock
 * released.
 */
#include "python/core/encodings.h"

#include <stdexcept>
#include <vector>

#include "core/encoding.h"

#include "python/conventions.h"

namespace ravek::bindings {
namespace {

// Inputs must equal the number of floats Encode writes from the pointer it gets, since out is
// allocated with exactly that length and nothing else bounds the write.
template <int Inputs, float* (*Encode)(float*, const Board&)>
py::array_t<float> encode_one(const std::vector<int32_t>& values) {
    const Board b = to_board(values);
    py::array_t<float> out(Inputs);
    Encode(out.mutable_data(), b);
    return out;
}

}  // namespace

void register_encodings(py::module_& m) {
    m.def("compute_extended_contact_inputs",
          &encode_one<kExtendedInputs, compute_extended_contact_inputs>);
    m.def(
        "encode_boards_batch",
        [](const BoardBatchArg& arg, int n_inputs) {
            const BoardBatch boards = to_board_batch(arg);
            const BoardBatchView view = check_board_batch(boards);
            // Wider rows than the encoding would only hold padding.
            if (n_inputs > kExtendedInputs)
                throw std::invalid_argument("n_inputs must be at most 244");
            // A negative width is refused here by numpy (ValueError).
            py::array_t<float> out({static_cast<py::ssize_t>(view.rows), static_cast<py::ssize_t>(n_inputs)});
            float* rows = out.mutable_data();
            // The encoder runs without the interpreter lock and touches only raw buffers:
            // view.data points into boards and rows into out, both of which stay in scope until
            // this call returns.
            without_gil([&] { encode_board_rows(view.data, view.rows, n_inputs, rows); });
            return out;
        },
        py::arg("boards"), py::arg("n_inputs") = kExtendedInputs,
        "Batch-encode boards [N,26] int32 -> [N,n_inputs] float32");
    m.def("compute_tesauro_inputs", &encode_one<kTesauroInputs, compute_tesauro_inputs>);
}

}  // namespace ravek::bindings
