// IndexedNetworkStrategy: the base of the strategies that hold a list of
// networks and judge a board by the network whose index the board picks
// (GamePlanStrategy by game plan, the pair strategies by pair of plans).
// Network 0 reads the Tesauro encoding (196 inputs), every other network the
// extended encoding (244). A single board is judged by its own index and the
// candidates of one roll all by the index of the pre-move board, so they
// compare on one scale. A subclass supplies the networks and the index
// function; everything that happens once an index is known lives here.
#pragma once

#include <memory>
#include <vector>

#include "nn/network.h"
#include "strategy/network_eval.h"
#include "strategy/strategy.h"

namespace ravek {

class IndexedNetworkStrategy : public Strategy {
public:
    ~IndexedNetworkStrategy() override;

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

    // Network 0 for a race, else the contact network given at construction,
    // for every candidate.
    int best_move_index_by_race(const BoardList& candidates, bool is_race) const override;

    // Full pass per candidate, compared in list order.
    int best_move_index_with_equities(const BoardList& candidates, const Board& pre_move,
                                      double* equities) const override;

    // Incremental ranking (see rank_candidates): finished candidates compared
    // first, so one wins a tie.
    int evaluate_candidates(const BoardList& candidates, const Board& pre_move,
                            double* equities) const override;
    int best_move_index_with_probs(const BoardList& candidates, const Board& pre_move, double* equities,
                                   Probs* probs) const override;
    int best_move_index_with_best_probs(const BoardList& candidates, const Board& pre_move, double* equities,
                                        Probs* best_probs) const override;

protected:
    // `contact_index`: the network best_move_index_by_race uses outside a race.
    explicit IndexedNetworkStrategy(int contact_index) : contact_index_(contact_index) {}
    IndexedNetworkStrategy(const IndexedNetworkStrategy&) = default;

    std::vector<std::shared_ptr<NeuralNetwork>> networks_;

private:
    int contact_index_;
};

}  // namespace ravek
