// Supervised training: one network fitted to given outcome probabilities of
// given boards by per-sample gradient descent, the boards encoded once and
// visited in a fresh seeded order every epoch, with an optional benchmark
// score after each epoch, progress lines, and the current and best weights
// saved to weights files.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/types.h"
#include "nn/network.h"
#include "strategy/strategy.h"
#include "training/benchmark.h"

namespace ravek {

struct SupervisedTrainResult {
    double best_score = 1e9;  // lowest benchmark score of any epoch
    int32_t best_epoch = -1;
    int32_t epochs_completed = 0;
    double total_seconds = 0.0;
    std::string weights_path;       // set only when it holds the final weights
    std::string best_weights_path;  // set only when it holds the weights of best_score
};

struct SupervisedSettings {
    int n_hidden = 120;
    int n_inputs = 196;  // 196 (Tesauro encoding) or 244 (extended encoding)
    float alpha = 0.01f;
    int epochs = 100;
    int batch_size = 512;  // positions per run of the loop; no effect on the result
    uint32_t seed = 42;    // initial weights and the order of every epoch
    int print_interval = 1;
    std::string weights_path;  // empty: start from the seeded random weights
    std::string save_path;     // empty: no weights files
};

// The draw of an index in [0, bound) from one or more generator outputs:
// x * bound split into its 32-bit halves, redrawn while the low half falls in
// the biased range; the high half is the index.
uint32_t draw_below(std::mt19937& generator, uint32_t bound);

// Fisher-Yates from the front: for i = 1 .. n-1, entry i swaps with an entry
// drawn from [0, i].
void shuffle_indices(std::vector<int32_t>& indices, std::mt19937& generator);

class SupervisedTrainer {
public:
    // Checks the settings (std::invalid_argument for n_inputs other than 196
    // or 244, batch_size below 1, print_interval 0 or a target that is not
    // finite), builds the network and loads weights_path when given
    // (std::runtime_error "Failed to load weights: <path>"), encodes the
    // boards (one row of 26 ints per target) and takes the benchmark set,
    // which must stay unchanged while run() works; null or empty means no
    // benchmark.
    SupervisedTrainer(const SupervisedSettings& settings, const int32_t* boards, std::vector<Probs> targets,
                      const ScenarioSet* benchmark);

    // Every epoch: reshuffle, one pass, score, progress line to `progress`,
    // best save, current save. A save that fails is reported on `notices` and
    // training goes on.
    SupervisedTrainResult run(std::ostream& progress, std::ostream& notices);

    // With 244 inputs the benchmark strategy pairs the trained network (all
    // contact positions) with an untrained race network, so its score is not
    // the trained network's alone; the progress line says so.
    bool score_has_untrained_race() const;

    const NeuralNetwork& network() const { return *network_; }

private:
    // One pass over every position in the current order; the summed
    // squared error of the outputs before each step.
    double epoch_pass();

    SupervisedSettings settings_;
    int32_t n_ = 0;
    std::shared_ptr<NeuralNetwork> network_;
    std::vector<float> inputs_;  // n_ rows of n_inputs
    std::vector<Probs> targets_;
    std::vector<int32_t> order_;
    std::mt19937 generator_;
    std::unique_ptr<Strategy> scorer_;
    const ScenarioSet* benchmark_ = nullptr;
};

}  // namespace ravek
