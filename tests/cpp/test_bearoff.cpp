// The one-sided bearoff database: ranking, generation against the general move
// generator, exact lookups, the file and its failure paths, concurrent lookups.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bearoff/bearoff_db.h"
#include "bearoff_fixture.h"
#include "check.h"
#include "core/movegen.h"

using namespace ravek;

namespace {

using fixture::bearoff_board;
using fixture::generated;

using fixture::read_file;
using fixture::temp_dir;

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Counts the entries other than . and ..; a directory that cannot be opened counts 0.
size_t files_in(const std::string& dir) {
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
        closedir(d);
    }
    return n;
}

// Compares every position's distribution, mean, gammon index and gammon record, then the record
// count.
bool same_tables(const BearoffDB& a, const BearoffDB& b) {
    for (uint32_t i = 0; i < BearoffDB::kPositions; ++i) {
        if (a.distribution(i) != b.distribution(i) || a.mean_rolls(i) != b.mean_rolls(i) ||
            a.gammon_index(i) != b.gammon_index(i))
            return false;
        if (a.gammon_record(i) != b.gammon_record(i)) return false;
    }
    return a.gammon_record_count() == b.gammon_record_count();
}

}  // namespace

TEST(ranking_edges_and_inverse) {
    CHECK(BearoffDB::position_index({0, 0, 0, 0, 0, 0}) == 0);
    CHECK(BearoffDB::position_index({1, 0, 0, 0, 0, 0}) == 1);
    CHECK(BearoffDB::position_index({0, 0, 0, 0, 0, 1}) == 6);
    CHECK(BearoffDB::position_index({2, 0, 0, 0, 0, 0}) == 7);
    // 38760 positions have at most 14 checkers, so 15 on point 1 is the first index with all 15.
    CHECK(BearoffDB::position_index({15, 0, 0, 0, 0, 0}) == 38760);
    // 54263 is the last index; kPositions is 54264, counting every side of at most 15 checkers on
    // six points.
    CHECK(BearoffDB::position_index({0, 0, 0, 0, 0, 15}) == 54263);
    std::vector<bool> seen(BearoffDB::kPositions, false);
    // Every index maps to a legal side that ranks back to the same index, so the ranking is a
    // one-to-one map over the table.
    for (uint32_t i = 0; i < BearoffDB::kPositions; ++i) {
        const auto c = BearoffDB::index_to_position(i);
        int total = 0;
        for (int v : c) total += v;
        CHECK(total <= 15 && *std::min_element(c.begin(), c.end()) >= 0);
        CHECK(BearoffDB::position_index(c) == i);
        seen[i] = true;
    }
    CHECK(std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }));
}

TEST(ranking_refuses_what_lies_outside_the_tables) {
    for (uint32_t index : {54264u, 60000u, 0xffffffffu})
        CHECK_THROWS(BearoffDB::index_to_position(index), std::out_of_range);
    // These sides are refused: a negative count, 16 checkers, 5+5+5+1 = 16, and 20 with -5, which
    // totals 15 but holds out-of-range counts.
    for (BearoffDB::SidePosition c : {BearoffDB::SidePosition{-1, 0, 0, 0, 0, 0},
                                      BearoffDB::SidePosition{16, 0, 0, 0, 0, 0},
                                      BearoffDB::SidePosition{5, 5, 5, 1, 0, 0},
                                      BearoffDB::SidePosition{20, -5, 0, 0, 0, 0}})
        CHECK_THROWS(BearoffDB::position_index(c), std::invalid_argument);
    // A board side past 15 checkers is not a bearoff and cannot be looked up.
    const BearoffDB& db = generated();
    Board crowded = bearoff_board({16, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0});
    CHECK(!db.is_bearoff(crowded));
    CHECK_THROWS(db.lookup_probs(crowded, false), std::invalid_argument);
}

TEST(tables_do_not_depend_on_the_thread_count) {
    auto serial = std::make_unique<BearoffDB>();
    // One thread here against the fixture's tables: the result must not change with the thread
    // count.
    serial->generate(1);
    CHECK(same_tables(*serial, generated()));
    auto wide = std::make_unique<BearoffDB>();
    wide->generate(13);  // more participants than workers, uneven chunks
    CHECK(same_tables(*wide, generated()));
}

