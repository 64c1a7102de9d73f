// Rollout trial dice: stratified first rolls (36 and 1296 balancing), the
// trial's own generator from move 128 with its seed formula wrapping modulo
// 2^32, and streams that do not depend on how many trials are drawn.
#include <cstdint>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "check.h"
#include "rollout/trial_dice.h"

using namespace ravek;

namespace {

// Maps a roll to 0..35 with die1 as the sixes digit, so 3-5 gives 2*6+4 = 16 while 5-3 gives 26:
// the order of the dice counts.
int outcome(const DiceRoll& r) { return (r.die1 - 1) * 6 + (r.die2 - 1); }

}  // namespace

TEST(first_rolls_are_balanced_over_36_and_1296_trials) {
    // The seeds include 0 and the largest uint32, so the seed arithmetic is exercised at both
    // ends.
    for (uint32_t seed : {0u, 42u, 4294967295u}) {
        std::vector<DiceStream> streams;
        generate_trial_dice(1296 * 2, 3, seed, streams);
        // The 2592 trials split into 72 blocks of 36, and each block's first rolls must cover all
        // 36 ordered outcomes.
        for (int block = 0; block < 2 * 36; ++block) {
            std::set<int> first;
            for (int t = block * 36; t < block * 36 + 36; ++t) first.insert(outcome(streams[static_cast<size_t>(t)][0]));
            CHECK(first.size() == 36);
        }
        // Within each block of 1296 trials, the first two rolls together must cover all 36*36
        // ordered pairs.
        for (int block = 0; block < 2; ++block) {
            std::set<std::pair<int, int>> pairs;
            for (int t = block * 1296; t < block * 1296 + 1296; ++t) {
                const DiceStream& s = streams[static_cast<size_t>(t)];
                pairs.insert({outcome(s[0]), outcome(s[1])});
            }
            CHECK(pairs.size() == 1296);
        }
        for (const DiceStream& s : streams) {
            for (const DiceRoll& r : s) CHECK(r.die1 >= 1 && r.die1 <= 6 && r.die2 >= 1 && r.die2 <= 6);
        }
    }
}

TEST(moves_from_128_come_from_the_trials_own_generator) {
    const uint32_t seed = 4294967000u;
    const TrialPermutations tables(seed);
    for (uint64_t t : {uint64_t{0}, uint64_t{5}, uint64_t{4294}, uint64_t{4000000000}, uint64_t{9000000000}}) {
        const DiceStream s = trial_dice(tables, seed, t, 200);
        // seed + t * 1000003 + 7, modulo 2^32.
        const uint64_t wide = static_cast<uint64_t>(seed) + (t % (uint64_t{1} << 32)) * 1000003u + 7u;
        std::mt19937 rng(static_cast<uint32_t>(wide % (uint64_t{1} << 32)));
        auto die = [&] {
            for (;;) {
                const uint64_t x = rng();
                // The high 32 bits of x*6 give a die value 0..5. Draws whose low 32 bits fall
                // below 4 (2^32 mod 6) are rejected so each face is equally likely.
                if ((x * 6) % (uint64_t{1} << 32) >= 4) return static_cast<int32_t>(x * 6 / (uint64_t{1} << 32)) + 1;
            }
        };
        // Only moves 128..199 are compared, each drawn as die1 then die2.
        for (int j = 128; j < 200; ++j) {
            const int32_t d1 = die();
            const int32_t d2 = die();
            CHECK(s[static_cast<size_t>(j)].die1 == d1 && s[static_cast<size_t>(j)].die2 == d2);
        }
    }
}

TEST(a_trials_stream_does_not_depend_on_the_trial_count) {
    std::vector<DiceStream> few, many;
    generate_trial_dice(10, 17, 7, few);
    generate_trial_dice(50, 17, 7, many);
    // The first 10 streams must match whether 10 or 50 trials are drawn.
    for (size_t t = 0; t < few.size(); ++t) {
        for (size_t j = 0; j < 17; ++j) CHECK(outcome(few[t][j]) == outcome(many[t][j]));
    }
    std::vector<DiceStream> again;
    generate_trial_dice(50, 17, 7, again);
    for (size_t t = 0; t < 50; ++t) CHECK(outcome(again[t][3]) == outcome(many[t][3]));
    // A negative trial count must throw std::invalid_argument.
    CHECK_THROWS(generate_trial_dice(-1, 17, 7, again), std::invalid_argument);
}

TEST(permutation_tables_hold_permutations) {
    const TrialPermutations tables(99);
    for (int k = 0; k < kStratifiedLevels; ++k) {
        // Only entries with j >= k are checked, and each must contain every value 0..35.
        for (int j = k; j < kStratifiedMoves; ++j) {
            std::set<int> seen(tables.perm[static_cast<size_t>(k)][static_cast<size_t>(j)].begin(),
                               tables.perm[static_cast<size_t>(k)][static_cast<size_t>(j)].end());
            CHECK(seen.size() == 36 && *seen.begin() == 0 && *seen.rbegin() == 35);
        }
    }
}

CHECK_MAIN()
