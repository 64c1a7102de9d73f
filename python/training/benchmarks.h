// The Python face of benchmark scoring: the scenario records, and the
// functions that score a strategy (built from weights files, PubEval, or a
// given MultiPlyStrategy) with the interpreter lock released.
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// ScenarioSet, BenchmarkScenario, make_scenario, BenchmarkResult.
void register_benchmark_records(pybind11::module_& m);

// score_benchmarks_pubeval (set and list).
void register_pubeval_benchmarks(pybind11::module_& m);

// score_benchmarks_nn (set and list), score_benchmarks_multi_nn, score_benchmarks_3nn.
void register_nn_benchmarks(pybind11::module_& m);

// score_benchmarks_5nn.
void register_game_plan_benchmarks(pybind11::module_& m);

// score_benchmarks_multipy; score_benchmarks_per_scenario_5nn.
void register_multipy_benchmarks(pybind11::module_& m);
void register_per_scenario_5nn_benchmarks(pybind11::module_& m);

// score_benchmarks_rollout.
void register_rollout_benchmarks(pybind11::module_& m);

// score_benchmarks_pair, score_benchmarks_per_scenario_pair.
void register_pair_benchmarks(pybind11::module_& m);

// score_benchmarks_stage9.
void register_backgame_benchmarks(pybind11::module_& m);

}  // namespace ravek::bindings
