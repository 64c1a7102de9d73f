// GamePlanStrategy: one network per game plan, the plan being the network
// index of an IndexedNetworkStrategy. A single board is judged by
// the network of its own plan; the candidates of one roll are all judged by
// the network of the position before the roll, so they compare on one scale.
// The pure-race network reads the Tesauro encoding (196 inputs), the other
// four the extended encoding (244). The base evaluator of the five-network
// search, rollout and cube analysis; its equity-reporting move choices are
// the hot path of their move filters and rank a roll incrementally (one full
// network pass, then only the inputs in which each candidate differs).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "nn/network.h"
#include "strategy/indexed_network_strategy.h"

namespace ravek {

class GamePlanStrategy : public IndexedNetworkStrategy {
public:
    using Networks = std::array<std::shared_ptr<NeuralNetwork>, 5>;

    // Takes five networks in plan order (purerace, racing, attacking, priming,
    // anchoring), as the five-network trainer holds them. std::invalid_argument
    // when one is missing or has the wrong input count.
    GamePlanStrategy(std::shared_ptr<NeuralNetwork> purerace, std::shared_ptr<NeuralNetwork> racing,
                     std::shared_ptr<NeuralNetwork> attacking, std::shared_ptr<NeuralNetwork> priming,
                     std::shared_ptr<NeuralNetwork> anchoring);

    // Loads the five networks in plan order (through `loader`); the first
    // that does not load throws std::runtime_error "Failed to load <plan>
    // weights: <path>".
    GamePlanStrategy(const std::string& purerace_weights, const std::string& racing_weights,
                     const std::string& attacking_weights, const std::string& priming_weights,
                     const std::string& anchoring_weights, int n_hidden_purerace, int n_hidden_racing,
                     int n_hidden_attacking, int n_hidden_priming, int n_hidden_anchoring,
                     NetworkLoader loader = load_network);

    // The same from two lists (the strategy factory's form). Fewer than five
    // entries in either: std::out_of_range "invalid vector subscript", before
    // anything loads. More than five: the first five load, then
    // std::invalid_argument.
    GamePlanStrategy(const std::vector<std::string>& weight_paths, const std::vector<int>& hidden_sizes,
                     NetworkLoader loader = load_network);

    ~GamePlanStrategy() override;

    // The network of a plan value; values outside 0..4 take the attacking one.
    const std::shared_ptr<NeuralNetwork>& plan_network(int plan) const;

    // Tesauro for PURERACE, extended for every other value.
    static Encoding plan_encoding(int plan);

    // The plan network's verdict on a board (no game-over test).
    double evaluate_with_plan(const Board& board, int plan) const;
    Probs evaluate_probs_with_plan(const Board& board, int plan) const;

    // The plan of a board is its network index.
    int network_index(const Board& board) const override;
};

}  // namespace ravek
