// Rollout trials per second with the strategy in hand (no weight loading):
// the opening after 3-1 with a GamePlanStrategy of 120-hidden networks (80 for
// the pure race, seeded random weights), played to the end and truncated at 7
// moves, with and without variance reduction, on one thread and on all.
// The first line is a checksum of a few rollout equities.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/board.h"
#include "core/movegen.h"
#include "corpus.h"
#include "rollout/rollout_strategy.h"
#include "runtime/threadpool.h"
#include "strategy/game_plan_strategy.h"

using namespace ravek;

namespace {

const Board kStart = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};

std::shared_ptr<Strategy> base() {
    return std::make_shared<GamePlanStrategy>(bench::seeded_net(80, 196, 1), bench::seeded_net(120, 244, 2),
                                              bench::seeded_net(120, 244, 3), bench::seeded_net(120, 244, 4),
                                              bench::seeded_net(120, 244, 5));
}

RolloutConfig config(int32_t n_trials, int32_t depth, bool vr, int32_t threads) {
    RolloutConfig c;
    c.n_trials = n_trials;
    c.truncation_depth = depth;
    c.enable_vr = vr;
    c.n_threads = threads;
    return c;
}

}  // namespace

int main() {
    const Board after = possible_moves(kStart, 3, 1)[0];
    const std::shared_ptr<Strategy> b = base();
    {
        uint64_t h = 0xcbf29ce484222325ULL;
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            RolloutConfig c = config(72, 7, true, 1);
            c.seed = seed;
            const RolloutResult r = RolloutStrategy(b, c).rollout_position(after);
            uint64_t bits;
            std::memcpy(&bits, &r.equity, sizeof bits);
            h = (h ^ bits) * 0x100000001b3ULL;
        }
        std::printf("checksum %016llx\n", static_cast<unsigned long long>(h));
    }
    const int32_t all = hardware_threads();
    for (int32_t threads : {1, all}) {
        for (int32_t depth : {0, 7}) {
            for (bool vr : {false, true}) {
                // 324 trials: a multiple of 36 and at least 288, as in real use (see the trial).
                const int32_t n = vr && depth == 0 ? 324 : 1296;
                const RolloutStrategy r(b, config(n, depth, vr, threads));
                const auto t0 = std::chrono::steady_clock::now();
                const RolloutResult res = r.rollout_position(after);
                const double s = bench::seconds_since(t0);
                std::printf("%d thread(s), %-12s %-4s %10.1f trials/s %9.1f per thread   (%.4f)\n", threads,
                            depth == 0 ? "full" : "truncated 7", vr ? "VR" : "raw", n / s, n / s / threads,
                            res.equity);
            }
        }
    }
}
