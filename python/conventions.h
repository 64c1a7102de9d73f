// Conventions every binding shares: the board and board-batch checks, result
// conversions, the progress wrapper, the interpreter-lock helper and the
// exception translation.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/types.h"

namespace ravek::bindings {

namespace py = pybind11;

// The one check of a board argument: exactly 26 values, else RuntimeError
// "Board must have exactly 26 elements". Values are not examined.
Board to_board(const std::vector<int32_t>& values);

// A board batch converted to C-contiguous int32 (forced cast).
using BoardBatch = py::array_t<int32_t, py::array::c_style | py::array::forcecast>;

struct BoardBatchView {
    int32_t rows;
    const int32_t* data;  // row i starts at data + 26 * i
};

// The one shape check of a board batch: 2 dimensions, 26 columns, else
// RuntimeError "boards must be shape [N, 26]".
BoardBatchView check_board_batch(const BoardBatch& boards);

// Engine progress function: (done, total).
using ProgressFn = std::function<void(int, int)>;

// Wraps a Python callable; None gives an empty function. Each report takes the
// interpreter lock, so it may be called from any thread.
ProgressFn progress_callback(const py::object& progress);

py::list board_to_list(const Board& b);
py::list boards_to_list(const BoardList& boards);
py::list probs_to_list(const Probs& p);

// Runs `f` with the interpreter lock released; the lock is taken back on every
// exit path, exceptions included.
template <class F>
decltype(auto) without_gil(F&& f) {
    py::gil_scoped_release release;
    return std::forward<F>(f)();
}

// Registers the module's exception class and its translator. The standard
// exceptions map through the binding library's own translation.
void register_exceptions(py::module_& m);

}  // namespace ravek::bindings
