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
#include <vector>

#include "core/types.h"

namespace ravek::bindings {

namespace py = pybind11;

// Where a value sits in a list argument: "positions[3]", an element of the
// item "positions[3][1], cube_value", or an entry "inputs[0]['die1']". Made
// into text only for a message, so reading good items builds no string.
struct ItemPlace {
    const char* argument;
    size_t index;
    int element = -1;             // a tuple element, with `name` as its field
    const char* name = nullptr;   // the field, or the dict key when element < 0
    int sub_index = -1;           // a board inside a list entry: "...['candidates'][2]"

    ItemPlace at(int k, const char* field) const { return {argument, index, k, field, -1}; }
    ItemPlace key(const char* k) const { return {argument, index, -1, k, -1}; }
    ItemPlace nth(size_t j) const { return {argument, index, element, name, static_cast<int>(j)}; }
    std::string text() const;
};

// RuntimeError "Unable to cast Python instance of type <class 'float'> (place:
// expected ...)".
[[noreturn]] void throw_cast_error(py::handle value, const ItemPlace& place, const char* expected);

template <class T>
T cast_item(py::handle value, const ItemPlace& place, const char* expected) {
    try {
        return py::cast<T>(value);
    } catch (const py::cast_error&) {
        throw_cast_error(value, place, expected);
    }
}

// to_board of an item's board, the place appended to either of its messages.
Board board_item(const std::vector<int32_t>& values, const ItemPlace& place);

// A board given as a sequence of 26 ints, converted and checked.
Board board_item(py::handle value, const ItemPlace& place);

// An item as a tuple: a tuple as it is, any other iterable through tuple().
// `form` describes the expected item for the messages.
py::tuple item_tuple(py::handle item, const ItemPlace& place, const char* form);

// Element k of an item tuple; IndexError "tuple index out of range (place
// has n elements; expected form)" when the tuple is shorter.
py::handle tuple_element(const py::tuple& t, size_t k, const ItemPlace& place, const char* form);

// An item as a dict: a dict as it is, anything else through dict().
py::dict item_dict(py::handle item, const ItemPlace& place, const char* form);

// Runs a check of an item's values; its ValueError names the place.
template <class F>
void check_item(const ItemPlace& place, F&& check) {
    try {
        check();
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string(e.what()) + " (" + place.text() + ")");
    }
}

}  // namespace ravek::bindings
