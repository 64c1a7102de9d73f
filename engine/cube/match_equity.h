// Match equity: the constant match equity tables and the functions that read
// them. Values are match-winning chances (MWC) of the player, in single
// precision. A score is (away1, away2), the points the player and the opponent
// still need; a count of 0 or less means that side has won the match. Counts
// above 25 read as 25. Nothing here fails, allocates or keeps state.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "cube/cube_info.h"

namespace ravek {

// [a - 1][b - 1]: MWC of a player needing a against one needing b, before the
// Crawford game (where a side needs 1, at the start of the Crawford game).
extern const float met_table[25][25];

// [n]: MWC of the trailer needing n after the Crawford game (the leader needs
// 1). Entry 0 is never read.
extern const float met_post_crawford[26];

// Which table serves a side that needs 1 point: set in or after the Crawford
// game, judged from the score before the outcome.
inline bool post_crawford_flag(int32_t away1, int32_t away2, bool is_crawford) {
    return is_crawford || away1 == 1 || away2 == 1;
}

// The common score lookup. Wide counts let callers subtract any multiple of any
// cube value without overflow. A score where both have reached 0 counts as won
// by the player.
float mwc_at_score(int64_t away1, int64_t away2, bool post_crawford);

// MWC at a score; the flag is used as given.
float get_met(int32_t away1, int32_t away2, bool is_crawford);

// The player's MWC after winning n points from the score.
float met_after_win(int32_t away1, int32_t away2, int32_t n, bool is_crawford);

// Cubeless MWC of the five outcome probabilities when cube_value points change
// hands.
float cubeless_mwc(const Probs& probs, int32_t away1, int32_t away2, int32_t cube_value,
                   bool is_crawford);

// Cubeless equity (in units of the cube) to MWC and back. With W and L the MWC
// after winning and after losing cube_value points, equity +1 maps to W and -1
// to L; mwc2eq gives 0 where W - L is below 1e-10.
float eq2mwc(float equity, int32_t away1, int32_t away2, int32_t cube_value, bool is_crawford);
float mwc2eq(float mwc, int32_t away1, int32_t away2, int32_t cube_value, bool is_crawford);

// Whether the player on roll may double in match play: never in the Crawford
// game, never when 1-away, never when the current cube already wins the match,
// and only from the centre or the player's own side.
bool can_double_match(int32_t away1, int32_t away2, int32_t cube_value, CubeOwner owner,
                      bool is_crawford);

// Standard error of an equity obtained by mwc2eq from an MWC with standard
// error se (central difference with a step of at least 0.001).
float delta_method_se(float se, float mwc, int32_t away1, int32_t away2, int32_t cube_value,
                      bool is_crawford);

}  // namespace ravek
