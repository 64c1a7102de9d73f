// Reading the items of a list argument (batch items, rating decisions, boards
// of a list) with messages that name the item and what was expected. Each
// error keeps the type it would have without the name: a value of the wrong
// type is the binding library's cast error (RuntimeError "Unable to cast
// Python instance of type ..."), an item that is not iterable the
// interpreter's TypeError, a short tuple its IndexError, a bad value
// ValueError; a missing dict key stays the lookup's KeyError, whose argument
// is the key.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace ravek::bindings {

namespace py = pybind11;

// "positions[3]".
std::string item_place(const char* argument, size_t index);

// RuntimeError "Unable to cast Python instance of type <class 'float'> (place:
// expected ...)".
[[noreturn]] void throw_cast_error(py::handle value, const std::string& place, const char* expected);

template <class T>
T cast_item(py::handle value, const std::string& place, const char* expected) {
    try {
        return py::cast<T>(value);
    } catch (const py::cast_error&) {
        throw_cast_error(value, place, expected);
    }
}

// An item as a tuple: a tuple as it is, any other iterable through tuple().
// `form` describes the expected item for the messages.
py::tuple item_tuple(py::handle item, const std::string& place, const char* form);

// Element k of an item tuple; IndexError "tuple index out of range (place
// has n elements; expected form)" when the tuple is shorter.
py::handle tuple_element(const py::tuple& t, size_t k, const std::string& place, const char* form);

// An item as a dict: a dict as it is, anything else through dict().
py::dict item_dict(py::handle item, const std::string& place, const char* form);

// Runs a check of an item's values; its ValueError names the place.
template <class F>
void check_item(const std::string& place, F&& check) {
    try {
        check();
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string(e.what()) + " (" + place + ")");
    }
}

}  // namespace ravek::bindings
