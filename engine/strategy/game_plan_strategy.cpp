#include "strategy/game_plan_strategy.h"

#include <cassert>
#include <stdexcept>
#include <utility>

#include "core/board.h"
#include "core/game_plan.h"

namespace ravek {

namespace {

constexpr int kPlans = 5;
constexpr const char* kPlanNames[kPlans] = {"purerace", "racing", "attacking", "priming", "anchoring"};

int network_slot(int plan) { return plan >= PURERACE && plan <= ANCHORING ? plan : ATTACKING; }

using Networks = GamePlanStrategy::Networks;

Networks load_plan_networks(const std::string* paths, const int* sizes) {
    Networks nets;
    for (int plan = 0; plan < kPlans; ++plan) {
        nets[plan] = load_network(paths[plan], sizes[plan], input_count(GamePlanStrategy::plan_encoding(plan)),
                                  std::string("Failed to load ") + kPlanNames[plan] + " weights: ");
    }
    return nets;
}

Networks load_from_lists(const std::vector<std::string>& paths, const std::vector<int>& sizes) {
    if (paths.size() < kPlans || sizes.size() < kPlans) throw std::out_of_range("invalid vector subscript");
    return load_plan_networks(paths.data(), sizes.data());
}

Networks checked(Networks nets) {
    for (int plan = 0; plan < kPlans; ++plan) {
        require_network(nets[plan], GamePlanStrategy::plan_encoding(plan), "GamePlanStrategy", kPlanNames[plan]);
    }
    return nets;
}

}  // namespace

GamePlanStrategy::GamePlanStrategy(std::shared_ptr<NeuralNetwork> purerace, std::shared_ptr<NeuralNetwork> racing,
                                   std::shared_ptr<NeuralNetwork> attacking, std::shared_ptr<NeuralNetwork> priming,
                                   std::shared_ptr<NeuralNetwork> anchoring)
    : networks_(checked({std::move(purerace), std::move(racing), std::move(attacking), std::move(priming),
                         std::move(anchoring)})) {}

GamePlanStrategy::GamePlanStrategy(const std::string& purerace_weights, const std::string& racing_weights,
                                   const std::string& attacking_weights, const std::string& priming_weights,
                                   const std::string& anchoring_weights, int n_hidden_purerace, int n_hidden_racing,
                                   int n_hidden_attacking, int n_hidden_priming, int n_hidden_anchoring) {
    const std::string paths[kPlans] = {purerace_weights, racing_weights, attacking_weights, priming_weights,
                                       anchoring_weights};
    const int sizes[kPlans] = {n_hidden_purerace, n_hidden_racing, n_hidden_attacking, n_hidden_priming,
                               n_hidden_anchoring};
    networks_ = load_plan_networks(paths, sizes);
}

GamePlanStrategy::GamePlanStrategy(const std::vector<std::string>& weight_paths, const std::vector<int>& hidden_sizes)
    : networks_(load_from_lists(weight_paths, hidden_sizes)) {
    if (weight_paths.size() != kPlans || hidden_sizes.size() != kPlans) {
        throw std::invalid_argument(
            "GamePlanStrategy vector constructor requires exactly 5 weight paths and 5 hidden sizes");
    }
}

GamePlanStrategy::~GamePlanStrategy() = default;

const std::shared_ptr<NeuralNetwork>& GamePlanStrategy::plan_network(int plan) const {
    return networks_[static_cast<size_t>(network_slot(plan))];
}

Encoding GamePlanStrategy::plan_encoding(int plan) {
    return plan == PURERACE ? Encoding::TESAURO : Encoding::EXTENDED;
}

double GamePlanStrategy::evaluate_with_plan(const Board& board, int plan) const {
    return network_equity(*plan_network(plan), plan_encoding(plan), board);
}

Probs GamePlanStrategy::evaluate_probs_with_plan(const Board& board, int plan) const {
    return network_probs(*plan_network(plan), plan_encoding(plan), board);
}

double GamePlanStrategy::evaluate(const Board& post_move, bool) const {
    const int code = check_game_over(post_move);
    if (code != 0) return terminal_equity(code);
    return evaluate_with_plan(post_move, classify_game_plan(post_move));
}

Probs GamePlanStrategy::evaluate_probs(const Board& post_move, bool) const {
    const int code = check_game_over(post_move);
    if (code != 0) return terminal_probs(code);
    return evaluate_probs_with_plan(post_move, classify_game_plan(post_move));
}

Probs GamePlanStrategy::evaluate_board(const Board& post_move, const Board& pre_move) const {
    const int code = check_game_over(post_move);
    if (code != 0) return terminal_probs(code);
    return evaluate_probs_with_plan(post_move, classify_game_plan(pre_move));
}

int GamePlanStrategy::best_move_index(const BoardList& candidates, const Board& pre_move) const {
    if (candidates.size() == 1) return 0;
    const int plan = classify_game_plan(pre_move);
    return choose_plain(*plan_network(plan), plan_encoding(plan), candidates);
}

int GamePlanStrategy::best_move_index_by_race(const BoardList& candidates, bool is_race) const {
    const int plan = is_race ? PURERACE : ATTACKING;
    return choose_plain(*plan_network(plan), plan_encoding(plan), candidates);
}

int GamePlanStrategy::best_move_index_with_equities(const BoardList& candidates, const Board& pre_move,
                                                    double* equities) const {
    const int plan = classify_game_plan(pre_move);
    return choose_with_equities(*plan_network(plan), plan_encoding(plan), candidates, equities);
}

int GamePlanStrategy::evaluate_candidates(const BoardList& candidates, const Board& pre_move,
                                          double* equities) const {
    const int plan = classify_game_plan(pre_move);
    return rank_candidates(*plan_network(plan), plan_encoding(plan), candidates, equities, nullptr, nullptr);
}

int GamePlanStrategy::best_move_index_with_probs(const BoardList& candidates, const Board& pre_move,
                                                 double* equities, Probs* probs) const {
    const int plan = classify_game_plan(pre_move);
    return rank_candidates(*plan_network(plan), plan_encoding(plan), candidates, equities, probs, nullptr);
}

int GamePlanStrategy::best_move_index_with_best_probs(const BoardList& candidates, const Board& pre_move,
                                                      double* equities, Probs* best_probs) const {
    const int plan = classify_game_plan(pre_move);
    return rank_candidates(*plan_network(plan), plan_encoding(plan), candidates, equities, nullptr, best_probs);
}

}  // namespace ravek
