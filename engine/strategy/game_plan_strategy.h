// GamePlanStrategy: one network per game plan. A single board is judged by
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
#include "strategy/network_eval.h"
#include "strategy/strategy.h"

namespace ravek {

class GamePlanStrategy : public Strategy {
public:
    using Networks = std::array<std::shared_ptr<NeuralNetwork>, 5>;

    // Takes five networks in plan order (purerace, racing, attacking, priming,
    // anchoring), as the five-network trainer holds them. std::invalid_argument
    // when one is missing or has the wrong input count.
    GamePlanStrategy(std::shared_ptr<NeuralNetwork> purerace, std::shared_ptr<NeuralNetwork> racing,
                     std::shared_ptr<NeuralNetwork> attacking, std::shared_ptr<NeuralNetwork> priming,
                     std::shared_ptr<NeuralNetwork> anchoring);

    // Loads the five networks in plan order; the first that does not load
    // throws std::runtime_error "Failed to load <plan> weights: <path>".
    GamePlanStrategy(const std::string& purerace_weights, const std::string& racing_weights,
                     const std::string& attacking_weights, const std::string& priming_weights,
                     const std::string& anchoring_weights, int n_hidden_purerace, int n_hidden_racing,
                     int n_hidden_attacking, int n_hidden_priming, int n_hidden_anchoring);

    // The same from two lists (the strategy factory's form). Fewer than five
    // entries in either: std::out_of_range "invalid vector subscript", before
    // anything loads. More than five: the first five load, then
    // std::invalid_argument.
    GamePlanStrategy(const std::vector<std::string>& weight_paths, const std::vector<int>& hidden_sizes);

    ~GamePlanStrategy() override;

    // The network of a plan value; values outside 0..4 take the attacking one.
    const std::shared_ptr<NeuralNetwork>& plan_network(int plan) const;

    // Tesauro for PURERACE, extended for every other value.
    static Encoding plan_encoding(int plan);

    // The plan network's verdict on a board (no game-over test).
    double evaluate_with_plan(const Board& board, int plan) const;
    Probs evaluate_probs_with_plan(const Board& board, int plan) const;

    // Plan of the post-move board itself; `is_race` is not used.
    double evaluate(const Board& post_move, bool is_race) const override;
    Probs evaluate_probs(const Board& post_move, bool is_race) const override;

    // Plan of the pre-move board.
    Probs evaluate_board(const Board& post_move, const Board& pre_move) const override;

    // Plan of the pre-move board, classified once; a lone candidate is taken
    // unevaluated.
    int best_move_index(const BoardList& candidates, const Board& pre_move) const override;

    // PURERACE for a race, else ATTACKING, for every candidate.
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

private:
    Networks networks_;
};

}  // namespace ravek
