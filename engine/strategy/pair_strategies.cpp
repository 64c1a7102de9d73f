/*
 * Builds the two pair strategies and maps a board to its network index. Both loading constructors
 * go through load_pair_networks. It checks both list lengths before any loader call, then loads in
 * index order with the input width index_encoding(i) gives, so the first file that fails ends
 * construction. The index functions classify the player's plan on the board itself and the
 * opponent's on the flipped board, counting an opponent's pure race as racing.
 */
#include "strategy/pair_strategies.h"

#include <stdexcept>
#include <utility>

#include "core/board.h"
#include "core/game_plan.h"

namespace ravek {

namespace {

// The index every constructor here hands to IndexedNetworkStrategy.
constexpr int kAttAtt = 6;

using NetworkList = std::vector<std::shared_ptr<NeuralNetwork>>;

// failure_text(i) is called for every index before its load, so a message is built even for files
// that load.
template <class NameOf>
NetworkList load_pair_networks(const char* owner, int count, const std::vector<std::string>& paths,
                               const std::vector<int>& sizes, NetworkLoader loader, NameOf failure_text) {
    // Both lengths are checked before the first loader call, so nothing loads for mismatched
    // lists; 17 paths with 16 sizes report "got 17/16".
    if (paths.size() != static_cast<size_t>(count) || sizes.size() != static_cast<size_t>(count)) {
        throw std::runtime_error(std::string(owner) + " requires exactly " + std::to_string(count) +
                                 " weight paths and hidden sizes, got " + std::to_string(paths.size()) + "/" +
                                 std::to_string(sizes.size()));
    }
    NetworkList nets;
    nets.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const size_t k = static_cast<size_t>(i);
        nets.push_back(loader(paths[k], sizes[k], input_count(IndexedNetworkStrategy::index_encoding(i)),
                                    failure_text(i)));
    }
    return nets;
}

// The opponent's plan for the pair index: a pure race counts as racing.
int opponent_plan(const Board& board) {
    // Flipping lets the same classifier read the opponent's plan. The pair index has no opponent
    // pure-race slot, so PURERACE folds into RACING.
    const int o = classify_game_plan(flip_board(board));
    return o == PURERACE ? RACING : o;
}

}  // namespace

GamePlanPairStrategy::GamePlanPairStrategy(const std::vector<std::string>& weight_paths,
                                           const std::vector<int>& hidden_sizes, NetworkLoader loader)
    : IndexedNetworkStrategy(kAttAtt) {
    // Captures nothing; turns index i into the pair name that leads the failure message.
    networks_ = load_pair_networks("GamePlanPairStrategy", kNetworks, weight_paths, hidden_sizes, loader, [](int i) {
        return std::string("Failed to load weights for ") + game_plan_pair_name(i) + ": ";
    });
}

GamePlanPairStrategy::GamePlanPairStrategy(std::vector<std::shared_ptr<NeuralNetwork>> networks)
    : IndexedNetworkStrategy(kAttAtt) {
    // The count is checked first, so the indexing in the loop below stays in range.
    if (networks.size() != static_cast<size_t>(kNetworks)) {
        throw std::invalid_argument("GamePlanPairStrategy requires exactly 17 networks, got " +
                                    std::to_string(networks.size()));
    }
    for (int i = 0; i < kNetworks; ++i) {
        require_network(networks[static_cast<size_t>(i)], index_encoding(i), "GamePlanPairStrategy",
                        game_plan_pair_name(i));
    }
    // Runs only after every network has passed require_network, so a rejected list leaves none of
    // them changed.
    for (const auto& net : networks) net->ensure_transposed();
    networks_ = std::move(networks);
}

// Index 0 is reserved for a player in a pure race, and every contact pair is shifted up by one
// past it.
int GamePlanPairStrategy::pair_net_index(const Board& board) {
    const int p = classify_game_plan(board);
    if (p == PURERACE) return 0;
    return game_plan_pair_index(p, opponent_plan(board)) + 1;
}

BackgameAwarePairStrategy::BackgameAwarePairStrategy(const std::vector<std::string>& weight_paths,
                                                     const std::vector<int>& hidden_sizes, NetworkLoader loader)
    : IndexedNetworkStrategy(kAttAtt) {
    networks_ = load_pair_networks("BackgameAwarePairStrategy", kNetworks, weight_paths, hidden_sizes, loader,
                                   [](int i) {
        return "Failed to load weights for index " + std::to_string(i) + ": ";
    });
}

// Only the anchoring-against-racing pairs are tested for 17 and 18. Every other board gets the
// index pair_net_index would give.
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
        // Example: player ANCHORING, opponent RACING, pips 150 to 120, points 19 and 20 held with
        // two or more each: 17. Index 18 is the mirror test with the pip order reversed and points
        // 1..6 held by the opponent.
        if (p == ANCHORING && player_pips > opponent_pips && player_points >= 2) return 17;
        if (p == RACING && opponent_pips > player_pips && opponent_points >= 2) return 18;
    }
    // Also reached when the pip or point test fails, so such a board uses the plain pair network.
    return game_plan_pair_index(p, o) + 1;
}

}  // namespace ravek
