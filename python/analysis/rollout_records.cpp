#include "python/analysis/rollout_records.h"

#include "python/conventions.h"
#include "rollout/rollout_config.h"

namespace ravek::bindings {

void register_rollout_records(py::module_& m) {
    // The record's other fields (parallelize_trials, late_ply, late_threshold,
    // the four trial configurations and the cancel flag) are set by the
    // rollout factories; `filter` reads as a MoveFilter that refers into the
    // record.
    py::class_<RolloutConfig>(m, "RolloutConfig")
        .def(py::init<>())
        .def_readwrite("n_trials", &RolloutConfig::n_trials)
        .def_readwrite("truncation_depth", &RolloutConfig::truncation_depth)
        .def_readwrite("decision_ply", &RolloutConfig::decision_ply)
        .def_readwrite("truncation_ply", &RolloutConfig::truncation_ply)
        .def_readwrite("enable_vr", &RolloutConfig::enable_vr)
        .def_readwrite("filter", &RolloutConfig::filter)
        .def_readwrite("n_threads", &RolloutConfig::n_threads)
        .def_readwrite("seed", &RolloutConfig::seed)
        .def_readwrite("ultra_late_threshold", &RolloutConfig::ultra_late_threshold)
        .def_readwrite("cubeful_trial_moves", &RolloutConfig::cubeful_trial_moves)
        .def_readwrite("cubeful_late_threshold", &RolloutConfig::cubeful_late_threshold)
        .def_readwrite("target_se", &RolloutConfig::target_se)
        .def_readwrite("max_batches", &RolloutConfig::max_batches);

    py::class_<TrialEvalConfig>(m, "TrialEvalConfig")
        .def(py::init<>())
        .def(py::init([](int32_t ply, int32_t rollout_trials, int32_t rollout_depth, int32_t rollout_ply) {
                 return TrialEvalConfig{ply, rollout_trials, rollout_depth, rollout_ply};
             }),
             py::arg("ply") = 0, py::arg("rollout_trials") = 0, py::arg("rollout_depth") = 5,
             py::arg("rollout_ply") = 1,
             "Create TrialEvalConfig (set ply for N-ply, or rollout_trials>0 for truncated rollout)")
        .def_readwrite("ply", &TrialEvalConfig::ply)
        .def_readwrite("rollout_trials", &TrialEvalConfig::rollout_trials)
        .def_readwrite("rollout_depth", &TrialEvalConfig::rollout_depth)
        .def_readwrite("rollout_ply", &TrialEvalConfig::rollout_ply)
        .def("is_set", [](const TrialEvalConfig& c) { return c.is_set(); })
        .def("is_rollout", [](const TrialEvalConfig& c) { return c.is_rollout(); });

    py::class_<RolloutResult>(m, "RolloutResult")
        .def_readonly("equity", &RolloutResult::equity)
        .def_readonly("std_error", &RolloutResult::std_error)
        .def_property_readonly("mean_probs", [](const RolloutResult& r) { return probs_to_list(r.mean_probs); })
        .def_property_readonly("prob_std_errors", [](const RolloutResult& r) { return probs_to_list(r.prob_std_errors); })
        .def_readonly("scalar_vr_equity", &RolloutResult::scalar_vr_equity)
        .def_readonly("scalar_vr_se", &RolloutResult::scalar_vr_se);
}

}  // namespace ravek::bindings