TEST(generated_tables_hold_their_invariants) {
    const BearoffDB& db = generated();
    CHECK(db.is_loaded());
    CHECK(db.gammon_record_count() == 15504);
    for (uint32_t i = 0; i < BearoffDB::kPositions; ++i) {
        uint32_t sum = 0;
        for (uint16_t v : db.distribution(i)) sum += v;
        // A row is 32 entries in 65535ths that sum to exactly 65535, and its last entry is always
        // 0.
        CHECK(sum == 65535);
        CHECK(db.distribution(i)[31] == 0);
        CHECK((db.gammon_index(i) >= 0) == (i >= 38760));
    }
    const auto one_on_1 = db.distribution(1);
    CHECK(one_on_1[0] == 0 && one_on_1[1] == 65535 && db.mean_rolls(1) == 1.0f);
    // One checker on point 6 is off in one roll except on 11, 12, 13, 14, 23.
    const auto one_on_6 = db.distribution(6);
    // 27/36 of 65535 is 49151.25, which rounds to 49151; 9/36 is 16383.75, which rounds to 16384;
    // together they make 65535.
    CHECK(one_on_6[1] == 49151 && one_on_6[2] == 16384);
}

// Step by step as the database is defined: every candidate of possible_moves,
// the first with the fewest mean rolls, quantised to 65535ths.
TEST(generation_matches_the_general_move_generator) {
    const BearoffDB& db = generated();
    // Under the sanitizers, only every 211th position is rebuilt.
    const int stride = check::kSanitized ? 211 : 7;
    BoardList moves;
    // The walk starts at 1 because index 0 has no checker left.
    for (uint32_t i = 1; i < BearoffDB::kPositions; i += stride) {
        const Board board = bearoff_board(BearoffDB::index_to_position(i), {0, 0, 0, 0, 0, 0});
        uint32_t acc[32] = {}, gammon_acc[32] = {};
        for (int d1 = 1; d1 <= 6; ++d1) {
            for (int d2 = d1; d2 <= 6; ++d2) {
                // Of the 36 rolls, a non-double counts twice and a double once.
                const uint32_t w = d1 == d2 ? 1 : 2;
                possible_moves(board, d1, d2, moves);
                uint32_t best = 0;
                float best_mean = 1e9f;
                for (const Board& m : moves) {
                    const uint32_t index = BearoffDB::player_position_index(m);
                    // Strict < keeps the first move among those with equal mean rolls.
                    if (db.mean_rolls(index) < best_mean) best_mean = db.mean_rolls(index), best = index;
                }
                // The chosen successor's row is added one roll later, weighted by the roll's
                // frequency.
                for (int k = 0; k < 31; ++k) acc[k + 1] += w * db.distribution(best)[k];
                if (const auto record = db.gammon_record(best))
                    for (int k = 0; k < 31; ++k) gammon_acc[k + 1] += w * (*record)[k];
            }
        }
        int64_t q[32], total = 0;
        int largest = 0;
        for (int k = 0; k < 32; ++k) {
            // Each entry is acc / (36 * 65535) scaled to 65535ths and rounded half up.
            q[k] = static_cast<int64_t>(acc[k] / (36.0 * 65535) * 65535 + 0.5);
            total += q[k];
            if (acc[k] > acc[largest]) largest = k;
        }
        // The rounding remainder goes to the largest entry (the first among ties) so the row sums
        // to exactly 65535.
        q[largest] += 65535 - total;
        double mean = 0;
        for (int k = 0; k < 32; ++k) {
            CHECK(db.distribution(i)[k] == q[k]);
            mean += k * static_cast<double>(q[k]) / 65535;
        }
        // The stored mean must equal the mean of the quantised row, rounded to float.
        CHECK(db.mean_rolls(i) == static_cast<float>(mean));
        if (const auto record = db.gammon_record(i)) {
            // Entry 0 of a record is full. The other entries use the same rounding but get no
            // remainder correction.
            CHECK((*record)[0] == 65535);
            for (int k = 1; k < 32; ++k)
                CHECK((*record)[k] == static_cast<int64_t>(gammon_acc[k] / (36.0 * 65535) * 65535 + 0.5));
        }
    }
}

