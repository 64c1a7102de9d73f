#include "python/analysis/rollout_records.h"

#include <stdexcept>
#include <string>

#include "search/cubeful_search.h"
#include "python/conventions.h"
#include "rollout/rollout_config.h"

namespace ravek::bindings {

namespace {

// A trial decision searches (or has its nested rollout decide) at most as
// deep as the search's buffers hold, as the N-ply factories do; a deeper
// setting is refused where it is made instead of at the first rollout.
int32_t checked_trial_ply(const char* name, int32_t ply) {
    const int32_t limit = cubeful_max_plies(1);
    if (ply > limit) {
        throw std::invalid_argument(std::string(name) + " must be at most " + std::to_string(limit) +
                                    " (the deepest search), got " + std::to_string(ply));
    }
    return ply;
}

}  // namespace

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
                 return TrialEvalConfig{checked_trial_ply("ply", ply), rollout_trials, rollout_depth,
                                        checked_trial_ply("rollout_ply", rollout_ply)};
             }),
             py::arg("ply") = 0, py::arg("rollout_trials") = 0, py::arg("rollout_depth") = 5,
             py::arg("rollout_ply") = 1,
             "Create TrialEvalConfig (set ply for N-ply, or rollout_trials>0 for truncated rollout)")
        .def_property(
            "ply", [](const TrialEvalConfig& c) { return c.ply; },
            [](TrialEvalConfig& c, int32_t ply) { c.ply = checked_trial_ply("ply", ply); })
        .def_readwrite("rollout_trials", &TrialEvalConfig::rollout_trials)
        .def_readwrite("rollout_depth", &TrialEvalConfig::rollout_depth)
        .def_property(
            "rollout_ply", [](const TrialEvalConfig& c) { return c.rollout_ply; },
            [](TrialEvalConfig& c, int32_t ply) { c.rollout_ply = checked_trial_ply("rollout_ply", ply); })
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
