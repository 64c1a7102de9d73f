// Cubeful N-ply search throughput: pre-roll contact positions valued for one
// money cube state at 1, 2 and 3 plies with a GamePlanStrategy of 120-hidden
// networks (80 for the pure race, seeded random weights), on one thread and on
// all hardware threads, with nodes and leaf evaluations per second and the
// node cache's hit rate. Each run uses a strategy of its own with networks of
// its own (the same weights), so no run is answered from an earlier run's node
// cache or remembered network outputs.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/board.h"
#include "core/game_plan.h"
#include "corpus.h"
#include "search/cubeful_search.h"
#include "strategy/game_plan_strategy.h"

using namespace ravek;

namespace {

GamePlanStrategy make_strategy() {
    return GamePlanStrategy(bench::seeded_net(80, 196, 1), bench::seeded_net(120, 244, 2), bench::seeded_net(120, 244, 3), bench::seeded_net(120, 244, 4), bench::seeded_net(120, 244, 5));
}

CubeInfo money_state() {
    CubeInfo s;
    s.jacoby = true;
    s.beaver = true;
    return s;
}

void run(const BoardList& positions, int plies, int threads) {
    const GamePlanStrategy strategy = make_strategy();  // new networks and identity: nothing cached
    const CubeInfo state = money_state();
    reset_cubeful_search_stats();
    const auto t0 = std::chrono::steady_clock::now();
    double sink = 0.0;
    for (const Board& b : positions) {
        float e = 0.0f;
        cubeful_equities_pre_roll(b, &state, 1, strategy, plies, &e, threads, nullptr, nullptr, false);
        sink += e;
    }
    const double s = bench::seconds_since(t0);
    const CubefulSearchStats st = cubeful_search_stats();
    const double lookups = static_cast<double>(st.cache_hits + st.cache_misses);
    std::printf("%d-ply %2d thread(s): %9.1f positions/s %8.3f ms/position %10.0f nodes/s %11.0f leaves/s"
                "  cache hits %5.1f%%   (%.3f)\n",
                plies, threads, positions.size() / s, 1e3 * s / positions.size(), st.nodes / s,
                st.leaf_evaluations / s, lookups > 0 ? 100.0 * st.cache_hits / lookups : 0.0, sink);
}

}  // namespace

int main() {
    BoardList contact;
    for (const Board& b : bench::pubeval_corpus(4000)) {
        if (!is_race(b) && check_game_over(b) == 0) contact.push_back(b);
    }
    // Checksum of 2-ply equities of the first 40 positions.
    {
        const GamePlanStrategy strategy = make_strategy();
        const CubeInfo state = money_state();
        uint64_t h = 0xcbf29ce484222325ULL;
        for (size_t i = 0; i < 40; ++i) {
            float e = 0.0f;
            cubeful_equities_pre_roll(contact[i], &state, 1, strategy, 2, &e, 1, nullptr, nullptr, false);
            uint32_t bits;
            std::memcpy(&bits, &e, sizeof bits);
            h = (h ^ bits) * 0x100000001b3ULL;
        }
        std::printf("checksum %016llx\n", static_cast<unsigned long long>(h));
    }
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::printf("corpus: %zu contact positions of PubEval play; cubeful cache %.1f MB per searching thread\n",
                contact.size(), cubeful_cache_bytes() / 1048576.0);
    const BoardList p1(contact.begin(), contact.begin() + 2000);
    const BoardList p2(contact.begin(), contact.begin() + 400);
    const BoardList p3(contact.begin(), contact.begin() + 40);
    run(p1, 1, 1);
    run(p2, 2, 1);
    run(p2, 2, all);
    run(p3, 3, 1);
    run(p3, 3, all);
    return 0;
}
