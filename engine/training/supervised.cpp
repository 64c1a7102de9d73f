/*
 * Fits the network to the targets by plain per-sample gradient steps. The constructor checks the
 * settings and targets, builds and optionally loads the network, encodes every board once into
 * `inputs_`, and picks the strategy that scores the benchmark. `run()` then repeats shuffle, pass,
 * score, print and save once per epoch. `draw_below` and `shuffle_indices` make each epoch's order
 * depend only on the seed and the raw mt19937 outputs.
 */
#include "training/supervised.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <iomanip>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/encoding.h"
#include "core/stop.h"
#include "nn/weights_file.h"
#include "strategy/multi_nn_strategy.h"
#include "strategy/nn_strategy.h"

namespace ravek {

namespace {

// False as soon as any of the five entries is NaN or infinite.
bool finite_probs(const Probs& p) {
    for (float v : p) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
    return static_cast<double>(ns.count()) / 1e9;
}

}  // namespace

// The index is the high half of x * bound, i.e. floor(x * bound / 2^32). Example, bound 3: 2^32
// mod 3 is 1, so only a product whose low half is 0 is redrawn. Each of 0, 1 and 2 then comes from
// exactly 1431655765 values of x.
uint32_t draw_below(std::mt19937& generator, uint32_t bound) {
    uint64_t product = static_cast<uint64_t>(static_cast<uint32_t>(generator())) * bound;
    uint32_t low = static_cast<uint32_t>(product);
    // `biased` is always below `bound`, so a low half of at least `bound` can never be biased; the
    // modulo is skipped for most draws.
    if (low < bound) {
        const uint32_t biased = static_cast<uint32_t>(-bound) % bound;  // 2^32 mod bound
        while (low < biased) {
            product = static_cast<uint64_t>(static_cast<uint32_t>(generator())) * bound;
            low = static_cast<uint32_t>(product);
        }
    }
    return static_cast<uint32_t>(product >> 32);
}

// Fewer than two indices are left as they are. The shuffle starts from the current contents, so
// each epoch's order also depends on every earlier epoch's order.
void shuffle_indices(std::vector<int32_t>& indices, std::mt19937& generator) {
    for (size_t i = 1; i < indices.size(); ++i) {
        const size_t j = draw_below(generator, static_cast<uint32_t>(i + 1));
        if (j != i) std::swap(indices[i], indices[j]);
    }
}

SupervisedTrainer::SupervisedTrainer(const SupervisedSettings& settings, const int32_t* boards,
                                     std::vector<Probs> targets, const ScenarioSet* benchmark)
    : settings_(settings), targets_(std::move(targets)), generator_(settings.seed) {
    // Any other width would be encoded past the end of its row.
    if (settings_.n_inputs != kTesauroInputs && settings_.n_inputs != kExtendedInputs)
        throw std::invalid_argument("n_inputs must be 196 or 244, got " + std::to_string(settings_.n_inputs));
    if (settings_.batch_size < 1)
        throw std::invalid_argument("batch_size must be at least 1, got " + std::to_string(settings_.batch_size));
    if (settings_.print_interval == 0) throw std::invalid_argument("print_interval must not be 0");
    // `n_` and every entry of `order_` are int32_t, so larger sets could not be indexed.
    if (targets_.size() > static_cast<size_t>(INT32_MAX)) throw std::invalid_argument("too many positions");
    n_ = static_cast<int32_t>(targets_.size());
    for (int32_t i = 0; i < n_; ++i) {
        if (!finite_probs(targets_[static_cast<size_t>(i)]))
            throw std::invalid_argument("targets must be finite (row " + std::to_string(i) + ")");
    }

    // The same seed starts both the weights and `generator_`; the weights file, when given,
    // replaces these initial weights.
    network_ = std::make_shared<NeuralNetwork>(settings_.n_hidden, settings_.n_inputs, 0.1f, settings_.seed);
    if (!settings_.weights_path.empty() && !network_->load_weights(settings_.weights_path))
        throw std::runtime_error("Failed to load weights: " + settings_.weights_path +
                                 weights_file_mismatch(settings_.weights_path, settings_.n_hidden, settings_.n_inputs));

    // `boards` must hold `n_` rows of 26 ints; each is encoded once here and reused by every
    // epoch.
    inputs_.resize(static_cast<size_t>(n_) * static_cast<size_t>(settings_.n_inputs));
    encode_board_rows(boards, n_, settings_.n_inputs, inputs_.data());

    // The race network here is never trained or loaded, which is why `score_has_untrained_race`
    // exists.
    if (settings_.n_inputs == kExtendedInputs) {
        auto race = std::make_shared<NeuralNetwork>(settings_.n_hidden, kTesauroInputs, 0.1f, settings_.seed);
        scorer_ = std::make_unique<MultiNNStrategy>(network_, nullptr, std::move(race));
    } else {
        scorer_ = std::make_unique<NNStrategy>(network_);
    }
    // An empty set counts as no benchmark, so `run` reports a score of -1 and never records a
    // best.
    if (benchmark != nullptr && benchmark->size() > 0) benchmark_ = benchmark;

    order_.resize(static_cast<size_t>(n_));
    for (int32_t i = 0; i < n_; ++i) order_[static_cast<size_t>(i)] = i;
}

bool SupervisedTrainer::score_has_untrained_race() const {
    return benchmark_ != nullptr && settings_.n_inputs == kExtendedInputs;
}

// Batches only split the loop; every position takes its own update, so `batch_size` cannot change
// the result. The error is measured on the outputs before that position's update, and `run`
// divides the sum by positions, not by outputs.
double SupervisedTrainer::epoch_pass() {
    const size_t width = static_cast<size_t>(settings_.n_inputs);
    const size_t run = static_cast<size_t>(settings_.batch_size);
    double loss = 0.0;
    for (size_t start = 0; start < order_.size(); start += run) {
        const size_t end = std::min(order_.size(), start + run);
        for (size_t k = start; k < end; ++k) {
            if (k % 64 == 0) poll_stop();
            const size_t r = static_cast<size_t>(order_[k]);
            const Probs out = network_->forward_train(inputs_.data() + r * width);
            const Probs& target = targets_[r];
            network_->backprop_update(target, settings_.alpha);
            for (size_t c = 0; c < 5; ++c) {
                const float d = out[c] - target[c];
                loss += d * d;
            }
        }
    }
    return loss;
}

SupervisedTrainResult SupervisedTrainer::run(std::ostream& progress, std::ostream& notices) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string& save_path = settings_.save_path;
    const std::string best_path = save_path.empty() ? std::string() : save_path + ".best";
    SupervisedTrainResult result;
    bool saved = false, best_saved = false;
    auto save = [&](const std::string& path) {
        if (network_->save_weights(path)) return true;
        notices << "Failed to save weights: " << path << std::endl;
        return false;
    };

