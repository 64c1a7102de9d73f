// Move generation throughput: candidate lists per second for the canonical and
// the generation-order generators over every roll of a seeded game corpus.
#include <cstdio>

#include "corpus.h"

int main() {
    using namespace ravek;
    // 20,000 positions from random play starting at the opening.
    const BoardList corpus = bench::game_corpus(20000);
    BoardList moves;

    uint64_t checksum = 0xcbf29ce484222325ULL;
    size_t candidates = 0;
    for (const Board& b : corpus) {
        // The checksum uses only the roll 3-1 for each position. It hashes every candidate in the
        // order generated, so a change of order changes the checksum.
        possible_moves(b, 3, 1, moves);
        for (const Board& m : moves) checksum = bench::mix(checksum, m);
    }
    std::printf("checksum %016llx\n", static_cast<unsigned long long>(checksum));

    // Pass 0 times possible_moves and pass 1 times possible_moves_fast over identical loops.
    for (int fast = 0; fast <= 1; ++fast) {
        const auto t0 = std::chrono::steady_clock::now();
        size_t calls = 0;
        candidates = 0;
        for (int rep = 0; rep < 3; ++rep) {
            for (const Board& b : corpus) {
                for (int d1 = 1; d1 <= 6; ++d1) {
                    // d2 ≤ d1 covers the 21 distinct rolls. 3 repetitions × 20,000 positions × 21
                    // rolls = 1,260,000 calls per generator.
                    for (int d2 = 1; d2 <= d1; ++d2) {
                        if (fast) possible_moves_fast(b, d1, d2, moves);
                        else possible_moves(b, d1, d2, moves);
                        // The candidate count is reset per generator above, so each line reports
                        // that generator's own output rate.
                        candidates += moves.size();
                        ++calls;
                    }
                }
            }
        }
        const double s = bench::seconds_since(t0);
        std::printf("%-20s %10.0f rolls/s %12.0f candidates/s\n",
                    fast ? "possible_moves_fast" : "possible_moves", calls / s, candidates / s);
    }
    return 0;
}
