/*
 * Exposes the move-filter record to Python, with a default constructor, a two-value constructor
 * and read-write fields, and publishes the five preset filters as module attributes.
 */
#include "python/analysis/move_filter.h"

#include "search/move_filter.h"

#include "python/conventions.h"

namespace ravek::bindings {

void register_move_filter(py::module_& m) {
    py::class_<MoveFilter>(m, "MoveFilter")
        .def(py::init<>())
        .def(py::init([](int32_t max_moves, float threshold) {
                 // Aggregate initialisation follows the field order of MoveFilter, so max_moves
                 // must be the first member and threshold the second.
                 return MoveFilter{max_moves, threshold};
             }),
             py::arg("max_moves"), py::arg("threshold"))
        .def_readwrite("max_moves", &MoveFilter::max_moves)
        .def_readwrite("threshold", &MoveFilter::threshold);
}

void register_move_filter_presets(py::module_& m) {
    // Each attribute is set once, at registration, from the C++ constant's value at that moment.
    m.attr("MOVE_FILTER_TINY") = py::cast(MOVE_FILTER_TINY);
    m.attr("MOVE_FILTER_NARROW") = py::cast(MOVE_FILTER_NARROW);
    m.attr("MOVE_FILTER_NORMAL") = py::cast(MOVE_FILTER_NORMAL);
    m.attr("MOVE_FILTER_LARGE") = py::cast(MOVE_FILTER_LARGE);
    m.attr("MOVE_FILTER_HUGE") = py::cast(MOVE_FILTER_HUGE);
}

}  // namespace ravek::bindings
