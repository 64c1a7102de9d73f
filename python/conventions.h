// Conventions every binding shares: the board and board-batch checks, result
// conversions, the progress wrapper, the interpreter-lock helper and the
// exception translation.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/stop.h"
#include "core/types.h"
#include "cube/cube_info.h"

namespace ravek::bindings {

namespace py = pybind11;

// The one check of a board argument: exactly 26 values, else RuntimeError
// "Board must have exactly 26 elements"; then the checker counts, which the
// engine trusts (a side has at most 15 checkers and no bar holds a negative
// count), else ValueError naming the side and the count (python/items.h adds
// the place of a board inside a list argument).
Board to_board(const std::vector<int32_t>& values);

// The checker counts of a board of 26 values: an empty string when they are
// possible, else the reason (the start of to_board's ValueError message).
std::string impossible_counts(const int32_t* board);

// A board batch converted to C-contiguous int32 (forced cast).
using BoardBatch = py::array_t<int32_t, py::array::c_style | py::array::forcecast>;

struct BoardBatchView {
    int32_t rows;
    const int32_t* data;  // row i starts at data + 26 * i
};

// The one shape check of a board batch: 2 dimensions, 26 columns, else
// RuntimeError "boards must be shape [N, 26]".
BoardBatchView check_board_batch(const BoardBatch& boards);

// A board-batch argument as given: anything numpy reads as a numeric array,
// not yet cast. Declaring the parameter with this type (rather than
// BoardBatch) lets the binding see the original dtype before casting.
struct BoardBatchArg {
    py::array array;
};

// Casts a board-batch argument to C-contiguous int32 (no copy when it already
// is one) after the shape check of check_board_batch. A cast that would change
// a value is refused with TypeError instead of truncating silently: a float or
// complex dtype (0.9 would become 0), or integers outside the 32-bit range.
// An empty array passes whatever its dtype, having no value to lose. Then every
// row gets to_board's checker counts (ValueError naming the row, "boards[i]").
BoardBatch to_board_batch(const BoardBatchArg& boards);

// The enumeration accepts any int (CubeOwner(3)); a value outside it would
// give meaningless cube values, so every use of an owner checks it
// (ValueError).
CubeOwner checked_owner(CubeOwner owner);

// Cube values start at 1 (values are divided by it and the searches double
// it): a smaller one is refused (ValueError).
int32_t checked_cube_value(int32_t cube_value);

// A score the match equity table holds: both counts 0 (money play) or both
// 1..25. Anything else (a side that has won already, a negative count, a count
// past the table) has no match equity to convert, and every equity would read
// 0: refused (ValueError).
void check_match_score(int32_t away1, int32_t away2);

// The stop state of one binding call (core/stop.h), installed on the calling
// thread while it lives: the engine's loops, on every thread of the call, stop
// at their next check once the calling thread has found a pending signal
// whose handler raised (Ctrl-C: KeyboardInterrupt). The calling thread checks
// with the interpreter lock taken (back), at most every kStopCheckInterval
// while the call works and while it waits for its workers; only the main
// thread, where Python handles signals, checks at all. The call then raises
// that exception in place of its result or of any other error.
class InterruptibleCall {
public:
    InterruptibleCall();
    InterruptibleCall(const InterruptibleCall&) = delete;
    InterruptibleCall& operator=(const InterruptibleCall&) = delete;

    // Runs f; the lock stays as it is (f may release it). Lock held.
    template <class F>
    std::invoke_result_t<F&> run(F&& f) {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            guarded(f);
            raise_if_interrupted();
        } else {
            std::invoke_result_t<F&> result = guarded(f);
            raise_if_interrupted();
            return result;
        }
    }

private:
    template <class F>
    std::invoke_result_t<F&> guarded(F& f) {
        try {
            return f();
        } catch (...) {
            raise_if_interrupted();
            throw;
        }
    }

    bool check_signals() noexcept;
    // Raises the kept signal error, if any. Lock held.
    void raise_if_interrupted();

    std::optional<py::error_already_set> error_;  // the calling thread's only
    StopState state_;
    StopScope scope_;
};

// Runs `f` with the interpreter lock released, as an interruptible call; the
// lock is taken back on every exit path, exceptions included.
template <class F>
std::invoke_result_t<F&> without_gil(F&& f) {
    InterruptibleCall call;
    return call.run([&f]() -> std::invoke_result_t<F&> {
        py::gil_scoped_release release;
        return f();
    });
}

