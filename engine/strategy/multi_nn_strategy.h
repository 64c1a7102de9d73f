// MultiNNStrategy: a contact network, an optional crashed network and a race
// network, chosen by the class of each board evaluated (race, crashed or
// contact). The evaluator of the two- and three-network benchmarks, games
// and trainers. Contact and crashed networks read the extended encoding
// (244 inputs), the race network the Tesauro encoding (196).
#pragma once

#include <memory>
#include <string>

#include "nn/network.h"
#include "strategy/strategy.h"

namespace ravek {

class MultiNNStrategy : public Strategy {
public:
    // Takes the given networks; `crashed` may be empty, and crashed positions
    // then go to the contact network. std::invalid_argument when the contact
    // or race network is missing or a network has the wrong input count.
    MultiNNStrategy(std::shared_ptr<NeuralNetwork> contact, std::shared_ptr<NeuralNetwork> crashed,
                    std::shared_ptr<NeuralNetwork> race);

    // Loaders, each network built and loaded before the next. std::runtime_error
    // "Failed to load contact weights from: ", "... crashed ...", "... race ..."
    // followed by the path, at the first file that does not load.
    MultiNNStrategy(const std::string& contact_weights, const std::string& race_weights, int n_hidden);
    MultiNNStrategy(const std::string& contact_weights, const std::string& crashed_weights,
                    const std::string& race_weights, int n_hidden);
    MultiNNStrategy(const std::string& contact_weights, const std::string& crashed_weights,
                    const std::string& race_weights, int n_hidden_contact, int n_hidden_crashed,
                    int n_hidden_race);

    ~MultiNNStrategy() override;

    const std::shared_ptr<NeuralNetwork>& contact_network() const { return contact_network_; }
    const std::shared_ptr<NeuralNetwork>& crashed_network() const { return crashed_network_; }
    const std::shared_ptr<NeuralNetwork>& race_network() const { return race_network_; }

    // The network is chosen by the evaluated board itself; `is_race` is not
    // used. Finished boards score their terminal outcome.
    double evaluate(const Board& post_move, bool is_race) const override;
    Probs evaluate_probs(const Board& post_move, bool is_race) const override;

    // First maximum of evaluate in list order; a lone candidate is taken
    // unevaluated.
    int best_move_index_by_race(const BoardList& candidates, bool is_race) const override;

private:
    Probs network_output(const Board& post_move) const;

    std::shared_ptr<NeuralNetwork> contact_network_;
    std::shared_ptr<NeuralNetwork> crashed_network_;
    std::shared_ptr<NeuralNetwork> race_network_;
};

}  // namespace ravek
