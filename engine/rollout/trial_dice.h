// The dice of rollout trials, fixed in advance from the rollout's seed so that
// a rollout is reproducible and its first rolls are stratified: in every block
// of 36 trials starting at a multiple of 36 the first roll takes each of the 36
// ordered outcomes once, in every block of 1296 each pair of first and second
// rolls occurs once, and so on up to the sixth roll. Moves from 128 on draw
// from a generator of the trial's own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ravek {

struct DiceRoll {
    int32_t die1;
    int32_t die2;
};

// The dice of one trial: entry j is the roll of move j.
using DiceStream = std::vector<DiceRoll>;

// Stratified rolls cover moves 0..127 through six levels of permutations.
constexpr int32_t kStratifiedMoves = 128;
constexpr int32_t kStratifiedLevels = 6;

// The permutation tables of a seed: perm[k][j] for level k and move j >= k.
struct TrialPermutations {
    std::array<std::array<std::array<uint8_t, 36>, kStratifiedMoves>, kStratifiedLevels> perm;
    explicit TrialPermutations(uint32_t seed);
};

// The stream of trial t (any t, no overflow) of `length` moves.
DiceStream trial_dice(const TrialPermutations& tables, uint32_t seed, uint64_t t, int32_t length);
// The same, written over `out`.
void trial_dice_into(const TrialPermutations& tables, uint32_t seed, uint64_t t, int32_t length, DiceStream& out);

// Where the trials of one rollout call take their dice: each stream is made
// when its trial starts, so that a rollout holds the dice of the trials in
// progress only.
struct TrialDiceSource {
    const TrialPermutations* tables = nullptr;  // the tables of `seed`
    uint32_t seed = 0;
    int32_t length = 0;

    // Trial t's stream, made in `buffer`.
    const DiceStream& stream(uint64_t t, DiceStream& buffer) const {
        trial_dice_into(*tables, seed, t, length, buffer);
        return buffer;
    }
};

// Replaces `streams` by n_trials streams of `length` moves; std::invalid_argument
// for a negative count or length.
void generate_trial_dice(int32_t n_trials, int32_t length, uint32_t seed, std::vector<DiceStream>& streams);

}  // namespace ravek
