// A bearoff database reloaded (load, generate) while other threads read it:
// every reader keeps the tables it is reading alive, each lookup answers from
// the old tables or the new ones and never from a mix, a save writes one set
// whole, and the generation number tells the sets apart.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bearoff/bearoff_db.h"
#include "bearoff/bearoff_strategy.h"
#include "bearoff_fixture.h"
#include "check.h"
#include "core/board.h"
#include "search/cubeful_nply.h"
#include "rollout/rollout_strategy.h"
#include "search/multiply_strategy.h"
#include "strategy/pubeval.h"

using namespace ravek;

namespace {

using fixture::bearoff_board;
using fixture::generated;

using fixture::read_file;
using fixture::temp_dir;

// The generated tables' file, and a second valid file whose every
// distribution with two or more non-zero entries moves one unit of
// probability from its first to its last non-zero entry: almost every lookup
// differs between the two, and one that read a row from each would match
// neither.
struct TwoFiles {
    std::string a, b, a_bytes, b_bytes;
};

const TwoFiles& two_files() {
    static const TwoFiles files = [] {
        TwoFiles f;
        f.a = temp_dir() + "/a.db";
        f.b = temp_dir() + "/b.db";
        if (!generated().save(f.a)) std::abort();
        f.a_bytes = read_file(f.a);
        f.b_bytes = f.a_bytes;
        for (uint32_t i = 0; i < BearoffDB::kPositions; ++i) {
            char* row = &f.b_bytes[28 + size_t{i} * 64];
            auto entry = [row](int k) {
                return static_cast<uint16_t>(static_cast<uint8_t>(row[2 * k]) |
                                             static_cast<uint8_t>(row[2 * k + 1]) << 8);
            };
            auto set = [row](int k, uint16_t v) {
                row[2 * k] = static_cast<char>(v & 0xff);
                row[2 * k + 1] = static_cast<char>(v >> 8);
            };
            int first = -1, last = -1;
            for (int k = 0; k < BearoffDB::kMaxRolls; ++k)
                if (entry(k) != 0) {
                    if (first < 0) first = k;
                    last = k;
                }
            if (first == last) continue;
            set(first, static_cast<uint16_t>(entry(first) - 1));
            set(last, static_cast<uint16_t>(entry(last) + 1));
        }
        std::ofstream(f.b, std::ios::binary | std::ios::trunc) << f.b_bytes;
        return f;
    }();
    return files;
}

// Positions of both sides with all 15 checkers, spread over the tables.
std::vector<Board> sample_boards(int n) {
    std::vector<Board> boards;
    for (uint32_t k = 0; k < static_cast<uint32_t>(n); ++k) {
        const uint32_t a = 40000 + (k * 7919) % 14000, b = 40000 + (k * 104729 + 13) % 14000;
        boards.push_back(bearoff_board(BearoffDB::index_to_position(a), BearoffDB::index_to_position(b)));
    }
    return boards;
}

}  // namespace

TEST(generation_numbers_tell_table_sets_apart) {
    const TwoFiles& f = two_files();
    BearoffDB db;
    CHECK(db.generation() == 0 && !db.is_loaded());
    CHECK(db.load(f.a));
    const uint64_t first = db.generation();
    CHECK(first != 0 && db.is_loaded());
    // The same file again is another installation, so another number.
    CHECK(db.load(f.a) && db.generation() != first);
    const uint64_t second = db.generation();
    // A failed load changes nothing.
    CHECK(!db.load(temp_dir() + "/absent.db") && db.generation() == second);
    BearoffDB other;
    CHECK(other.load(f.a) && other.generation() != first && other.generation() != second);
    // Databases that were never loaded share the zero tables.
    BearoffDB empty1, empty2;
    CHECK(empty1.generation() == 0 && empty2.generation() == 0);
    CHECK((empty1.lookup_probs(sample_boards(1)[0], false) == Probs{0, 0, 0, 0, 0}));
}

