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
// extended encoding (244). Both classes share PairNetworkStrategy, which does
// everything once a network index is known; they differ only in the index
// function. As with GamePlanStrategy, a single board is judged by its own
// index and the candidates of a roll by the index of the pre-move board.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nn/network.h"
#include "strategy/network_eval.h"
#include "strategy/strategy.h"

namespace ravek {

class PairNetworkStrategy : public Strategy {
public:
    ~PairNetworkStrategy() override;

    int network_count() const { return static_cast<int>(networks_.size()); }
    // Network i, 0 <= i < network_count().
    const std::shared_ptr<NeuralNetwork>& network(int i) const { return networks_[static_cast<size_t>(i)]; }

    // Tesauro for index 0, extended for every other index.
    static Encoding index_encoding(int i) { return i == 0 ? Encoding::TESAURO : Encoding::EXTENDED; }

    // The network index of a board (the subclass's index function).
    virtual int network_index(const Board& board) const = 0;

    // Network i's verdict on a board (no game-over test).
    double evaluate_with_net(const Board& board, int i) const;
    Probs evaluate_probs_with_net(const Board& board, int i) const;

    // Index of the post-move board itself; `is_race` is not used.
    double evaluate(const Board& post_move, bool is_race) const override;
    Probs evaluate_probs(const Board& post_move, bool is_race) const override;

    // Index of the pre-move board.
    Probs evaluate_board(const Board& post_move, const Board& pre_move) const override;

    // Index of the pre-move board, computed once; a lone candidate is taken
    // unevaluated.
    int best_move_index(const BoardList& candidates, const Board& pre_move) const override;

    // Network 0 for a race, else network 6 ("att_att"), for every candidate.
    int best_move_index_by_race(const BoardList& candidates, bool is_race) const override;

    // Full pass per candidate, compared in list order.
    int best_move_index_with_equities(const BoardList& candidates, const Board& pre_move,
                                      double* equities) const override;

    // Incremental ranking (see rank_candidates).
    int evaluate_candidates(const BoardList& candidates, const Board& pre_move,
                            double* equities) const override;
    int best_move_index_with_probs(const BoardList& candidates, const Board& pre_move, double* equities,
                                   Probs* probs) const override;
    int best_move_index_with_best_probs(const BoardList& candidates, const Board& pre_move, double* equities,
                                        Probs* best_probs) const override;

protected:
    PairNetworkStrategy() = default;
    PairNetworkStrategy(const PairNetworkStrategy&) = default;

    std::vector<std::shared_ptr<NeuralNetwork>> networks_;
};

class GamePlanPairStrategy : public PairNetworkStrategy {
public:
    static constexpr int kNetworks = 17;

    // Loads network i from weight_paths[i] with hidden_sizes[i] units, in index
    // order. std::runtime_error when either list does not have 17 entries
    // (before anything loads), and "Failed to load weights for <pair name>: <path>"
    // at the first file that does not load.
    GamePlanPairStrategy(const std::vector<std::string>& weight_paths, const std::vector<int>& hidden_sizes);

    // Shares 17 networks in index order (the pair trainer's form).
    // std::invalid_argument for another count, a missing network or a wrong
    // input count.
    explicit GamePlanPairStrategy(std::vector<std::shared_ptr<NeuralNetwork>> networks);

    // 0 for a player in a pure race, else 4p + o - 4 for player plan p and
    // opponent plan o (an opponent in a pure race counting as racing).
    static int pair_net_index(const Board& board);

    int network_index(const Board& board) const override { return pair_net_index(board); }
};

class BackgameAwarePairStrategy : public PairNetworkStrategy {
public:
    static constexpr int kNetworks = 19;

    // As GamePlanPairStrategy's loader with 19 entries; a file that does not
    // load throws "Failed to load weights for index <i>: <path>".
    BackgameAwarePairStrategy(const std::vector<std::string>& weight_paths, const std::vector<int>& hidden_sizes);

    // pair_net_index, except 17 when an anchoring player faces a racing one,
    // trails in the race and holds two points of the opponent's home board,
    // and 18 for the same seen from the opponent.
    static int select_nn_idx(const Board& board);

    int network_index(const Board& board) const override { return select_nn_idx(board); }
};

}  // namespace ravek
