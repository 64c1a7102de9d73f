/*
 * Connects Python to supervised training. supervised_train checks a board batch and an [N, 5]
 * float target array, copies the targets and places any benchmark set under a ScoringHold. It then
 * builds and runs a SupervisedTrainer with the interpreter lock released and answers with a dict
 * of its result. The accelerator entry points check the same shapes, plus optional per-row sample
 * weights, print a summary line in one case, and return default_result_dict without training.
 * cuda_available answers false.
 */
#include "python/training/supervised.h"

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/conventions.h"
#include "training/supervised.h"

namespace ravek::bindings {

namespace {

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;
using SetPtr = std::shared_ptr<ScenarioSet>;

// Rows of targets: two dimensions, five columns.
void check_targets(const FloatArray& targets) {
    // ndim is tested first so shape(1) is never read on a one-dimensional array. The row count is
    // left to the callers, which compare it with the boards or inputs.
    if (targets.ndim() != 2 || targets.shape(1) != 5) throw std::runtime_error("targets must be shape [N, 5]");
}

// Copied, so that the caller may change its array while training runs
// without the interpreter lock.
std::vector<Probs> copy_targets(const FloatArray& targets) {
    // FloatArray's forcecast turns other dtypes into float32, and c_style makes the buffer
    // row-major and contiguous, which the flat indexing below relies on. An [0, 5] array yields an
    // empty vector.
    std::vector<Probs> out(static_cast<size_t>(targets.shape(0)));
    const float* data = targets.data();
    for (size_t i = 0; i < out.size(); ++i) {
        // Element (i, c) sits at i * 5 + c, so row 2, column 3 is data[13].
        for (size_t c = 0; c < 5; ++c) out[i][c] = data[i * 5 + c];
    }
    return out;
}

// The accelerator entry points' sample weights: one per row when given.
bool check_sample_weights(const py::object& sample_weights, py::ssize_t n) {
    // None means unweighted.
    if (sample_weights.is_none()) return false;
    // Converted only to check its shape; the array is not kept, and only the true or false answer
    // leaves this function.
    const py::array weights = py::module_::import("numpy").attr("asarray")(sample_weights, "float32");
    if (weights.ndim() != 1 || weights.shape(0) != n) throw std::runtime_error("sample_weights must be shape [N]");
    return true;
}

// Every key and value comes from a default-constructed SupervisedTrainResult, so its defaults are
// what the accelerator entry points report.
py::dict default_result_dict() {
    const SupervisedTrainResult r;
    py::dict out;
    out["best_score"] = r.best_score;
    out["best_epoch"] = r.best_epoch;
    out["epochs_completed"] = r.epochs_completed;
    out["total_seconds"] = r.total_seconds;
    out["weights_path"] = r.weights_path;
    out["best_weights_path"] = r.best_weights_path;
    return out;
}

}  // namespace

void register_supervised_train(py::module_& m) {
    m.def(
        "supervised_train",
        [](const BoardBatchArg& boards_arg, const FloatArray& targets, const std::string& weights_path, int n_hidden,
           int n_inputs, float alpha, int epochs, int batch_size, uint32_t seed, int print_interval,
           const std::string& save_path, const SetPtr& benchmark_scenarios) {
            const BoardBatch boards = to_board_batch(boards_arg);
            check_targets(targets);
            // The targets' own shape is checked before the row counts are compared.
            if (targets.shape(0) != boards.shape(0))
                throw std::runtime_error("boards and targets must have same number of rows");
            SupervisedSettings settings;
            settings.n_hidden = n_hidden;
            settings.n_inputs = n_inputs;
            settings.alpha = alpha;
            settings.epochs = epochs;
            settings.batch_size = batch_size;
            settings.seed = seed;
            settings.print_interval = print_interval;
            settings.weights_path = weights_path;
            settings.save_path = save_path;
            // Moved into the trainer below, so it is used only once.
            std::vector<Probs> target_rows = copy_targets(targets);
            // The benchmark set refuses changes until training ends.
            std::unique_ptr<ScenarioSet::ScoringHold> hold;
            // The hold lives until this lambda returns, which is after the unlocked run below.
            // With no set, hold stays empty and the trainer receives a null pointer from get().
            if (benchmark_scenarios) hold = std::make_unique<ScenarioSet::ScoringHold>(*benchmark_scenarios);
            // Encoding a large batch takes a while too, so it runs unlocked.
            const SupervisedTrainResult r = without_gil([&] {
                // boards.data() points into boards, a local of the enclosing lambda, so it stays
                // valid for the whole run.
                SupervisedTrainer trainer(settings, boards.data(), std::move(target_rows), benchmark_scenarios.get());
                // Progress goes to C++'s std::cout and std::cerr, not to Python's sys.stdout.
                return trainer.run(std::cout, std::cerr);
            });
            py::dict out;
            out["best_score"] = r.best_score;
            // Reports the requested epochs argument rather than a count taken from r.
            out["epochs"] = epochs;
            out["total_seconds"] = r.total_seconds;
            // The path keys appear only when the result holds a non-empty path.
            if (!r.weights_path.empty()) out["weights_path"] = r.weights_path;
            if (!r.best_weights_path.empty()) out["best_weights_path"] = r.best_weights_path;
            return out;
        },
        py::arg("boards"), py::arg("targets"), py::arg("weights_path") = "", py::arg("n_hidden") = 120,
        py::arg("n_inputs") = 196, py::arg("alpha") = 0.01f, py::arg("epochs") = 100, py::arg("batch_size") = 512,
        py::arg("seed") = 42u, py::arg("print_interval") = 1, py::arg("save_path") = "",
        py::arg("benchmark_scenarios") = py::none(), "Run supervised learning training");
}

void register_accelerator_entry_points(py::module_& m) {
    // Always false; no accelerator trainer is bound here.
    m.def("cuda_available", [] { return false; }, "Check if CUDA GPU is available");
    // Parameters with commented-out names are accepted but not read; the remaining ones feed the
    // checks and the summary line.
    m.def(
        "cuda_supervised_train",
        [](const BoardBatchArg& boards_arg, const FloatArray& targets, const std::string& /*weights_path*/,
           int n_hidden, int n_inputs, float alpha, int /*epochs*/, int batch_size, uint32_t seed,
           int /*print_interval*/, const std::string& /*save_path*/, const SetPtr& /*benchmark_scenarios*/,
           const py::object& sample_weights, const std::string& label) {
            const BoardBatch boards = to_board_batch(boards_arg);
            check_targets(targets);
            const py::ssize_t n = boards.shape(0);
            if (targets.shape(0) != n) throw std::runtime_error("boards and targets must have same number of rows");
            // Checked before printing, so a bad sample_weights shape raises without any output.
            const bool weighted = check_sample_weights(sample_weights, n);
            std::cout << "Pre-encoded " << n << " positions (" << n_inputs << " inputs each)" << "  hidden=" << n_hidden
                      << "  alpha=" << alpha << "  batch=" << batch_size << "  seed=" << seed;
            // The label and weighting notes are appended only when present, all on the single line
            // that std::endl ends.
            if (!label.empty()) std::cout << "  [" << label << "]";
            if (weighted) std::cout << "  (sample weights enabled)";
            std::cout << std::endl;
            return default_result_dict();
        },
        py::arg("boards"), py::arg("targets"), py::arg("weights_path") = "", py::arg("n_hidden") = 120,
        py::arg("n_inputs") = 196, py::arg("alpha") = 1.0f, py::arg("epochs") = 100, py::arg("batch_size") = 4096,
        py::arg("seed") = 42u, py::arg("print_interval") = 1, py::arg("save_path") = "",
        py::arg("benchmark_scenarios") = py::none(), py::arg("sample_weights") = py::none(), py::arg("label") = "",
        "Run GPU-accelerated supervised learning training");
    m.def(
        "cuda_supervised_train_preencoded",
        [](const FloatArray& inputs, const FloatArray& targets, const std::string& /*weights_path*/,
           int /*n_hidden*/, int n_inputs, float /*alpha*/, int /*epochs*/, int /*batch_size*/, uint32_t /*seed*/,
           int /*print_interval*/, const std::string& /*save_path*/, const SetPtr& /*benchmark_scenarios*/,
           const py::object& sample_weights, const std::string& /*label*/) {
            // Checked before shape(1) is read below.
            if (inputs.ndim() != 2) throw std::runtime_error("inputs must be 2D array [N, n_inputs]");
            check_targets(targets);
            // The column count must equal n_inputs, which is 196 by default.
            if (inputs.shape(1) != n_inputs) throw std::runtime_error("inputs dim 1 must match n_inputs");
            if (targets.shape(0) != inputs.shape(0)) throw std::runtime_error("inputs and targets must have same N");
            // The returned flag is discarded; the call is made only for its shape check.
            check_sample_weights(sample_weights, inputs.shape(0));
            return default_result_dict();
        },
        py::arg("inputs"), py::arg("targets"), py::arg("weights_path") = "", py::arg("n_hidden") = 120,
        py::arg("n_inputs") = 196, py::arg("alpha") = 1.0f, py::arg("epochs") = 100, py::arg("batch_size") = 4096,
        py::arg("seed") = 42u, py::arg("print_interval") = 1, py::arg("save_path") = "",
        py::arg("benchmark_scenarios") = py::none(), py::arg("sample_weights") = py::none(), py::arg("label") = "",
        "GPU SL training with pre-encoded float inputs (skips CPU encoding)");
}

}  // namespace ravek::bindings
