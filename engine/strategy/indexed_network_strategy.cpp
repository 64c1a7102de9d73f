/*
 * Turns a network index into a result. Each method resolves an index from the board itself, from
 * the pre-move board or from the race flag. It then hands the work to the network_eval helpers,
 * passing network(i) and index_encoding(i). A subclass only fills networks_ and supplies
 * network_index, so every index it returns must stay below network_count().
 */
#include "strategy/indexed_network_strategy.h"

#include "core/board.h"

namespace ravek {

IndexedNetworkStrategy::~IndexedNetworkStrategy() = default;

double IndexedNetworkStrategy::evaluate_with_net(const Board& board, int i) const {
    return network_equity(*network(i), index_encoding(i), board);
}

Probs IndexedNetworkStrategy::evaluate_probs_with_net(const Board& board, int i) const {
    return network_probs(*network(i), index_encoding(i), board);
}

// The game-over test comes first: a finished board gets its terminal equity and never reaches
// network_index.
double IndexedNetworkStrategy::evaluate(const Board& post_move, bool) const {
    const int code = check_game_over(post_move);
    if (code != 0) return terminal_equity(code);
    return evaluate_with_net(post_move, network_index(post_move));
}

Probs IndexedNetworkStrategy::evaluate_probs(const Board& post_move, bool) const {
    const int code = check_game_over(post_move);
    if (code != 0) return terminal_probs(code);
    return evaluate_probs_with_net(post_move, network_index(post_move));
}

// The post-move board is the one encoded, but the network is picked from the pre-move board,
// matching how the candidates of one roll are ranked.
Probs IndexedNetworkStrategy::evaluate_board(const Board& post_move, const Board& pre_move) const {
    const int code = check_game_over(post_move);
    if (code != 0) return terminal_probs(code);
    return evaluate_probs_with_net(post_move, network_index(pre_move));
}

int IndexedNetworkStrategy::best_move_index(const BoardList& candidates, const Board& pre_move) const {
    if (candidates.size() == 1) return 0;
    const int i = network_index(pre_move);
    return choose_plain(*network(i), index_encoding(i), candidates);
}

int IndexedNetworkStrategy::best_move_index_by_race(const BoardList& candidates, bool is_race) const {
    // There is no lone-candidate shortcut here; choose_plain returns 0 for a single candidate by
    // itself.
    const int i = is_race ? 0 : contact_index_;
    return choose_plain(*network(i), index_encoding(i), candidates);
}

int IndexedNetworkStrategy::best_move_index_with_equities(const BoardList& candidates, const Board& pre_move,
                                                          double* equities) const {
    const int i = network_index(pre_move);
    // choose_with_equities writes equities[i] for each candidate when equities is non-null.
    return choose_with_equities(*network(i), index_encoding(i), candidates, equities);
}

int IndexedNetworkStrategy::evaluate_candidates(const BoardList& candidates, const Board& pre_move,
                                                double* equities) const {
    const int i = network_index(pre_move);
    // Same ranking as the two methods below, with both probability outputs off; only the equities
    // array and the winning index come back.
    return rank_candidates(*network(i), index_encoding(i), candidates, equities, nullptr, nullptr);
}

int IndexedNetworkStrategy::best_move_index_with_probs(const BoardList& candidates, const Board& pre_move,
                                                       double* equities, Probs* probs) const {
    const int i = network_index(pre_move);
    return rank_candidates(*network(i), index_encoding(i), candidates, equities, probs, nullptr);
}

int IndexedNetworkStrategy::best_move_index_with_best_probs(const BoardList& candidates, const Board& pre_move,
                                                            double* equities, Probs* best_probs) const {
    const int i = network_index(pre_move);
    return rank_candidates(*network(i), index_encoding(i), candidates, equities, nullptr, best_probs);
}

}  // namespace ravek
