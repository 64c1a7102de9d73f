#include "strategy/pair_strategies.h"

#include <stdexcept>
#include <utility>

#include "core/board.h"
#include "core/game_plan.h"

namespace ravek {

namespace {

constexpr int kAttAtt = 6;

using NetworkList = std::vector<std::shared_ptr<NeuralNetwork>>;

template <class NameOf>
NetworkList load_pair_networks(const char* owner, int count, const std::vector<std::string>& paths,
                               const std::vector<int>& sizes, NameOf failure_text) {
    if (paths.size() != static_cast<size_t>(count) || sizes.size() != static_cast<size_t>(count)) {
        throw std::runtime_error(std::string(owner) + " requires exactly " + std::to_string(count) +
                                 " weight paths and hidden sizes, got " + std::to_string(paths.size()) + "/" +
                                 std::to_string(sizes.size()));
    }
    NetworkList nets;
    nets.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const size_t k = static_cast<size_t>(i);
        nets.push_back(load_network(paths[k], sizes[k], input_count(PairNetworkStrategy::index_encoding(i)),
                                    failure_text(i)));
    }
    return nets;
}

// The opponent's plan for the pair index: a pure race counts as racing.
int opponent_plan(const Board& board) {
    const int o = classify_game_plan(flip_board(board));
    return o == PURERACE ? RACING : o;
}

}  // namespace

PairNetworkStrategy::~PairNetworkStrategy() = default;

double PairNetworkStrategy::evaluate_with_net(const Board& board, int i) const {
    return network_equity(*network(i), index_encoding(i), board);
}

Probs PairNetworkStrategy::evaluate_probs_with_net(const Board& board, int i) const {
    return network_probs(*network(i), index_encoding(i), board);
}

double PairNetworkStrategy::evaluate(const Board& post_move, bool) const {
    const int code = check_game_over(post_move);
    if (code != 0) return terminal_equity(code);
    return evaluate_with_net(post_move, network_index(post_move));
}

Probs PairNetworkStrategy::evaluate_probs(const Board& post_move, bool) const {
    const int code = check_game_over(post_move);
    if (code != 0) return terminal_probs(code);
    return evaluate_probs_with_net(post_move, network_index(post_move));
}

Probs PairNetworkStrategy::evaluate_board(const Board& post_move, const Board& pre_move) const {
    const int code = check_game_over(post_move);
    if (code != 0) return terminal_probs(code);
    return evaluate_probs_with_net(post_move, network_index(pre_move));
}

int PairNetworkStrategy::best_move_index(const BoardList& candidates, const Board& pre_move) const {
    if (candidates.size() == 1) return 0;
    const int i = network_index(pre_move);
    return choose_plain(*network(i), index_encoding(i), candidates);
}

int PairNetworkStrategy::best_move_index_by_race(const BoardList& candidates, bool is_race) const {
    const int i = is_race ? 0 : kAttAtt;
    return choose_plain(*network(i), index_encoding(i), candidates);
}

int PairNetworkStrategy::best_move_index_with_equities(const BoardList& candidates, const Board& pre_move,
                                                       double* equities) const {
    const int i = network_index(pre_move);
    return choose_with_equities(*network(i), index_encoding(i), candidates, equities);
}

int PairNetworkStrategy::evaluate_candidates(const BoardList& candidates, const Board& pre_move,
                                             double* equities) const {
    const int i = network_index(pre_move);
    return rank_candidates(*network(i), index_encoding(i), candidates, equities, nullptr, nullptr);
}

int PairNetworkStrategy::best_move_index_with_probs(const BoardList& candidates, const Board& pre_move,
                                                    double* equities, Probs* probs) const {
    const int i = network_index(pre_move);
    return rank_candidates(*network(i), index_encoding(i), candidates, equities, probs, nullptr);
}

int PairNetworkStrategy::best_move_index_with_best_probs(const BoardList& candidates, const Board& pre_move,
                                                         double* equities, Probs* best_probs) const {
    const int i = network_index(pre_move);
    return rank_candidates(*network(i), index_encoding(i), candidates, equities, nullptr, best_probs);
}

GamePlanPairStrategy::GamePlanPairStrategy(const std::vector<std::string>& weight_paths,
                                           const std::vector<int>& hidden_sizes) {
    networks_ = load_pair_networks("GamePlanPairStrategy", kNetworks, weight_paths, hidden_sizes, [](int i) {
        return std::string("Failed to load weights for ") + game_plan_pair_name(i) + ": ";
    });
}

GamePlanPairStrategy::GamePlanPairStrategy(std::vector<std::shared_ptr<NeuralNetwork>> networks) {
    if (networks.size() != static_cast<size_t>(kNetworks)) {
        throw std::invalid_argument("GamePlanPairStrategy requires exactly 17 networks, got " +
                                    std::to_string(networks.size()));
    }
    for (int i = 0; i < kNetworks; ++i) {
        require_network(networks[static_cast<size_t>(i)], index_encoding(i), "GamePlanPairStrategy",
                        game_plan_pair_name(i));
    }
    for (const auto& net : networks) net->ensure_transposed();
    networks_ = std::move(networks);
}

int GamePlanPairStrategy::pair_net_index(const Board& board) {
    const int p = classify_game_plan(board);
    if (p == PURERACE) return 0;
    return game_plan_pair_index(p, opponent_plan(board)) + 1;
}

BackgameAwarePairStrategy::BackgameAwarePairStrategy(const std::vector<std::string>& weight_paths,
                                                     const std::vector<int>& hidden_sizes) {
    networks_ = load_pair_networks("BackgameAwarePairStrategy", kNetworks, weight_paths, hidden_sizes, [](int i) {
        return "Failed to load weights for index " + std::to_string(i) + ": ";
    });
}

int BackgameAwarePairStrategy::select_nn_idx(const Board& board) {
    const int p = classify_game_plan(board);
    if (p == PURERACE) return 0;
    const int o = opponent_plan(board);
    if ((p == ANCHORING && o == RACING) || (p == RACING && o == ANCHORING)) {
        const auto [player_pips, opponent_pips] = pip_counts(board);
        int player_points = 0;    // points 19..24 the player holds
        int opponent_points = 0;  // points 1..6 the opponent holds
        for (int i = 19; i <= 24; ++i) player_points += board[static_cast<size_t>(i)] >= 2;
        for (int i = 1; i <= 6; ++i) opponent_points += board[static_cast<size_t>(i)] <= -2;
        if (p == ANCHORING && player_pips > opponent_pips && player_points >= 2) return 17;
        if (p == RACING && opponent_pips > player_pips && opponent_points >= 2) return 18;
    }
    return game_plan_pair_index(p, o) + 1;
}

}  // namespace ravek
