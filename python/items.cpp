#include "python/items.h"

namespace ravek::bindings {

namespace {

// The interpreter's pending error, raised again with " (note)" after its
// message; the type stays.
[[noreturn]] void raise_with_note(const std::string& note) {
    py::error_already_set e;
    const std::string message = py::str(e.value()).cast<std::string>() + " (" + note + ")";
    PyErr_SetString(e.type().ptr(), message.c_str());
    throw py::error_already_set();
}

}  // namespace

std::string item_place(const char* argument, size_t index) {
    return std::string(argument) + "[" + std::to_string(index) + "]";
}

void throw_cast_error(py::handle value, const std::string& place, const char* expected) {
    const std::string type = py::str(py::type::handle_of(value)).cast<std::string>();
    throw py::cast_error("Unable to cast Python instance of type " + type + " (" + place + ": expected " +
                         expected + ")");
}

py::tuple item_tuple(py::handle item, const std::string& place, const char* form) {
    if (PyTuple_Check(item.ptr())) return py::reinterpret_borrow<py::tuple>(item);
    PyObject* t = PySequence_Tuple(item.ptr());
    if (t == nullptr) raise_with_note(place + ": expected " + form);
    return py::reinterpret_steal<py::tuple>(t);
}

py::handle tuple_element(const py::tuple& t, size_t k, const std::string& place, const char* form) {
    if (k >= t.size()) {
        const std::string count = std::to_string(t.size()) + (t.size() == 1 ? " element" : " elements");
        PyErr_SetString(PyExc_IndexError,
                        ("tuple index out of range (" + place + " has " + count + "; expected " + form + ")").c_str());
        throw py::error_already_set();
    }
    return t[k];
}

py::dict item_dict(py::handle item, const std::string& place, const char* form) {
    if (PyDict_Check(item.ptr())) return py::reinterpret_borrow<py::dict>(item);
    PyObject* d = PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), item.ptr());
    if (d == nullptr) raise_with_note(place + ": expected " + form);
    return py::reinterpret_steal<py::dict>(d);
}

}  // namespace ravek::bindings
