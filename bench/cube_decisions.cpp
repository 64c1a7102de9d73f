// Cube decisions with a strategy in hand (no weight loading): 1-ply and N-ply
// decisions of contact positions for a centred money cube with a
// GamePlanStrategy of 120-hidden networks (80 for the pure race, seeded
// random weights), on one thread and on all threads, with and without the
// per-roll details. Each run uses a strategy of its own with networks of its
// own (the same weights), so nothing is answered from an earlier run's caches
// or remembered network outputs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "core/board.h"
#include "corpus.h"
#include "search/cube_details.h"
#include "search/cubeful_nply.h"
#include "strategy/game_plan_strategy.h"

using namespace ravek;

namespace {

CubeInfo money() {
    CubeInfo s;
    s.jacoby = true;
    s.beaver = true;
    return s;
}

template <class F>
void run(const char* label, const BoardList& positions, F decide) {
    const auto t0 = std::chrono::steady_clock::now();
    double sink = 0.0;
    for (const Board& b : positions) sink += decide(b).equity_nd;
    const double s = bench::seconds_since(t0);
    std::printf("%-36s %9.1f decisions/s %9.3f ms/decision   (%.3f)\n", label, positions.size() / s,
                1e3 * s / positions.size(), sink);
}

}  // namespace

int main() {
    BoardList contact;
    for (const Board& b : bench::pubeval_corpus(3000)) {
        if (!is_race(b) && check_game_over(b) == 0) contact.push_back(b);
    }
    const auto fresh = [] {
        return std::make_shared<GamePlanStrategy>(bench::seeded_net(80, 196, 1), bench::seeded_net(120, 244, 2),
                                                  bench::seeded_net(120, 244, 3), bench::seeded_net(120, 244, 4),
                                                  bench::seeded_net(120, 244, 5));
    };
    const CubeInfo state = money();
    {
        const auto s = fresh();
        uint64_t h = 0xcbf29ce484222325ULL;
        for (size_t i = 0; i < 30; ++i) {
            const CubeDecision d = nply_cube_decision(contact[i], state, *s, 2, MoveFilter{}, 1, nullptr);
            uint32_t bits;
            std::memcpy(&bits, &d.equity_nd, sizeof bits);
            h = (h ^ bits ^ (d.should_double ? 0x100000000ULL : 0)) * 0x100000001b3ULL;
        }
        std::printf("checksum %016llx\n", static_cast<unsigned long long>(h));
    }
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const BoardList p1(contact.begin(), contact.begin() + 2000), p2(contact.begin(), contact.begin() + 300),
        p3(contact.begin(), contact.begin() + 20);
    auto plain = [&](int plies, int threads) {
        return [&, plies, threads, s = fresh()](const Board& b) {
            return nply_cube_decision(b, state, *s, plies, MoveFilter{}, threads, nullptr);
        };
    };
    auto detailed = [&](int plies, int threads) {
        return [&, plies, threads, s = fresh()](const Board& b) {
            CubeDetails d;
            return cube_decision_nply_with_details(b, state, *s, plies, MoveFilter{}, threads, d, nullptr);
        };
    };
    run("1-ply, 1 thread", p1, plain(1, 1));
    run("2-ply, 1 thread", p2, plain(2, 1));
    run("2-ply with details, 1 thread", p2, detailed(2, 1));
    run("3-ply, 1 thread", p3, plain(3, 1));
    run("3-ply, all threads", p3, plain(3, all));
    run("3-ply with details, 1 thread", p3, detailed(3, 1));
    run("3-ply with details, all threads", p3, detailed(3, all));
    return 0;
}
