/*
 * Evaluates boards with up to three networks, chosen per board. Race boards go to the
 * Tesauro-encoded race network. Other boards go to the crashed network when one is held and the
 * board is crashed, and otherwise to the contact network. Constructors either validate the
 * networks they are given or load them from files, and the two-path loader leaves the crashed slot
 * empty. Every evaluation path checks for game over before calling network_output.
 */
#include "strategy/multi_nn_strategy.h"

#include <cassert>
#include <utility>

#include "core/argmax.h"
#include "core/board.h"
#include "strategy/network_eval.h"

namespace ravek {

namespace {

constexpr const char* kOwner = "MultiNNStrategy";

// Builds the failure prefix from the role and sizes the inputs by the encoding. For example, role
// "race" gives "Failed to load race weights from: ".
std::shared_ptr<NeuralNetwork> load(const std::string& path, int n_hidden, Encoding e, const char* role) {
    return load_network(path, n_hidden, input_count(e), std::string("Failed to load ") + role + " weights from: ");
}

}  // namespace

MultiNNStrategy::MultiNNStrategy(std::shared_ptr<NeuralNetwork> contact, std::shared_ptr<NeuralNetwork> crashed,
                                 std::shared_ptr<NeuralNetwork> race)
    : contact_network_(std::move(contact)), crashed_network_(std::move(crashed)), race_network_(std::move(race)) {
    require_network(contact_network_, Encoding::EXTENDED, kOwner, "contact");
    // The crashed network is checked only when present, since network_output skips an empty one.
    if (crashed_network_) require_network(crashed_network_, Encoding::EXTENDED, kOwner, "crashed");
    require_network(race_network_, Encoding::TESAURO, kOwner, "race");
}

MultiNNStrategy::MultiNNStrategy(const std::string& contact_weights, const std::string& race_weights, int n_hidden)
    : contact_network_(load(contact_weights, n_hidden, Encoding::EXTENDED, "contact")),
      race_network_(load(race_weights, n_hidden, Encoding::TESAURO, "race")) {}

MultiNNStrategy::MultiNNStrategy(const std::string& contact_weights, const std::string& crashed_weights,
                                 const std::string& race_weights, int n_hidden)
    : MultiNNStrategy(contact_weights, crashed_weights, race_weights, n_hidden, n_hidden, n_hidden) {}

MultiNNStrategy::MultiNNStrategy(const std::string& contact_weights, const std::string& crashed_weights,
                                 const std::string& race_weights, int n_hidden_contact, int n_hidden_crashed,
                                 int n_hidden_race)
    : contact_network_(load(contact_weights, n_hidden_contact, Encoding::EXTENDED, "contact")),
      crashed_network_(load(crashed_weights, n_hidden_crashed, Encoding::EXTENDED, "crashed")),
      race_network_(load(race_weights, n_hidden_race, Encoding::TESAURO, "race")) {}

MultiNNStrategy::~MultiNNStrategy() = default;

Probs MultiNNStrategy::network_output(const Board& b) const {
    // Race is tested first, so a race board never reaches the crashed test.
    if (is_race(b)) return network_probs(*race_network_, Encoding::TESAURO, b);
    const NeuralNetwork& net = crashed_network_ && is_crashed(b) ? *crashed_network_ : *contact_network_;
    return network_probs(net, Encoding::EXTENDED, b);
}

double MultiNNStrategy::evaluate(const Board& post_move, bool) const {
    const int code = check_game_over(post_move);
    if (code != 0) return terminal_equity(code);
    return NeuralNetwork::compute_equity(network_output(post_move));
}

Probs MultiNNStrategy::evaluate_probs(const Board& post_move, bool) const {
    const int code = check_game_over(post_move);
    if (code != 0) return terminal_probs(code);
    return network_output(post_move);
}

int MultiNNStrategy::best_move_index_by_race(const BoardList& candidates, bool is_race) const {
    assert(!candidates.empty() && "candidate lists are never empty");
    // Returns -1 for an empty list when asserts are compiled out.
    if (candidates.empty()) return -1;
    if (candidates.size() == 1) return 0;
    FirstMax<double> best;
    // Each candidate is judged by the network of its own class rather than one shared pre-move
    // network, so candidates of one roll may be scored by different networks. is_race is passed
    // along, but evaluate ignores it.
    for (size_t i = 0; i < candidates.size(); ++i) best.offer(i, evaluate(candidates[i], is_race));
    return best.index();
}

}  // namespace ravek
