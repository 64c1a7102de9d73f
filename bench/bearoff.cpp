// Bearoff database: generation time of the full database and exact lookups per
// second. The checksum covers every table and a fixed set of lookups.
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "bearoff/bearoff_db.h"
#include "corpus.h"
#include "runtime/threadpool.h"

namespace {

// One FNV-1a step per byte: each byte is XORed into the hash, which is then multiplied by the
// 64-bit FNV prime. The result therefore depends on byte order and on the exact bit patterns of
// any floats hashed.
uint64_t fnv(uint64_t h, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
    return h;
}

// Random boards where both sides bear off, 0..15 checkers a side.
ravek::BoardList bearoff_corpus(size_t count) {
    // std::mt19937 yields the same sequence for seed 42 everywhere, so the corpus, and with it the
    // lookup part of the checksum, repeats from run to run.
    std::mt19937 rng(42);
    ravek::BoardList boards(count);
    for (ravek::Board& b : boards) {
        b.fill(0);
        for (int side = 0; side < 2; ++side) {
            // rng() % 16 gives this side 0..15 checkers, and each one lands on one of six points
            // chosen by rng() % 6.
            const int n = static_cast<int>(rng() % 16);
            for (int i = 0; i < n; ++i) {
                const int k = static_cast<int>(rng() % 6);
                // Side 0 counts positive on points 1..6 and side 1 negative on points 24..19. For
                // example, k = 2 adds to b[3] or subtracts from b[22]. The bar and borne-off slots
                // keep the zero from fill(0).
                if (side == 0) ++b[1 + k];
                else --b[24 - k];
            }
        }
    }
    return boards;
}

}  // namespace

int main() {
    using namespace ravek;
    auto db = std::make_unique<BearoffDB>();
    db->generate();
    // 1 << 20 = 1,048,576 boards. The checksum uses only the first 4096, and the timing uses all
    // of them.
    const BoardList boards = bearoff_corpus(1 << 20);

    uint64_t checksum = 0xcbf29ce484222325ULL;
    // Every position index is hashed: its distribution bytes, its mean as float bits, and its
    // gammon record only when gammon_record returns one.
    for (uint32_t i = 0; i < BearoffDB::kPositions; ++i) {
        checksum = fnv(checksum, db->distribution(i).data(), sizeof(BearoffDB::Distribution));
        const float mean = db->mean_rolls(i);
        checksum = fnv(checksum, &mean, sizeof mean);
        if (const auto record = db->gammon_record(i)) checksum = fnv(checksum, record->data(), sizeof *record);
    }
    for (size_t i = 0; i < 4096; ++i) {
        // Odd indices look up with post_move true and even indices with false, so both modes enter
        // the checksum.
        const Probs p = db->lookup_probs(boards[i], (i & 1) != 0);
        checksum = fnv(checksum, p.data(), sizeof p);
    }
    std::printf("checksum %016llx\n", static_cast<unsigned long long>(checksum));

    // The thread count 0 is reported as the thread pool's worker count, as computed below.
    for (int threads : {1, 0}) {
        double best = 1e9;
        for (int rep = 0; rep < 5; ++rep) {
            // Each repetition builds a new database so that generation starts from scratch. The
            // best of five runs is kept.
            auto fresh = std::make_unique<BearoffDB>();
            const auto t0 = std::chrono::steady_clock::now();
            fresh->generate(threads);
            best = std::min(best, bench::seconds_since(t0));
        }
        const int n = threads > 0 ? threads : ThreadPool::instance().n_workers();
        std::printf("generate, %2d thread%s         %8.1f ms (best of 5)\n", n, n == 1 ? " " : "s", best * 1e3);
    }

    for (int post_move = 0; post_move <= 1; ++post_move) {
        float sink = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int rep = 0; rep < 4; ++rep)
            for (const Board& b : boards) sink += db->lookup_probs(b, post_move != 0)[0];
        const double s = bench::seconds_since(t0);
        volatile float keep = sink;  // the lookups must not be optimised away
        (void)keep;
        std::printf("lookup_probs post_move=%d %14.0f lookups/s\n", post_move, 4.0 * boards.size() / s);
    }
    return 0;
}
