// NNStrategy: the one-network evaluator of single-network benchmarks,
// training and N-ply search. The network reads the extended encoding when it
// has 244 inputs and the Tesauro encoding when it has 196; no other input
// count is accepted. The network may be shared with its creator (a trainer,
// or the Python object it came from): weights loaded into it later are what
// the strategy evaluates from then on.
#pragma once

#include <memory>
#include <string>

#include "nn/network.h"
#include "strategy/network_eval.h"
#include "strategy/strategy.h"

namespace ravek {

class NNStrategy : public Strategy {
public:
    // Shares `network`. std::invalid_argument when it is missing or has
    // neither 196 nor 244 inputs.
    explicit NNStrategy(std::shared_ptr<NeuralNetwork> network);

    // Loads a (n_hidden, n_inputs) network from `weights_path`; std::runtime_error
    // "Failed to load weights from: <path>" when it does not load, and
    // std::invalid_argument for an input count other than 196 or 244.
    NNStrategy(const std::string& weights_path, int n_hidden, int n_inputs);

    ~NNStrategy() override;

    const std::shared_ptr<NeuralNetwork>& network() const { return network_; }

    // Finished boards score their terminal outcome; `is_race` is not used
    // (there is one network).
    double evaluate(const Board& post_move, bool is_race) const override;
    Probs evaluate_probs(const Board& post_move, bool is_race) const override;

    // Every candidate that needs the network is encoded first and evaluated in
    // one batched pass. Finished candidates are compared first, so one wins a
    // tie; a lone candidate is taken unevaluated.
    int best_move_index_by_race(const BoardList& candidates, bool is_race) const override;

private:
    std::shared_ptr<NeuralNetwork> network_;
    Encoding encoding_;
};

}  // namespace ravek
