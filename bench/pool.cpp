// The worker pool: the cost of an empty parallel_for of N indices (flat and
// nested), and how a CPU-bound loop (move generation over every roll of a game
// corpus) scales from one thread to all of them.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "core/roll_table.h"
#include "corpus.h"
#include "runtime/threadpool.h"

namespace {

using namespace ravek;

// Candidates of every roll of boards [begin, end): the unit of CPU-bound work.
uint64_t count_candidates(const BoardList& corpus, size_t begin, size_t end, BoardList& moves) {
    // Each roll's candidate count is multiplied by that roll's table weight, so the total counts
    // candidates as the table weights the rolls. The same moves buffer is handed to every
    // possible_moves call rather than a new list per roll.
    uint64_t n = 0;
    for (size_t b = begin; b < end; ++b) {
        for (const RollEntry& r : RollTable::entries) {
            possible_moves(corpus[b], r.die1, r.die2, moves);
            n += moves.size() * static_cast<uint64_t>(r.weight);
        }
    }
    return n;
}

}  // namespace

int main() {
    ThreadPool& pool = ThreadPool::instance();
    const int32_t all = pool.n_workers();
    const BoardList corpus = bench::game_corpus(6000);
    const int32_t chunk = 16;
    // Ceiling division: 6000 boards in chunks of 16 give 375 chunks, and 6001 boards would give
    // 376. The last chunk is cut short by the std::min at the call.
    const int32_t n_chunks = static_cast<int32_t>((corpus.size() + chunk - 1) / chunk);
    auto run_corpus = [&](int32_t threads) {
        std::vector<uint64_t> per_chunk(n_chunks);
        parallel_for(n_chunks, threads, [&](int32_t c) {
            // thread_local gives each worker thread its own candidate buffer. Concurrent chunks
            // never share one, and each thread reuses its buffer across chunks and across runs.
            thread_local BoardList moves;
            const size_t begin = static_cast<size_t>(c) * chunk;
            per_chunk[c] = count_candidates(corpus, begin, std::min(corpus.size(), begin + chunk), moves);
        });
        // Chunk totals are folded in chunk order, not completion order. So the hash does not
        // depend on which thread ran which chunk, and the check against checksum below can compare
        // any thread count.
        uint64_t h = 0xcbf29ce484222325ULL;
        for (uint64_t v : per_chunk) h = (h ^ v) * 0x100000001b3ULL;
        return h;
    };

    const uint64_t checksum = run_corpus(all);
    std::printf("checksum %016llx\n", static_cast<unsigned long long>(checksum));
    std::printf("workers %d\n", all);

    for (int32_t n : {2, 8, 64, 1024}) {
        const int reps = 20000;
        std::atomic<int64_t> sink{0};
        const auto t0 = std::chrono::steady_clock::now();
        // The body does nothing for the indices it gets. Referring to sink just keeps the lambda
        // from being empty, so what is timed is the pool's per-call dispatch cost for n indices.
        for (int r = 0; r < reps; ++r) parallel_for(n, all, [&](int32_t i) { if (i < 0) ++sink; });
        const double s = bench::seconds_since(t0);
        std::printf("empty parallel_for n=%-5d %9.2f us/call\n", n, 1e6 * s / reps);
    }
    {
        const int reps = 2000;
        const auto t0 = std::chrono::steady_clock::now();
        for (int r = 0; r < reps; ++r) {
            // Each outer index starts a full-width parallel_for from inside the pool. One call
            // therefore runs all times all inner indices.
            parallel_for(all, all, [&](int32_t) { parallel_for(all, all, [](int32_t) {}); });
        }
        const double s = bench::seconds_since(t0);
        std::printf("empty nested %dx%d      %9.2f us/call\n", all, all, 1e6 * s / reps);
    }

    double serial = 0;
    // Doubles up to all and then stops. With all = 12 it visits 1, 2, 4, 8 and 12, then jumps to
    // 13 and exits.
    for (int32_t threads = 1; threads <= all; threads = threads < all ? std::min(all, threads * 2) : all + 1) {
        double best = 1e30;
        // Keeps the best of three runs, and checks every run's hash against the all-thread
        // checksum.
        for (int rep = 0; rep < 3; ++rep) {
            const auto t0 = std::chrono::steady_clock::now();
            const uint64_t h = run_corpus(threads);
            best = std::min(best, bench::seconds_since(t0));
            if (h != checksum) std::printf("MISMATCH at %d threads\n", threads);
        }
        // One thread is the first count visited, so serial is set before any speed-up is divided
        // by it.
        if (threads == 1) serial = best;
        std::printf("movegen corpus threads=%-3d %8.1f ms  speed-up %5.2f\n", threads, 1e3 * best, serial / best);
    }
    return 0;
}
