/*
 * Builds the five-network game-plan evaluator. Each constructor ends with networks_ holding one
 * network per plan slot, whether the networks were given and checked, loaded from five paths, or
 * loaded from two lists. Plan values map to slots through network_slot, so any value outside the
 * plan range falls back to the attacking network. Evaluation itself lives in
 * IndexedNetworkStrategy; this class supplies the slots, their encodings and classify_game_plan as
 * the index function.
 */
#include "strategy/game_plan_strategy.h"

#include <iterator>
#include <stdexcept>
#include <utility>

#include "core/board.h"
#include "core/game_plan.h"

namespace ravek {

namespace {

constexpr int kPlans = 5;
// Plan names in slot order. They appear only in error messages, so a load or check failure names
// the plan it hit.
constexpr const char* kPlanNames[kPlans] = {"purerace", "racing", "attacking", "priming", "anchoring"};

// A plan inside PURERACE..ANCHORING is its own slot; any other value, such as -1 or 9, goes to
// ATTACKING.
int network_slot(int plan) { return plan >= PURERACE && plan <= ANCHORING ? plan : ATTACKING; }

using Networks = GamePlanStrategy::Networks;
using NetworkList = std::vector<std::shared_ptr<NeuralNetwork>>;

// Loads slot by slot in plan order, sizing each network's inputs by its plan's encoding. An
// exception from the loader for the first failing plan ends the loop, so later files are never
// opened.
NetworkList load_plan_networks(const std::string* paths, const int* sizes, NetworkLoader loader) {
    NetworkList nets(kPlans);
    for (int plan = 0; plan < kPlans; ++plan) {
        nets[plan] = loader(paths[plan], sizes[plan], input_count(GamePlanStrategy::plan_encoding(plan)),
                                  std::string("Failed to load ") + kPlanNames[plan] + " weights: ");
    }
    return nets;
}

NetworkList load_from_lists(const std::vector<std::string>& paths, const std::vector<int>& sizes,
                            NetworkLoader loader) {
    // This length test guards the raw .data() reads in load_plan_networks, which take five entries
    // from each list.
    if (paths.size() < kPlans || sizes.size() < kPlans) throw std::out_of_range("invalid vector subscript");
    return load_plan_networks(paths.data(), sizes.data(), loader);
}

// Validates in plan order, so the first missing or mis-sized network raises. The array is taken by
// value and its pointers are moved into the vector.
NetworkList checked(Networks nets) {
    for (int plan = 0; plan < kPlans; ++plan) {
        require_network(nets[plan], GamePlanStrategy::plan_encoding(plan), "GamePlanStrategy", kPlanNames[plan]);
    }
    return NetworkList(std::make_move_iterator(nets.begin()), std::make_move_iterator(nets.end()));
}

}  // namespace

GamePlanStrategy::GamePlanStrategy(std::shared_ptr<NeuralNetwork> purerace, std::shared_ptr<NeuralNetwork> racing,
                                   std::shared_ptr<NeuralNetwork> attacking, std::shared_ptr<NeuralNetwork> priming,
                                   std::shared_ptr<NeuralNetwork> anchoring)
    : IndexedNetworkStrategy(ATTACKING) {
    networks_ = checked({std::move(purerace), std::move(racing), std::move(attacking), std::move(priming),
                         std::move(anchoring)});
}

GamePlanStrategy::GamePlanStrategy(const std::string& purerace_weights, const std::string& racing_weights,
                                   const std::string& attacking_weights, const std::string& priming_weights,
                                   const std::string& anchoring_weights, int n_hidden_purerace, int n_hidden_racing,
                                   int n_hidden_attacking, int n_hidden_priming, int n_hidden_anchoring,
                                   NetworkLoader loader)
    : IndexedNetworkStrategy(ATTACKING) {
    const std::string paths[kPlans] = {purerace_weights, racing_weights, attacking_weights, priming_weights,
                                       anchoring_weights};
    const int sizes[kPlans] = {n_hidden_purerace, n_hidden_racing, n_hidden_attacking, n_hidden_priming,
                               n_hidden_anchoring};
    networks_ = load_plan_networks(paths, sizes, loader);
}

GamePlanStrategy::GamePlanStrategy(const std::vector<std::string>& weight_paths, const std::vector<int>& hidden_sizes,
                                   NetworkLoader loader)
    : IndexedNetworkStrategy(ATTACKING) {
    networks_ = load_from_lists(weight_paths, hidden_sizes, loader);
    if (weight_paths.size() != kPlans || hidden_sizes.size() != kPlans) {
        throw std::invalid_argument(
            "GamePlanStrategy vector constructor requires exactly 5 weight paths and 5 hidden sizes");
    }
}

GamePlanStrategy::~GamePlanStrategy() = default;

const std::shared_ptr<NeuralNetwork>& GamePlanStrategy::plan_network(int plan) const {
    return network(network_slot(plan));
}

Encoding GamePlanStrategy::plan_encoding(int plan) {
    return plan == PURERACE ? Encoding::TESAURO : Encoding::EXTENDED;
}

double GamePlanStrategy::evaluate_with_plan(const Board& board, int plan) const {
    return evaluate_with_net(board, network_slot(plan));
}

Probs GamePlanStrategy::evaluate_probs_with_plan(const Board& board, int plan) const {
    return evaluate_probs_with_net(board, network_slot(plan));
}

int GamePlanStrategy::network_index(const Board& board) const { return classify_game_plan(board); }

}  // namespace ravek
