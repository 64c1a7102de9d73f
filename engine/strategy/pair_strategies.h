// The pair strategies: one network per pair of game plans, the player's and
// the opponent's, so that (for example) attacking a priming opponent and
// attacking an anchoring one are judged by different networks.
//
// - GamePlanPairStrategy: 17 networks by PairNetIndex: 0 for a player in a
//   pure race, 1..16 for the 4 x 4 pairs of contact plans.
// - BackgameAwarePairStrategy: the same 17, plus 17 for a player playing a
//   backgame and 18 for an opponent playing one.
//
// Network 0 reads the Tesauro encoding (196 inputs), every other network the
// extended encoding (244). Both are IndexedNetworkStrategy with network 6
// ("att_att") for a contact move choice by race; they differ only in the index
// function.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nn/network.h"
#include "strategy/indexed_network_strategy.h"

namespace ravek {

class GamePlanPairStrategy : public IndexedNetworkStrategy {
public:
    static constexpr int kNetworks = 17;

    // Loads network i from weight_paths[i] with hidden_sizes[i] units, in index
    // order. std::runtime_error when either list does not have 17 entries
    // (before anything loads), and "Failed to load weights for <pair name>: <path>"
    // at the first file that does not load.
    GamePlanPairStrategy(const std::vector<std::string>& weight_paths, const std::vector<int>& hidden_sizes,
                         NetworkLoader loader = load_network);

    // Shares 17 networks in index order (the pair trainer's form).
    // std::invalid_argument for another count, a missing network or a wrong
    // input count.
    explicit GamePlanPairStrategy(std::vector<std::shared_ptr<NeuralNetwork>> networks);

    // 0 for a player in a pure race, else 4p + o - 4 for player plan p and
    // opponent plan o (an opponent in a pure race counting as racing).
    static int pair_net_index(const Board& board);

    int network_index(const Board& board) const override { return pair_net_index(board); }
};

class BackgameAwarePairStrategy : public IndexedNetworkStrategy {
public:
    static constexpr int kNetworks = 19;

    // As GamePlanPairStrategy's loader with 19 entries; a file that does not
    // load throws "Failed to load weights for index <i>: <path>".
    BackgameAwarePairStrategy(const std::vector<std::string>& weight_paths, const std::vector<int>& hidden_sizes,
                              NetworkLoader loader = load_network);

    // pair_net_index, except 17 when an anchoring player faces a racing one,
    // trails in the race and holds two points of the opponent's home board,
    // and 18 for the same seen from the opponent.
    static int select_nn_idx(const Board& board);

    int network_index(const Board& board) const override { return select_nn_idx(board); }
};

}  // namespace ravek
