/*
 * Converts the items of sequence arguments into boards, tuples and dicts. Each error raised is
 * extended with the item's place as ItemPlace::text renders it. The exception type stays the same,
 * and only the message gains the place.
 */
#include "python/items.h"

#include "python/conventions.h"

namespace ravek::bindings {

namespace {

// The interpreter's pending error, raised again with " (note)" after its
// message; the type stays.
[[noreturn]] void raise_with_note(const std::string& note) {
    // Capturing the pending error clears it from the interpreter. PyErr_SetString then sets a
    // fresh one of the same type with the longer message, which the new error_already_set
    // captures.
    py::error_already_set e;
    const std::string message = py::str(e.value()).cast<std::string>() + " (" + note + ")";
    PyErr_SetString(e.type().ptr(), message.c_str());
    throw py::error_already_set();
}

}  // namespace

// Example: argument "boards", index 3, element 1, name "x", sub_index 0 gives boards[3][1][0], x;
// with element -1 instead it gives boards[3]['x'][0].
std::string ItemPlace::text() const {
    std::string out = std::string(argument) + "[" + std::to_string(index) + "]";
    if (element >= 0) {
        out += "[" + std::to_string(element) + "]";
    } else if (name != nullptr) {
        out += std::string("['") + name + "']";
    }
    if (sub_index >= 0) out += "[" + std::to_string(sub_index) + "]";
    if (element >= 0 && name != nullptr) out += std::string(", ") + name;
    return out;
}

void throw_cast_error(py::handle value, const ItemPlace& place, const char* expected) {
    const std::string type = py::str(py::type::handle_of(value)).cast<std::string>();
    throw py::cast_error("Unable to cast Python instance of type " + type + " (" + place.text() + ": expected " +
                         expected + ")");
}

// Only invalid_argument and runtime_error are rewrapped, each rethrown as that base type with the
// place appended; any subclass of them comes out as the base type.
Board board_item(const std::vector<int32_t>& values, const ItemPlace& place) {
    try {
        return to_board(values);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string(e.what()) + " (" + place.text() + ")");
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(e.what()) + " (" + place.text() + ")");
    }
}

Board board_item(py::handle value, const ItemPlace& place) {
    return board_item(cast_item<std::vector<int32_t>>(value, place, "a sequence of 26 ints"), place);
}

py::tuple item_tuple(py::handle item, const ItemPlace& place, const char* form) {
    // A tuple is borrowed as it is; any other iterable is copied into a new tuple, whose reference
    // is stolen.
    if (PyTuple_Check(item.ptr())) return py::reinterpret_borrow<py::tuple>(item);
    PyObject* t = PySequence_Tuple(item.ptr());
    if (t == nullptr) raise_with_note(place.text() + ": expected " + form);
    return py::reinterpret_steal<py::tuple>(t);
}

py::handle tuple_element(const py::tuple& t, size_t k, const ItemPlace& place, const char* form) {
    // Raises IndexError with the place and the actual element count, e.g. "has 1 element", instead
    // of an out-of-range access.
    if (k >= t.size()) {
        const std::string count = std::to_string(t.size()) + (t.size() == 1 ? " element" : " elements");
        PyErr_SetString(PyExc_IndexError, ("tuple index out of range (" + place.text() + " has " + count +
                                           "; expected " + form + ")")
                                              .c_str());
        throw py::error_already_set();
    }
    return t[k];
}

py::dict item_dict(py::handle item, const ItemPlace& place, const char* form) {
    if (PyDict_Check(item.ptr())) return py::reinterpret_borrow<py::dict>(item);
    // Calling dict(item) accepts mappings and sequences of key-value pairs; a failure keeps its
    // own type, with the place appended.
    PyObject* d = PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), item.ptr());
    if (d == nullptr) raise_with_note(place.text() + ": expected " + form);
    return py::reinterpret_steal<py::dict>(d);
}

}  // namespace ravek::bindings
