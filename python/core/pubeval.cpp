/*
 * Exposes PubEval's weight-set enumeration and the PubEval class, whose constructor defaults to
 * TESAURO. register_pubeval_weights must run first, since pybind11 converts that default when the
 * constructor is bound.
 */
#include "python/core/pubeval.h"

#include "strategy/pubeval.h"

#include "python/conventions.h"

namespace ravek::bindings {

void register_pubeval_weights(py::module_& m) {
    py::enum_<PubEval::WeightSource>(m, "PubEvalWeights")
        .value("TESAURO", PubEval::WeightSource::TESAURO)
        .value("LISTNET", PubEval::WeightSource::LISTNET);
}

void register_pubeval(py::module_& m) {
    py::class_<PubEval>(m, "PubEval")
        .def(py::init<PubEval::WeightSource>(), py::arg("weights") = PubEval::WeightSource::TESAURO);
}

}  // namespace ravek::bindings
