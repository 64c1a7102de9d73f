// One-state entries of the cubeful N-ply search for the module's cubeful
// evaluations and N-ply cube decisions. The move filter is accepted for the
// callers' sake and not used: the search prunes replies by its own rules.
// Parallel only with n_threads >= 2 and 3 or more plies.
#pragma once

#include <cstdint>
#include <utility>

#include "core/types.h"
#include "cube/cube_info.h"
#include "search/move_filter.h"

namespace ravek {

class Strategy;

// Cubeful equity of the player on roll, normalised to a cube of 1.
float cubeful_equity_nply(const Board& board, const CubeInfo& cube_info, const Strategy& strategy,
                          int32_t n_plies, const MoveFilter& move_filter, int32_t n_threads);

// The player on roll's probabilities averaged over the same cube-aware search
// (one ply: the sanitised one-ply pre-roll probabilities).
Probs cubeful_probs_nply(const Board& board, const CubeInfo& cube_info, const Strategy& strategy,
                         int32_t n_plies, const MoveFilter& move_filter, int32_t n_threads);

// Both from one search.
std::pair<Probs, float> cubeful_probs_and_equity_nply(const Board& board, const CubeInfo& cube_info,
                                                      const Strategy& strategy, int32_t n_plies,
                                                      const MoveFilter& move_filter, int32_t n_threads);

// The N-ply cube decision of the player on roll; filter_strategy (may be
// null) pre-filters long candidate lists.
CubeDecision nply_cube_decision(const Board& board, const CubeInfo& cube_info, const Strategy& strategy,
                                int32_t n_plies, const MoveFilter& move_filter, int32_t n_threads,
                                const Strategy* filter_strategy);

}  // namespace ravek
