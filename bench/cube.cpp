// Cube formula throughput: 1-ply cube decisions for money and match play, the
// match conversion and the live-cube cash points, over a seeded corpus of
// probabilities and match states.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "cube/cube_theory.h"
#include "cube/match_equity.h"

namespace {

using namespace ravek;

// One benchmark input: five probabilities, a cube state, and x, which is drawn in [0.6, 0.7) and
// passed as the third argument to the cube formulas.
struct Case {
    Probs probs;
    CubeInfo info;
    float x;
};

std::vector<Case> corpus(size_t n, bool match_play) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<Case> out(n);
    for (Case& c : out) {
        // Gammons never exceed wins: wg is at most 40% of win, and lg is at most 40% of 1 - win.
        // For example, win 0.6 with a draw of 0.5 gives wg = 0.6 * 0.4 * 0.5 = 0.12. Backgammons
        // are at most 10% of the matching gammons.
        const float win = u(rng), wg = win * 0.4f * u(rng), lg = (1 - win) * 0.4f * u(rng);
        c.probs = {win, wg, wg * 0.1f * u(rng), lg, lg * 0.1f * u(rng)};
        // The owner is cast from 0..2, and the cube value is 1, 2 or 4.
        c.info.owner = static_cast<CubeOwner>(rng() % 3);
        c.info.cube_value = 1 << (rng() % 3);
        if (match_play) {
            // Each away score is 1..15. Crawford is set only when one side is 1-away, and then
            // only on an odd draw.
            c.info.away1 = 1 + static_cast<int32_t>(rng() % 15);
            c.info.away2 = 1 + static_cast<int32_t>(rng() % 15);
            c.info.is_crawford = (c.info.away1 == 1 || c.info.away2 == 1) && rng() % 2;
        } else {
            // Money cases set only the Jacoby and beaver flags and leave the away scores as
            // CubeInfo initialises them.
            c.info.jacoby = rng() % 2;
            c.info.beaver = rng() % 2;
        }
        c.x = 0.6f + 0.1f * u(rng);
    }
    return out;
}

// The float's bit pattern is copied out with memcpy, so 0.0 and -0.0, or two different NaNs, hash
// differently.
uint64_t mix(uint64_t h, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (h ^ bits) * 0x100000001b3ULL;
}

// The three flags are packed into one value 0..7 (double 4, take 2, beaver 1) and hashed as a
// float after the four equities.
uint64_t mix(uint64_t h, const CubeDecision& d) {
    for (float v : {d.equity_nd, d.equity_dt, d.equity_dp, d.optimal_equity}) h = mix(h, v);
    return mix(h, static_cast<float>(d.should_double * 4 + d.should_take * 2 + d.is_beaver));
}

template <class F>
void measure(const char* name, size_t calls, F&& body) {
    const auto t0 = std::chrono::steady_clock::now();
    // The volatile store keeps the body's result live, so the timed loops cannot be dropped.
    volatile float sink = body();
    (void)sink;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The caller passes calls as repetitions times corpus size, so the rate is per formula call,
    // not per body run.
    std::printf("%-24s %12.0f calls/s\n", name, calls / s);
}

}  // namespace

int main() {
    // Both corpora restart from seed 42. Their draws part after the cube value, because match and
    // money cases draw different numbers there.
    const std::vector<Case> money = corpus(100000, false), match = corpus(100000, true);

    uint64_t checksum = 0xcbf29ce484222325ULL;
    for (const auto* set : {&money, &match}) {
        for (const Case& c : *set) {
            // Every case is hashed through both the 1-ply decision and cl2cf, for money and match
            // alike.
            checksum = mix(checksum, cube_decision_1ply(c.probs, c.info, c.x));
            checksum = mix(checksum, cl2cf(c.probs, c.info, c.x));
        }
    }
    // This covers 25 × 25 = 625 match scores, with cube 1, no Crawford and fixed gammon and
    // backgammon rates.
    for (int a = 1; a <= 25; ++a) {
        for (int b = 1; b <= 25; ++b) {
            const CashPoints cp = match_live_cash_points(a, b, 1, false, 0.2f, 0.02f, 0.15f, 0.01f);
            checksum = mix(mix(checksum, cp.player_cp), cp.opp_cp);
        }
    }
    std::printf("checksum %016llx\n", static_cast<unsigned long long>(checksum));

    // Each measurement walks its corpus ten times: 1,000,000 calls.
    constexpr int kReps = 10;
    measure("cube_decision_1ply money", kReps * money.size(), [&] {
        float s = 0;
        for (int r = 0; r < kReps; ++r)
            for (const Case& c : money)
                s += cube_decision_1ply(c.probs, c.info, c.x).optimal_equity;
        return s;
    });
    measure("cube_decision_1ply match", kReps * match.size(), [&] {
        float s = 0;
        for (int r = 0; r < kReps; ++r)
            for (const Case& c : match)
                s += cube_decision_1ply(c.probs, c.info, c.x).optimal_equity;
        return s;
    });
    measure("cl2cf_match", kReps * match.size(), [&] {
        float s = 0;
        for (int r = 0; r < kReps; ++r)
            for (const Case& c : match) s += cl2cf_match(c.probs, c.info, c.x);
        return s;
    });
    // This uses only each case's match state. Its probabilities and x are not used.
    measure("match_live_cash_points", kReps * match.size(), [&] {
        float s = 0;
        for (int r = 0; r < kReps; ++r)
            for (const Case& c : match)
                s += match_live_cash_points(c.info.away1, c.info.away2, c.info.cube_value,
                                            c.info.is_crawford, 0.2f, 0.02f, 0.15f, 0.01f)
                         .player_cp;
        return s;
    });
    measure("cubeless_mwc", kReps * match.size(), [&] {
        float s = 0;
        for (int r = 0; r < kReps; ++r)
            for (const Case& c : match)
                s += cubeless_mwc(c.probs, c.info.away1, c.info.away2, c.info.cube_value,
                                  c.info.is_crawford);
        return s;
    });
    return 0;
}
