// The N-ply cube decision with per-roll details: for each of the 21 rolls of
// the player on roll, the move played, its cubeful equity in the no-double and
// the double/take branch, and (from three plies on) each of the opponent's 21
// replies with its cubeful equity, or the fact that the opponent would double
// and the player should pass.
//
// The details are read off the very search that takes the plain N-ply
// decision (cubeful_cube_decisions), so asking for them changes neither the
// decision nor its equities: every move is the one that search plays.
//
// Units of the detail equities (c the given cube value): money equities per
// unit of c; match equities are mwc2eq of the player's MWC at the given score
// with the cube of the branch concerned. Every board and value is seen from
// the player on roll at the root.
#pragma once

#include <cstdint>
#include <vector>

#include "core/types.h"
#include "cube/cube_info.h"
#include "search/move_filter.h"

namespace ravek {

class Strategy;

struct RollDetail {
    int32_t die1 = 0;
    int32_t die2 = 0;
    Board checkers{};  // the board after the move (a reply's too), from the player's side
    float cubeful_equity = 0.0f;
    Probs probs{};  // from the player's side
};

struct RollDetailEntry {
    RollDetail detail;
    bool game_over = false;    // the move ends the game: no replies
    bool opponent_dp = false;  // the opponent doubles and the player passes: no replies
    std::vector<RollDetail> opponent_rolls;
};

struct CubeDetails {
    std::vector<RollDetailEntry> nd;  // the cube as given
    std::vector<RollDetailEntry> dt;  // the cube doubled and owned by the opponent
};

// The deepest details decision the search's buffers hold.
constexpr int32_t kMaxDetailPlies = 6;

// The decision of nply_cube_decision, computed so that it also fills
// `details` (from scratch). std::invalid_argument when n_plies is below 2 or
// above kMaxDetailPlies. prefilter (may be null) cuts more than 16
// candidates to 15. The move filter is accepted and not used. The work below
// the first two plies is counted in the CubefulCounters.
CubeDecision cube_decision_nply_with_details(const Board& board, const CubeInfo& cube_info, const Strategy& strategy,
                                             int32_t n_plies, const MoveFilter& move_filter, int32_t n_threads,
                                             CubeDetails& details, const Strategy* prefilter);

}  // namespace ravek