// Readers of every kind run while one thread reloads the database over and
// over. Under AddressSanitizer a reader of freed tables aborts the test; here
// each lookup must also equal the answer of the old tables or of the new.
TEST(readers_survive_reloads_and_never_mix_two_table_sets) {
    const TwoFiles& f = two_files();
    BearoffDB db_a, db_b;
    CHECK(db_a.load(f.a) && db_b.load(f.b));
    // The boards whose answers tell the two files apart, with both answers.
    std::vector<Board> boards;
    std::vector<Probs> pre_a, pre_b, post_a, post_b;
    for (const Board& b : sample_boards(64)) {
        const Probs answers[4] = {db_a.lookup_probs(b, false), db_b.lookup_probs(b, false),
                                  db_a.lookup_probs(b, true), db_b.lookup_probs(b, true)};
        if (answers[0] == answers[1] || answers[2] == answers[3]) continue;
        boards.push_back(b);
        pre_a.push_back(answers[0]);
        pre_b.push_back(answers[1]);
        post_a.push_back(answers[2]);
        post_b.push_back(answers[3]);
    }
    CHECK(boards.size() >= 16);

    auto db = std::make_shared<BearoffDB>();
    CHECK(db->load(f.a));
    const int reloads = check::kSanitized ? 5 : 60;
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0}, lookups{0}, bad_saves{0};

    std::vector<std::thread> readers;
    // Direct lookups, as the Python methods make them.
    readers.emplace_back([&] {
        size_t k = 0;
        while (!done.load()) {
            const size_t i = k++ % boards.size();
            const Probs pre = db->lookup_probs(boards[i], false);
            const Probs post = db->lookup_probs(boards[i], true);
            if ((pre != pre_a[i] && pre != pre_b[i]) || (post != post_a[i] && post != post_b[i])) ++mixed;
            if (!db->is_bearoff(boards[i]) || !(db->lookup_epc(boards[i], 1) > 0.0f)) ++mixed;
            ++lookups;
        }
    });
    // A BearoffStrategy, as the cube decisions and the cubeful search use it.
    readers.emplace_back([&] {
        const BearoffStrategy exact(std::make_shared<PubEval>(), db);
        size_t k = 0;
        while (!done.load()) {
            const size_t i = k++ % boards.size();
            const Probs p = exact.evaluate_probs(boards[i], true);
            if (p != post_a[i] && p != post_b[i]) ++mixed;
            const CubeInfo money;
            cubeful_equity_nply(boards[i], money, exact, 2, MoveFilter{5, 0.08f}, 1);
            ++lookups;
        }
    });
    // A two-ply search with the database attached.
    readers.emplace_back([&] {
        MultiPlyStrategy search(std::make_shared<PubEval>(), 2, MoveFilter{5, 0.08f}, false, false, 1);
        search.set_bearoff_db(db);
        size_t k = 0;
        while (!done.load()) {
            const Board& b = boards[k++ % boards.size()];
            search.evaluate_board(b, b);
            MultiPlyStrategy::clear_cache();
        }
    });
    // Rollouts whose trials choose moves and reduce variance by the database,
    // on the pool.
    readers.emplace_back([&] {
        RolloutConfig c;
        c.n_trials = 36;
        c.n_threads = 2;
        c.parallelize_trials = true;
        RolloutStrategy rollout(std::make_shared<PubEval>(), c);
        rollout.set_bearoff_db(db);
        size_t k = 0;
        while (!done.load()) rollout.rollout_position(boards[k++ % boards.size()]);
    });
    // Saves: each file is one whole set.
    readers.emplace_back([&] {
        const std::string path = temp_dir() + "/saved.db";
        while (!done.load()) {
            if (!db->save(path)) ++bad_saves;
            const std::string bytes = read_file(path);
            if (bytes != f.a_bytes && bytes != f.b_bytes) ++bad_saves;
        }
        std::remove(path.c_str());
    });

    for (int r = 0; r < reloads; ++r) {
        // Each installation meets readers at work: wait for a few lookups
        // since the last one.
        const int seen = lookups.load();
        while (lookups.load() < seen + 4) std::this_thread::yield();
        const uint64_t before = db->generation();
        if (r == 3) {
            db->generate(2);  // the same tables as file a
        } else {
            CHECK(db->load(r % 2 == 0 ? f.b : f.a));
        }
        CHECK(db->generation() != before);  // every installation has a number of its own
    }
    done = true;
    for (auto& t : readers) t.join();
    CHECK(mixed.load() == 0);
    CHECK(bad_saves.load() == 0);
}

CHECK_MAIN()