TEST(exact_lookups_of_small_positions) {
    const BearoffDB& db = generated();
    const Board last_checkers = bearoff_board({1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0});
    CHECK(db.is_bearoff(last_checkers));
    CHECK(db.lookup_probs(last_checkers, false)[0] == 1.0f);
    // The flag switches between the two answers; here they are 1 and 0.
    CHECK(db.lookup_probs(last_checkers, true)[0] == 0.0f);

    // The player is off; the opponent still has all 15.
    const Board gammon = bearoff_board({0, 0, 0, 0, 0, 0}, {0, 0, 5, 5, 5, 0});
    const Probs p = db.lookup_probs(gammon, true);
    CHECK(p[0] == 1.0f && p[1] == 1.0f && p[2] == 0.0f && p[3] == 0.0f && p[4] == 0.0f);

    // Both on their six points: on roll 27/36 + 9/36 * 9/36 = 0.8125.
    const Board sixes = bearoff_board({0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1});
    CHECK(std::abs(db.lookup_probs(sixes, false)[0] - 0.8125f) < 1e-5f);
    CHECK(std::abs(db.lookup_probs(sixes, true)[0] - 0.1875f) < 1e-5f);

    CHECK(db.lookup_epc(bearoff_board({1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 2}), 0) == 49.0f / 6.0f);
    CHECK(db.get_mean_rolls(bearoff_board({0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}), 7) == 1.0f);
}

TEST(is_bearoff_boundaries) {
    const BearoffDB& db = generated();
    // A checker on point 7 or 18, or one on either bar, takes the board out of the bearoff tables.
    Board b = bearoff_board({3, 2, 0, 0, 0, 1}, {0, 4, 0, 0, 0, 2});
    CHECK(db.is_bearoff(b));
    Board on7 = b;
    on7[7] = 1;
    Board on18 = b;
    on18[18] = -1;
    Board bar = b;
    bar[kPlayerBar] = 1;
    Board opponent_bar = b;
    opponent_bar[kOpponentBar] = 1;
    for (const Board& x : {on7, on18, bar, opponent_bar}) CHECK(!db.is_bearoff(x));
    const auto fresh = std::make_unique<BearoffDB>();
    CHECK(!fresh->is_bearoff(b) && !fresh->is_loaded());
    // A database that was never filled answers zeros and never reads a record.
    const Probs zero = fresh->lookup_probs(bearoff_board({0, 0, 0, 0, 0, 15}, {0, 0, 0, 0, 0, 15}), false);
    CHECK((zero == Probs{0, 0, 0, 0, 0}));
    CHECK(fresh->get_mean_rolls(b, 0) == 0.0f);
}

TEST(save_and_load_round_trip) {
    const BearoffDB& db = generated();
    const std::string path = temp_dir() + "/round.db";
    CHECK(db.save(path));
    // 4899292 bytes = a 28-byte header + 54264 rows of 64 + 54264 means of 4 + 54264 gammon
    // indices of 4 + 15504 records of 64.
    CHECK(read_file(path).size() == 4899292);
    auto loaded = std::make_unique<BearoffDB>();
    CHECK(loaded->load(path));
    CHECK(loaded->is_loaded() && same_tables(db, *loaded));
    // Saving again over the file replaces it whole and leaves no stray file.
    const size_t before = files_in(temp_dir());
    CHECK(loaded->save(path));
    CHECK(files_in(temp_dir()) == before);
    std::remove(path.c_str());
}

TEST(unloaded_database_writes_nothing) {
    const auto fresh = std::make_unique<BearoffDB>();
    const std::string path = temp_dir() + "/never.db";
    CHECK(!fresh->save(path));
    // A failed save must not create the file at all.
    CHECK(access(path.c_str(), F_OK) != 0);
    // A missing directory, a directory path and a name with a NUL byte all fail.
    CHECK(!generated().save(temp_dir() + "/missing/dir/x.db"));
    CHECK(!generated().save(temp_dir()));
    CHECK(!generated().save(std::string("a\0b", 3)));
}

