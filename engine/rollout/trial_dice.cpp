/*
 * Builds each trial's dice from the rollout seed. TrialPermutations fixes one shuffle of the 36
 * ordered rolls per level and move. trial_dice_into reads those shuffles through the base-36
 * digits of the trial number for moves below kStratifiedMoves, then switches to a generator of the
 * trial's own. generate_trial_dice builds every stream of a rollout from one set of tables.
 */
#include "rollout/trial_dice.h"

#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>

namespace ravek {

// Entries with j < k stay zero from perm{} and are never read, because level k is applied only
// from move k on. Each step swaps slot i with a slot from i to 35, so the seed alone fixes every
// table.
TrialPermutations::TrialPermutations(uint32_t seed) : perm{} {
    std::mt19937 rng(seed);
    for (int32_t k = 0; k < kStratifiedLevels; ++k) {
        for (int32_t j = k; j < kStratifiedMoves; ++j) {
            auto& p = perm[static_cast<size_t>(k)][static_cast<size_t>(j)];
            std::iota(p.begin(), p.end(), uint8_t{0});
            for (uint32_t i = 0; i < 35; ++i) {
                const uint32_t r = rng();
                std::swap(p[i], p[i + r % (36 - i)]);
            }
        }
    }
}

namespace {

// floor(x * 6 / 2^32) + 1, drawing again while (x * 6) mod 2^32 < 4.
int32_t generator_die(std::mt19937& rng) {
    // Rejecting a low word below 4 (2^32 mod 6) leaves each of the six faces the same number of
    // accepted generator outputs.
    for (;;) {
        const uint64_t p = static_cast<uint64_t>(rng()) * 6u;
        if (static_cast<uint32_t>(p) >= 4u) return static_cast<int32_t>(p >> 32) + 1;
    }
}

}  // namespace

DiceStream trial_dice(const TrialPermutations& tables, uint32_t seed, uint64_t t, int32_t length) {
    DiceStream stream;
    trial_dice_into(tables, seed, t, length, stream);
    return stream;
}

void trial_dice_into(const TrialPermutations& tables, uint32_t seed, uint64_t t, int32_t length, DiceStream& stream) {
    stream.resize(static_cast<size_t>(length > 0 ? length : 0));
    uint64_t digit_base[kStratifiedLevels];
    uint64_t b = 1;
    for (int32_t k = 0; k < kStratifiedLevels; ++k) {
        // digit_base[k] % 36 is the k-th base-36 digit of t. For t = 40 the digits are 4, 1, 0 and
        // so on, so move 0 reads perm[0][0][4]; a value of 13 there would give the roll (3, 2).
        digit_base[k] = t / b;
        b *= 36;
    }
    std::optional<std::mt19937> rng;
    for (int32_t j = 0; j < length; ++j) {
        DiceRoll& roll = stream[static_cast<size_t>(j)];
        if (j < kStratifiedMoves) {
            uint32_t v = 0;
            // Only the six lowest digits of t are read, so trials t and t + 36^6 get the same
            // rolls for every move below kStratifiedMoves.
            const int32_t top = j < kStratifiedLevels - 1 ? j : kStratifiedLevels - 1;
            for (int32_t k = 0; k <= top; ++k) {
                v = tables.perm[static_cast<size_t>(k)][static_cast<size_t>(j)][(v + digit_base[k] % 36) % 36];
            }
            roll = {static_cast<int32_t>(v / 6) + 1, static_cast<int32_t>(v % 6) + 1};
        } else {
            // Seeded only by a stream that reaches it: most are shorter.
            // The seed formula in unsigned arithmetic: it wraps modulo 2^32.
            if (!rng) rng.emplace(static_cast<uint32_t>(seed + static_cast<uint32_t>(t) * 1000003u + 7u));
            const int32_t d1 = generator_die(*rng);
            const int32_t d2 = generator_die(*rng);
            roll = {d1, d2};
        }
    }
}

void generate_trial_dice(int32_t n_trials, int32_t length, uint32_t seed, std::vector<DiceStream>& streams) {
    if (n_trials < 0 || length < 0) throw std::invalid_argument("trial count and stream length must not be negative");
    // One table set serves every trial. Streams are built in a local vector and swapped in only at
    // the end, so a throw leaves `streams` as it was.
    const TrialPermutations tables(seed);
    std::vector<DiceStream> out(static_cast<size_t>(n_trials));
    for (int32_t t = 0; t < n_trials; ++t) out[static_cast<size_t>(t)] = trial_dice(tables, seed, static_cast<uint64_t>(t), length);
    streams.swap(out);
}

}  // namespace ravek