    for (int epoch = 0; epoch < settings_.epochs; ++epoch) {
        shuffle_indices(order_, generator_);
        const double loss = epoch_pass();
        const double elapsed = seconds_since(t0);
        const double score = benchmark_ == nullptr ? -1.0 : score_benchmarks(*scorer_, *benchmark_, 0).score();

        const bool printed = epoch % settings_.print_interval == 0 || epoch == settings_.epochs - 1;
        if (printed) {
            progress << "Epoch " << std::setw(4) << epoch << "  loss=" << std::fixed << std::setprecision(6)
                     << loss / n_ << "  score=" << std::setprecision(2) << score;
            if (score_has_untrained_race()) progress << " (race positions by an untrained network)";
            progress << "  time=" << std::setprecision(1) << elapsed << "s" << std::endl;
        }
        // A score of -1 (no benchmark) never qualifies. The best file is written on every
        // improvement, even in epochs that print nothing.
        if (score >= 0.0 && score < result.best_score) {
            result.best_score = score;
            result.best_epoch = epoch;
            if (!best_path.empty()) best_saved = save(best_path);
        }
        // `saved` keeps only the last attempt, so a failure at the final printed epoch leaves
        // `weights_path` empty even if earlier saves worked.
        if (!save_path.empty() && printed) saved = save(save_path);
        result.epochs_completed = epoch + 1;
    }

    if (saved) result.weights_path = save_path;
    if (best_saved) result.best_weights_path = best_path;
    result.total_seconds = seconds_since(t0);
    return result;
}

}  // namespace ravek