// Runs `f` as an interruptible call, keeping the interpreter lock.
template <class F>
std::invoke_result_t<F&> interruptible(F&& f) {
    InterruptibleCall call;
    return call.run(f);
}

// Engine progress function: (done, total).
using ProgressFn = std::function<void(int, int)>;

// Relays an engine's progress reports to a Python callable (None: no
// reports). A report may come from any thread: it takes the interpreter lock
// for the call. When the callable raises, its error is kept, the report
// throws ProgressAborted into the engine (which stops its work) and no later
// report calls Python again; run() raises the kept error once the lock is
// held again. TypeError at construction for an object that is not callable.
class ProgressRelay {
public:
    struct ProgressAborted : std::exception {
        const char* what() const noexcept override { return "progress callback raised"; }
    };

    explicit ProgressRelay(const py::object& progress);
    ProgressFn function() const;

    // Runs f with the interpreter lock released, as an interruptible call; a
    // report's error is raised in place of the engine's ProgressAborted.
    template <class F>
    decltype(auto) run(F&& f) {
        try {
            return without_gil(std::forward<F>(f));
        } catch (const ProgressAborted&) {
            raise_kept_error();
            throw;
        }
    }

private:
    struct State;
    void raise_kept_error();
    std::shared_ptr<State> state_;
};

py::list board_to_list(const Board& b);
py::list boards_to_list(const BoardList& boards);
py::list probs_to_list(const Probs& p);

// The one conversion of an integer argument (every int parameter, and the
// entries of a board): Python ints and objects with __index__ (numpy
// integers) load when they fit in T; other real numbers (numpy floats,
// Fraction, Decimal) load only when whole, since int() would truncate them;
// Python floats never load, as in the binding library's own conversion.
template <class T>
bool load_strict_integer(py::handle src, bool convert, T& value) {
    PyObject* o = src.ptr();
    if (o == nullptr || PyFloat_Check(o)) return false;
    py::object number;
    if (PyLong_Check(o) || PyIndex_Check(o)) {
        number = py::reinterpret_steal<py::object>(PyNumber_Index(o));
    } else {
        if (!convert || !PyNumber_Check(o)) return false;
        // Complex numbers are refused even when real, as the batch functions
        // refuse complex arrays.
        const py::module_ numbers = py::module_::import("numbers");
        if (py::isinstance(src, numbers.attr("Complex")) && !py::isinstance(src, numbers.attr("Real")))
            return false;
        number = py::reinterpret_steal<py::object>(PyNumber_Long(o));
        if (number && PyObject_RichCompareBool(number.ptr(), o, Py_EQ) != 1) number = py::object();
    }
    if (!number) {
        PyErr_Clear();
        return false;
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
    value = static_cast<T>(v);
    return true;
}

// Registers the module's exception class and its translator. The standard
// exceptions map through the binding library's own translation.
void register_exceptions(py::module_& m);

}  // namespace ravek::bindings

namespace pybind11::detail {

// Accepts what numpy can read as a numeric array; anything else (None, ragged
// lists, objects, strings) matches no registration, which raises TypeError.
template <>
struct type_caster<ravek::bindings::BoardBatchArg> {
    PYBIND11_TYPE_CASTER(ravek::bindings::BoardBatchArg, handle_type_name<ravek::bindings::BoardBatch>::name);

    bool load(handle src, bool convert) {
        if (!convert && !array::check_(src)) return false;
        array a = array::ensure(src);
        if (!a) return false;
        const char kind = a.dtype().kind();
        if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f' && kind != 'c') return false;
        value.array = std::move(a);
        return true;
    }
};

// The binding's integer types convert through load_strict_integer. Declared
// here, before any binding converts an int, so every file uses these.
template <>
class type_caster<int> {
public:
    PYBIND11_TYPE_CASTER(int, make_caster<long>::name);  // the library's own name for ints
    bool load(handle src, bool convert) { return ravek::bindings::load_strict_integer(src, convert, value); }
    static handle cast(int src, return_value_policy, handle) { return PyLong_FromLong(src); }
};

template <>
class type_caster<unsigned int> {
public:
    PYBIND11_TYPE_CASTER(unsigned int, make_caster<long>::name);
    bool load(handle src, bool convert) { return ravek::bindings::load_strict_integer(src, convert, value); }
    static handle cast(unsigned int src, return_value_policy, handle) { return PyLong_FromUnsignedLong(src); }
};

}  // namespace pybind11::detail
