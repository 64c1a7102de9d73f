// One trial of a rollout: from the rolled-out position, moves are played with
// the trial's dice, each chosen by the trial strategy of its move number; cube
// states (no double and double/take in a cube rollout) are carried along and
// take their cube actions; the outcome is corrected for the luck of the dice
// (variance reduction); and the trial stops when the game ends, when every
// cube state is settled, or at truncation, where the position reached is
// valued.
//
// Luck at a move is the 1-ply value of the best move for the roll that came
// minus the mean of that value over all 21 rolls: it has mean zero whatever
// move the trial then plays, so the correction never moves a rollout's mean.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "cube/cube_info.h"
#include "rollout/rollout_config.h"
#include "rollout/trial_dice.h"

namespace ravek {

class RolloutStrategy;
struct FirstRollTable;
struct VrTable;

// At most this many cube states ride along one trial.
constexpr int32_t kMaxTrialCubeStates = 2;

// One cube state of a trial, updated in place.
struct TrialCubeState {
    CubeInfo info;          // seen by the side on roll at the current move
    int32_t base_cube = 1;  // cube value at the start: money results are in its units
    double luck = 0.0;      // cubeful luck, from the reporting side
    bool finished = false;
    double result = 0.0;  // once finished: money in base_cube units, match as MWC; luck removed
};

struct TrialResult {
    Probs probs{};                  // final Probs of the reporting side minus the luck
    double equity = 0.0;            // cubeless equity of the final Probs minus the equity luck
    double scalar_vr_equity = 0.0;  // the same value
};

// Plays one trial. The reporting side is the side that made the move of a
// post-move start (its opponent rolls first), or the side on roll of a
// pre-roll start. `states` (0 to kMaxTrialCubeStates) are seen by the
// reporting side. The tables may be null. Never reads the cancellation flag.
TrialResult run_trial(const RolloutStrategy& rollout, const Board& start_board, bool start_is_post_move,
                      TrialCubeState* states, int32_t n_states, const DiceStream& stream, int32_t stream_length,
                      FirstRollTable* first_table, VrTable* vr_table);

// The key of one cube state in the cache of second-move cube decisions.
uint64_t trial_cube_key(const CubeInfo& info);

// Trial moves below this move number are chosen by cubeful equity (when the
// configuration asks for cubeful trial moves and a cube is live).
int32_t cubeful_move_limit(const RolloutConfig& config);

}  // namespace ravek
