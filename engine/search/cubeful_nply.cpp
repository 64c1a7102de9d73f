/*
 * Provides thin entry points over the batched cubeful search. Each one passes a single cube state
 * (count 1) and its own output slots to cubeful_equities_pre_roll or cubeful_cube_decisions, then
 * returns what the search wrote there. The move filter is accepted and not passed on.
 */
#include "search/cubeful_nply.h"

#include "search/cubeful_search.h"

namespace ravek {

float cubeful_equity_nply(const Board& board, const CubeInfo& cube_info, const Strategy& strategy,
                          int32_t n_plies, const MoveFilter& /*move_filter*/, int32_t n_threads) {
    float equity = 0.0f;
    // A null probs pointer asks the search for the equity alone.
    cubeful_equities_pre_roll(board, &cube_info, 1, strategy, n_plies, &equity, n_threads, nullptr, nullptr, false);
    return equity;
}

Probs cubeful_probs_nply(const Board& board, const CubeInfo& cube_info, const Strategy& strategy,
                         int32_t n_plies, const MoveFilter& /*move_filter*/, int32_t n_threads) {
    float equity = 0.0f;
    Probs probs{};
    // Passing &probs has the search fill the probabilities as well; this wrapper returns only
    // those.
    cubeful_equities_pre_roll(board, &cube_info, 1, strategy, n_plies, &equity, n_threads, nullptr, &probs, false);
    return probs;
}

std::pair<Probs, float> cubeful_probs_and_equity_nply(const Board& board, const CubeInfo& cube_info,
                                                      const Strategy& strategy, int32_t n_plies,
                                                      const MoveFilter& /*move_filter*/, int32_t n_threads) {
    float equity = 0.0f;
    Probs probs{};
    cubeful_equities_pre_roll(board, &cube_info, 1, strategy, n_plies, &equity, n_threads, nullptr, &probs, false);
    return {probs, equity};
}

CubeDecision nply_cube_decision(const Board& board, const CubeInfo& cube_info, const Strategy& strategy,
                                int32_t n_plies, const MoveFilter& /*move_filter*/, int32_t n_threads,
                                const Strategy* filter_strategy) {
    CubeDecision decision{};
    // filter_strategy goes through as the search's filter strategy; the zero-initialized decision
    // is returned as the search leaves it.
    cubeful_cube_decisions(board, &cube_info, 1, strategy, n_plies, &decision, n_threads, filter_strategy, false);
    return decision;
}

}  // namespace ravek
