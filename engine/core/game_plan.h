// Game plans: a coarse label of a position for its player, used to pick the
// network that judges it (one per plan, or one per pair of the player's and
// the opponent's plans), and the names of those plans and pairs.
#pragma once

#include "core/types.h"

namespace ravek {

enum GamePlan : int {
    PURERACE = 0,
    RACING = 1,
    ATTACKING = 2,
    PRIMING = 3,
    ANCHORING = 4,
};

constexpr int kPairNetworks = 17;

// The plan of the board for its player. Pure function of the board; any 26
// ints give an answer. The opponent's plan is that of flip_board(b).
int classify_game_plan(const Board& b);

// "purerace", "racing", "attacking", "priming", "anchoring"; "unknown" for
// any other value.
const char* game_plan_name(int plan);

// 4 * player_plan + opponent_plan - 5, unchecked: 0..15 for plans 1..4, one
// less than the pair network's index. Callers pass an opponent's PURERACE as
// RACING and add 1; index 0 is the player's pure race.
int game_plan_pair_index(int player_plan, int opponent_plan);

// Name of pair network 0..16 ("purerace", "race_race", ..., "anch_anch");
// "unknown" for any other index.
const char* game_plan_pair_name(int index);

}  // namespace ravek