TEST(bad_files_leave_the_database_as_it_was) {
    const BearoffDB& db = generated();
    const std::string good_path = temp_dir() + "/good.db";
    CHECK(db.save(good_path));
    const std::string good = read_file(good_path);
    auto target = std::make_unique<BearoffDB>();
    CHECK(target->load(good_path));

    // Writes v little-endian at offset at, in a copy of s.
    auto put_u32 = [](std::string s, size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>((v >> (8 * k)) & 0xff);
        return s;
    };
    // The gammon index table follows the header, the 54264 rows and the 54264 means.
    const size_t gammon_index_at = 28 + 54264 * 64 + 54264 * 4;
    std::vector<std::string> bad = {
        good.substr(0, good.size() - 1),           // truncated
        good.substr(0, 100),                       // header and a little
        good + std::string(1, '\0'),               // oversized
        put_u32(good, 0, 0x41454152),              // signature
        put_u32(good, 4, 2),                       // version
        put_u32(good, 24, 15505),                  // record count
        put_u32(good, 24, 0),                      // record count
        put_u32(good, gammon_index_at + 4 * 54263, 15504),  // record past the end
        put_u32(good, gammon_index_at + 4 * 5, 0),          // record for a non-gammon placement
        put_u32(good, 28 + 64 * 1000, 0x00010001),          // distribution no longer sums to 1
        put_u32(good, 28 + 54264 * 64 + 4 * 9, 0x7fc00000), // NaN mean
        std::string(),
    };
    const std::string bad_path = temp_dir() + "/bad.db";
    for (const std::string& bytes : bad) {
        write_file(bad_path, bytes);
        CHECK(!target->load(bad_path));
        // A failed load leaves the earlier tables installed.
        CHECK(target->is_loaded());
    }
    CHECK(same_tables(db, *target));
    CHECK(!target->load(temp_dir() + "/absent.db"));
    CHECK(!target->load(temp_dir()));
    CHECK(target->is_loaded() && same_tables(db, *target));
    auto fresh = std::make_unique<BearoffDB>();
    // A database that was never loaded stays unloaded after a failed load.
    CHECK(!fresh->load(bad_path) && !fresh->is_loaded());
    std::remove(bad_path.c_str());
    std::remove(good_path.c_str());
}

// A write that fails part-way (here: past the file size limit) reports false
// and leaves the previous file untouched, with no temporary file behind.
TEST(failed_save_keeps_the_old_file) {
    const BearoffDB& db = generated();
    const std::string path = temp_dir() + "/keep.db";
    write_file(path, "previous contents");
    const size_t before = files_in(temp_dir());
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // The limit is 1 MiB, below the 4899292-byte file, so the write fails part-way through.
    small.rlim_cur = 1 << 20;
    // SIGXFSZ is ignored, so a write past the limit returns an error instead of ending the
    // process; the old limit and handler are restored right after the save.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    const bool saved = db.save(path);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    CHECK(!saved);
    CHECK(read_file(path) == "previous contents");
    CHECK(files_in(temp_dir()) == before);
    std::remove(path.c_str());
}

TEST(concurrent_lookups_agree) {
    const BearoffDB& db = generated();
    const int n = check::scaled(20000);
    auto sweep = [&db, n](double* out) {
        double total = 0;
        for (int i = 0; i < n; ++i) {
            // Multiplying by primes spreads the two sides over the whole table.
            const uint32_t a = static_cast<uint32_t>(i * 7919) % BearoffDB::kPositions;
            const uint32_t b = static_cast<uint32_t>(i * 104729 + 13) % BearoffDB::kPositions;
            const Board board = bearoff_board(BearoffDB::index_to_position(a), BearoffDB::index_to_position(b));
            const Probs p = db.lookup_probs(board, (i & 1) != 0);
            total += p[0] + p[1] + p[3] + db.lookup_epc(board, i & 1);
        }
        *out = total;
    };
    double results[4];
    std::vector<std::thread> threads;
    for (double& r : results) threads.emplace_back(sweep, &r);
    for (auto& t : threads) t.join();
    // All four threads read the same sequence, so their totals must be exactly equal.
    for (double r : results) CHECK(r == results[0]);
}

CHECK_MAIN()
