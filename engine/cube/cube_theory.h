// Cube theory: cubeless probabilities to cubeful values (Janowski's
// interpolation between a dead and a fully live cube) for money and match play,
// live-cube cash points of a match, the cube-life estimate and the cube decision
// from one set of pre-roll probabilities. Single precision throughout; match
// values are computed in match-winning chance and converted to equity at the
// end. Pure functions: no state, no allocation, no failure.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "cube/cube_info.h"

namespace ravek {

// The same cube state seen by the opponent (owner and away counts swapped).
CubeInfo flip_cube_info(const CubeInfo& info);

// Cubeful money equity normalised to a cube of 1, blending the live-cube value
// for `owner` (weight x) with the cubeless equity (weight 1 - x). With
// `jacoby_active` gammons count neither in the cubeless part nor beyond the
// centred cube's cash point.
float cl2cf_money(const Probs& probs, CubeOwner owner, float x, bool jacoby_active);

struct CashPoints {
    float player_cp = 0.0f;  // in the player's winning chance
    float opp_cp = 0.0f;     // in the opponent's winning chance
};

// Live-cube cash points of both sides at a match score, by recursion from the
// highest cube level both sides can still use down to the current cube. rG and
// rBG are a side's gammon-only and backgammon shares of its wins (0 the player,
// 1 the opponent). A cube below 1 has no levels above the current one, and at
// most 16 levels are kept, so every input returns.
CashPoints match_live_cash_points(int32_t away1, int32_t away2, int32_t cube_value,
                                  bool is_crawford, float rG0, float rBG0, float rG1, float rBG1);

// Cubeful MWC of the player for the state's score, cube and owner.
float cl2cf_match(const Probs& probs, const CubeInfo& info, float x);

// Cubeful equity for any state: a dead cube gives the cubeless value, match
// play the match conversion as equity at the state's cube, money play
// cl2cf_money with the Jacoby rule while the cube is centred. Reads neither
// `beaver` nor `cube_x_override`.
float cl2cf(const Probs& probs, const CubeInfo& info, float x);

// Cube life x: 0.68 in contact; in a race 0.55 + 0.000625 x (total pips),
// kept within 0.6 .. 0.7. The probabilities are not read.
float cube_efficiency(const Probs& probs, bool is_race, int32_t player_pips,
                      int32_t opponent_pips);

// The cube decision of the player on roll from pre-roll cubeless probabilities
// with cube life x. Reads every field of `info` but `cube_x_override`.
CubeDecision cube_decision_1ply(const Probs& probs, const CubeInfo& info, float x);

}  // namespace ravek
