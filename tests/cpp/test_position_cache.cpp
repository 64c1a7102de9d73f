// The N-ply position caches, their keys and the roll table.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "check.h"
#include "core/roll_table.h"
#include "runtime/position_cache.h"
#include "runtime/threadpool.h"

using namespace ravek;

namespace {

// The start position, reused as the template for every board in these tests; board_of overwrites
// only entries 0 and 25.
const Board kStart = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};

// A distinct board per n (not a legal position; the caches do not care).
Board board_of(uint64_t n) {
    Board b = kStart;
    // The low 16 bits of n go to entry 0 and the rest to entry 25, so n = 70000 gives b[0] = 4464
    // and b[25] = 1. Boards stay distinct for every n below 2^48, where the int32 cast of n >> 16
    // starts to truncate.
    b[0] = static_cast<int32_t>(n & 0xffff);
    b[25] = static_cast<int32_t>(n >> 16);
    return b;
}

// The value every reader of a position must see: a function of the board alone.
Probs reference_probs(const Board& b) {
    // For board_of(n) with n below 65536, entry 25 is zero, so x = 131 * n; n = 2 gives x = 262.
    // Because the result depends only on the board, any reader that gets a value stored for
    // another board shows up as a mismatch.
    const float x = static_cast<float>(b[0] * 131 + b[25]);
    return {x, x + 0.5f, x + 0.25f, -x, 1.0f / (1.0f + x)};
}

// The published key, written from its description one byte at a time.
uint64_t reference_key(const Board& board, int32_t plies, uint64_t id, bool full_depth) {
    // FNV-1a over a byte buffer, with the standard 64-bit offset basis and prime.
    auto fnv = [](const unsigned char* bytes, int n) {
        uint64_t h = 0xcbf29ce484222325ULL;
        for (int i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001b3ULL;
        return h;
    };
    uint64_t h = 0;
    // Each of the board's entries is hashed as its four little-endian bytes. A negative count goes
    // in as its two's-complement bytes through the uint32_t cast. Each hash is folded into h with
    // the hash_combine step, using the 32-bit golden-ratio constant.
    for (int32_t v : board) {
        const uint32_t u = static_cast<uint32_t>(v);
        const unsigned char le[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                     static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
        h ^= (h << 6) + (h >> 2) + 0x9e3779b9ULL + fnv(le, 4);
    }
    // The id is hashed as eight little-endian bytes and combined with the 64-bit golden-ratio
    // constant, so every byte of a full 64-bit id affects the key.
    unsigned char id_le[8];
    for (int i = 0; i < 8; ++i) id_le[i] = static_cast<unsigned char>(id >> (8 * i));
    h ^= (h << 6) + (h >> 2) + 0x9e3779b97f4a7c15ULL + fnv(id_le, 8);
    // The depth enters through its own FNV-1a, so that depths one apart differ
    // in many bits, not just the lowest one (which the final OR 1 erases).
    const uint32_t d = static_cast<uint32_t>(plies);
    const unsigned char d_le[4] = {static_cast<unsigned char>(d), static_cast<unsigned char>(d >> 8),
                                   static_cast<unsigned char>(d >> 16), static_cast<unsigned char>(d >> 24)};
    // The depth hash is combined like the others, but the combine term is first XORed with one of
    // two constants chosen by full_depth. This keeps full-depth and other keys of the same board,
    // depth and id apart.
    h ^= ((h << 6) + (h >> 2) + 0x9e3779b9ULL + fnv(d_le, 4)) ^
         (full_depth ? 0x85ebca6bULL : 0x27d4eb2fULL);
    // Setting the low bit makes every key odd, and so never zero.
    return h | 1;
}

// Keys that all start probing at `slot` of a table of `size` entries.
uint64_t key_at_slot(uint64_t slot, uint64_t n, uint64_t size) { return slot | (n + 1) * size; }

// Runs f on a fresh thread and joins it. The thread's own position cache therefore starts empty,
// and nothing it stores outlives the test.
template <class F>
void on_new_thread(F f) {
    std::thread t(f);
    t.join();
}

}  // namespace

// The checks together show that each entry's weight equals the number of ordered dice pairs mapped
// to it: doubles once, other rolls twice. Entries 0 to 5 are the doubles 1-1 to 6-6, and the
// entries after them ascend strictly by (die1, die2).
TEST(roll_table_covers_the_36_dice_outcomes) {
    int total = 0;
    for (const RollEntry& r : RollTable::entries) total += r.weight;
    CHECK(total == RollTable::total_weight);
    std::vector<int> seen(RollTable::size, 0);
    for (int a = 1; a <= 6; ++a) {
        for (int b = 1; b <= 6; ++b) {
            const int32_t k = RollTable::index[a][b];
            CHECK(k >= 0 && k < RollTable::size);
            // Skips the out-of-range index after its failed check, so that seen is never written
            // outside its bounds.
            if (k < 0 || k >= RollTable::size) continue;
            ++seen[k];
            CHECK(RollTable::entries[k].die1 == std::min(a, b) && RollTable::entries[k].die2 == std::max(a, b));
        }
    }
    for (int k = 0; k < RollTable::size; ++k) CHECK(seen[k] == RollTable::entries[k].weight);
    for (int k = 0; k < 6; ++k) CHECK(RollTable::entries[k].die1 == k + 1 && RollTable::entries[k].die2 == k + 1);
    for (int k = 7; k < RollTable::size; ++k) {
        const RollEntry &p = RollTable::entries[k - 1], &q = RollTable::entries[k];
        CHECK(std::make_pair(p.die1, p.die2) < std::make_pair(q.die1, q.die2));
    }
    // Row and column 0 of the index hold -1, so dice values 1 to 6 index it directly.
    for (int i = 0; i < 7; ++i) CHECK(RollTable::index[0][i] == -1 && RollTable::index[i][0] == -1);
}

TEST(position_keys_follow_the_published_mixing) {
    std::mt19937_64 rng(5);
    for (int n = 0; n < 200; ++n) {
        Board b{};
        // Entries from -15 to 15 cover both signs. The depths drawn below run from -2 to 6,
        // negative ones included.
        for (int32_t& v : b) v = static_cast<int32_t>(rng() % 31) - 15;
        const int32_t plies = static_cast<int32_t>(rng() % 9) - 2;
        // The first 100 ids are small and the rest use all 64 bits, so that both short and
        // full-width ids are checked against the reference.
        const uint64_t id = n < 100 ? rng() % 1000 : rng();
        const bool full = (rng() & 1) != 0;
        CHECK(nply_position_key(b, plies, id, full) == reference_key(b, plies, id, full));
    }
    const uint64_t k2 = nply_position_key(kStart, 2, 7, false);
    CHECK((k2 & 1) == 1);
    CHECK(k2 != nply_position_key(kStart, 3, 7, false));
    CHECK(k2 != nply_position_key(kStart, 2, 7, true));
    CHECK(k2 != nply_position_key(kStart, 2, 8, false));
}

TEST(position_keys_of_neighbouring_depths_never_meet) {
    // Depths 2k and 2k + 1 once differed only in the bit that the final OR 1
    // sets, so half of all boards shared a key between them.
    std::mt19937_64 rng(17);
    int same = 0;
    for (int n = 0; n < check::scaled(100000); ++n) {
        Board b{};
        for (int32_t& v : b) v = static_cast<int32_t>(rng() % 31) - 15;
        // Compares depth 2 with 3 and 4 with 5 on the same board and id.
        for (int32_t plies : {2, 4}) same += nply_position_key(b, plies, 3, false) == nply_position_key(b, plies + 1, 3, false);
    }
    CHECK(same == 0);
}

TEST(a_strategy_born_where_a_freed_one_lived_gets_none_of_its_results) {
    // A stand-in for a strategy: a unique id from a process-wide counter.
    struct Evaluator {
        static uint64_t next() {
            // A process-wide atomic counter starting at 1. fetch_add hands out a new id on every
            // construction, from any thread.
            static std::atomic<uint64_t> next_id{1};
            return next_id.fetch_add(1);
        }
        uint64_t id = next();
    };
    // A raw buffer with the type's alignment, so that both placement-new objects occupy the same
    // address.
    alignas(Evaluator) unsigned char storage[sizeof(Evaluator)];
    on_new_thread([&] {
        auto* first = new (storage) Evaluator;
        const Probs first_result{0.9f, 0.3f, 0.1f, 0.0f, 0.0f};
        nply_cache().store(nply_position_key(kStart, 2, first->id, false), kStart, first_result);
        SharedPositionCache shared;
        shared.insert(nply_position_key(kStart, 2, first->id, false), kStart, first_result);
        first->~Evaluator();

        auto* second = new (storage) Evaluator;
        // The key is built from the id, not the address, so reusing the address must not reach the
        // first object's results.
        CHECK(static_cast<void*>(second) == static_cast<void*>(first));  // same address, new id
        const uint64_t key = nply_position_key(kStart, 2, second->id, false);
        CHECK(!nply_cache().find(key, kStart));
        // claimed means a miss whose computation this caller now owns; ready here would mean the
        // freed object's result leaked to the new one.
        CHECK(shared.find_or_claim(key, kStart).status == SharedPositionCache::Lookup::Status::claimed);
        second->~Evaluator();
    });
}

TEST(nply_cache_finds_what_it_stored_under_key_and_board) {
    on_new_thread([] {
        NplyCache& cache = nply_cache();
        CHECK(cache.count() == 0);  // a fresh thread starts with an empty table
        // The hit and miss counters are not reset by starting a thread, so they are cleared here
        // before counting.
        reset_nply_cache_counters();

        const Probs p{0.6f, 0.2f, 0.01f, 0.1f, 0.005f}, q{0.4f, 0.1f, 0.0f, 0.2f, 0.0f};
        const uint64_t k2 = nply_position_key(kStart, 2, 1, false), k3 = nply_position_key(kStart, 3, 1, false);
        CHECK(!cache.find(k2, kStart));
        cache.store(k2, kStart, p);
        cache.store(k3, kStart, q);
        CHECK(cache.count() == 2);  // one board at two depths: two entries
        CHECK(cache.find(k2, kStart) == p);
        CHECK(cache.find(k3, kStart) == q);

        // A key collision with another board is told apart by the board.
        const Board other = board_of(77);
        CHECK(!cache.find(k2, other));
        // Same key, different board: a new entry, which is why the count below is 3, not 2.
        cache.store(k2, other, q);
        CHECK(cache.find(k2, other) == q && cache.find(k2, kStart) == p);
        // Storing a known position refreshes it without counting it again.
        cache.store(k2, kStart, q);
        CHECK(cache.find(k2, kStart) == q);
        CHECK(cache.count() == 3);
        // Traced from the finds above. Misses come at the first find of k2 and the find of k2 with
        // other. Hits come from both finds of p and q, the two finds in the combined check, and
        // the find after the refresh. That is five hits and two misses.
        CHECK(nply_cache_hits == 5 && nply_cache_misses == 2);

        cache.clear();
        CHECK(cache.count() == 0);
        CHECK(!cache.find(k2, kStart));
    });
}

TEST(nply_cache_probes_eight_slots_wrapping_at_the_end) {
    on_new_thread([] {
        NplyCache& cache = nply_cache();
        const uint64_t last = NplyCache::kSize - 1;
        // Nine keys that all start at the last slot. The probe covers it and wraps to slots 0
        // through 6; the ninth key finds all eight taken and is dropped.
        for (uint64_t n = 0; n < 9; ++n) cache.store(key_at_slot(last, n, NplyCache::kSize), board_of(n), reference_probs(board_of(n)));
        CHECK(cache.count() == 8);  // the ninth found its eight slots taken
        for (uint64_t n = 0; n < 8; ++n) {
            CHECK(cache.find(key_at_slot(last, n, NplyCache::kSize), board_of(n)) == reference_probs(board_of(n)));
        }
        CHECK(!cache.find(key_at_slot(last, 8, NplyCache::kSize), board_of(8)));
        // The wrapped entries sit in slots 0..6, where keys of slot 1 now meet them.
        cache.store(key_at_slot(1, 100, NplyCache::kSize), board_of(100), reference_probs(board_of(100)));
        CHECK(cache.find(key_at_slot(1, 100, NplyCache::kSize), board_of(100)) == reference_probs(board_of(100)));
        CHECK(cache.count() == 9);
    });
}

TEST(nply_cache_starts_again_empty_when_three_quarters_full) {
    on_new_thread([] {
        NplyCache& cache = nply_cache();
        const Probs p{0.5f, 0, 0, 0, 0};
        // Odd keys, like the ones nply_position_key produces, fill the table with exactly kClearAt
        // entries without triggering a clear.
        for (uint64_t n = 0; n < NplyCache::kClearAt; ++n) cache.store(2 * n + 1, board_of(n), p);
        CHECK(cache.count() == NplyCache::kClearAt);
        CHECK(cache.find(1, board_of(0)) == p);
        // Storing into a table that already holds kClearAt entries empties it first. After the
        // store only the new entry remains, and the old ones are gone.
        cache.store(nply_position_key(kStart, 2, 1, false), kStart, p);
        CHECK(cache.count() == 1);
        CHECK(!cache.find(1, board_of(0)));
    });
}

TEST(clearing_one_threads_cache_leaves_the_others_but_resets_the_counters) {
    const uint64_t key = nply_position_key(kStart, 4, 3, true);
    const Probs p{0.7f, 0.1f, 0, 0, 0};
    std::atomic<int> step{0};
    bool found_after_clear = false;
    uint64_t count_after_clear = 0;
    // The tables are per thread but the counters are shared. The atomic step orders the two
    // threads: the other thread stores, then the main thread stores, hits, clears and resets, then
    // the other thread looks again.
    std::thread other([&] {
        nply_cache().store(key, kStart, p);
        step = 1;
        while (step != 2) std::this_thread::yield();
        found_after_clear = nply_cache().find(key, kStart) == p;
        count_after_clear = nply_cache().count();
    });
    while (step != 1) std::this_thread::yield();
    nply_cache().store(key, kStart, p);
    nply_cache().find(key, kStart);
    CHECK(nply_cache_hits > 0);
    nply_cache().clear();
    reset_nply_cache_counters();
    CHECK(nply_cache_hits == 0 && nply_cache_misses == 0);
    CHECK(!nply_cache().find(key, kStart));
    step = 2;
    other.join();
    CHECK(found_after_clear && count_after_clear == 1);
    // After the reset, the counters saw only the main thread's miss and the other thread's hit on
    // its untouched table.
    CHECK(nply_cache_hits == 1 && nply_cache_misses == 1);
    // Adds a miss directly, without a lookup.
    count_nply_cache_miss();
    CHECK(nply_cache_misses == 2);
}

TEST(shared_cache_claims_completes_and_inserts) {
    using Status = SharedPositionCache::Lookup::Status;
    SharedPositionCache cache;
    const Board a = board_of(1), b = board_of(2);
    // The same hash with and without its low bit names the same position, as the find with h | 1
    // below shows.
    const uint64_t h = 0xabcdef12345678ULL;  // an even hash: the key sets the low bit itself

    auto first = cache.find_or_claim(h, a);
    CHECK(first.status == Status::claimed && first.entry != nullptr);
    // A claim reserves an entry and counts as an insert.
    CHECK(cache.inserts() == 1);
    // Pending and never completed meanwhile: the caller computes it itself.
    CHECK(cache.find_or_claim(h, a).status == Status::none);
    CHECK(cache.misses() == 1);
    SharedPositionCache::complete(first.entry, reference_probs(a));
    auto again = cache.find_or_claim(h, a);
    CHECK(again.status == Status::ready && again.probs == reference_probs(a));
    CHECK(cache.hits() == 1);

    // Same hash, other board: a second entry in the next slot.
    auto second = cache.find_or_claim(h, b);
    // Linear probing puts the second board for the same hash in the adjacent entry.
    CHECK(second.status == Status::claimed && second.entry == first.entry + 1);
    SharedPositionCache::complete(second.entry, reference_probs(b));
    CHECK(cache.find_or_claim(h | 1, b).probs == reference_probs(b));

    // insert adds new positions only, and reports nothing.
    const Board c = board_of(3);
    cache.insert(h, c, reference_probs(c));
    cache.insert(h, c, Probs{});
    cache.insert(h, a, Probs{});
    // Only a, b and c were added. The repeated inserts for c and a neither overwrite nor count.
    CHECK(cache.inserts() == 3);
    CHECK(cache.find_or_claim(h, c).probs == reference_probs(c));
    CHECK(cache.find_or_claim(h, a).probs == reference_probs(a));

    // Eight slots of other positions: no room and no claim.
    const uint64_t slot = 1001;
    // Eight other positions fill every slot the ninth key would probe, so it can neither find nor
    // claim and counts as a miss.
    for (uint64_t n = 0; n < 8; ++n) cache.insert(key_at_slot(slot, n, SharedPositionCache::kSize), board_of(10 + n), Probs{});
    const int64_t misses = cache.misses();
    CHECK(cache.find_or_claim(key_at_slot(slot, 8, SharedPositionCache::kSize), board_of(18)).status == Status::none);
    CHECK(cache.misses() == misses + 1);

    // reset empties the entries as well as the counters, so a is claimable again.
    cache.reset();
    CHECK(cache.hits() == 0 && cache.misses() == 0 && cache.inserts() == 0);
    CHECK(cache.find_or_claim(h, a).status == Status::claimed);
}

TEST(a_position_claimed_by_one_worker_is_received_by_another_as_a_hit) {
    using Status = SharedPositionCache::Lookup::Status;
    SharedPositionCache cache;
    int hits = 0;
    bool wrong = false;
    for (int round = 0; round < 20; ++round) {
        const Board b = board_of(500 + round);
        auto claim = cache.find_or_claim(round, b);
        CHECK(claim.status == Status::claimed);
        std::atomic<bool> asking{false};
        SharedPositionCache::Lookup seen{};
        std::thread waiter([&] {
            asking = true;
            // The waiter may look before or after the completion. It then sees none (pending) or
            // ready, but never claimed, because the entry is already claimed.
            seen = cache.find_or_claim(round, b);
        });
        while (!asking) std::this_thread::yield();
        SharedPositionCache::complete(claim.entry, reference_probs(b));
        waiter.join();
        if (seen.status == Status::ready) {
            ++hits;
            wrong = wrong || seen.probs != reference_probs(b);
        } else if (seen.status == Status::claimed) {
            wrong = true;
        }
    }
    CHECK(!wrong);
    // At least one of the 20 rounds must have reached the waiter after the completion.
    CHECK(hits > 0);
}

TEST(shared_cache_hammered_by_every_core_returns_only_true_values) {
    using Status = SharedPositionCache::Lookup::Status;
    SharedPositionCache cache;
    const int n_threads = std::max(2, static_cast<int>(hardware_threads()));
    const uint64_t n_positions = 4096;
    // Pairs of positions share a hash; half of them crowd 64 starting slots.
    auto hash_of = [](uint64_t p) {
        // Positions 2k and 2k + 1 share a hash, because only p / 2 enters the mix.
        uint64_t z = (p / 2 + 1) * 0x9e3779b97f4a7c15ULL;
        z = (z ^ (z >> 31)) * 0xbf58476d1ce4e5b9ULL;
        // For p % 4 of 2 or 3, the low bits are replaced by an even number below 128. Those
        // positions start probing in only 64 slots, forcing long chains and races for the same
        // entries.
        return p % 4 < 2 ? z : (z & ~(SharedPositionCache::kSize - 1)) | (z % 64) * 2;
    };
    std::atomic<int64_t> wrong{0}, answers{0}, lookups{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < n_threads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937_64 rng(t);
            // This worker's lookup_position now falls through to this shared cache; it is set back
            // to null before the thread ends.
            current_shared_cache = &cache;
            for (int i = 0; i < check::scaled(100000); ++i) {
                const uint64_t p = rng() % n_positions;
                const Board b = board_of(p);
                const Probs truth = reference_probs(b);
                if (t % 2 == 0) {
                    // The path of the N-ply search: own cache, then the shared one.
                    const uint64_t key = hash_of(p) | 1;
                    const PositionLookup found = lookup_position(key, b);
                    if (found.probs) {
                        ++answers;
                        if (*found.probs != truth) ++wrong;
                    } else {
                        // found.claim may be null. When it is set, store_position completes the
                        // shared entry this thread claimed.
                        store_position(key, b, truth, found.claim);
                    }
                    // Clearing the thread's own cache now and then sends later lookups back to the
                    // shared cache.
                    if (i % 1000 == 999) nply_cache().clear();
                    continue;
                }
                ++lookups;
                const auto r = cache.find_or_claim(hash_of(p), b);
                if (r.status == Status::ready) {
                    ++answers;
                    if (r.probs != truth) ++wrong;
                } else if (r.status == Status::claimed) {
                    SharedPositionCache::complete(r.entry, truth);
                } else if (i % 3 == 0) {
                    cache.insert(hash_of(p), b, truth);
                }
            }
            current_shared_cache = nullptr;
        });
    }
    for (auto& th : threads) th.join();
    CHECK(wrong == 0);
    CHECK(answers > 0);
    // Each direct find_or_claim counts exactly one hit, miss or insert. The other workers add
    // further counts, hence at least.
    CHECK(cache.hits() + cache.misses() + cache.inserts() >= lookups);
}

TEST(lookup_position_uses_the_shared_cache_only_when_the_thread_works_for_one) {
    on_new_thread([] {
        SharedPositionCache shared;
        const uint64_t key = nply_position_key(kStart, 3, 9, false);
        const Probs p = reference_probs(board_of(42));

        PositionLookup alone = lookup_position(key, kStart);
        // With no shared cache set, a miss returns neither probs nor a claim and leaves the shared
        // cache untouched.
        CHECK(!alone.probs && alone.claim == nullptr);
        CHECK(shared.inserts() == 0 && shared.misses() == 0);

        current_shared_cache = &shared;
        PositionLookup first = lookup_position(key, kStart);
        CHECK(!first.probs && first.claim != nullptr);
        // Stores into the thread's own cache and completes the shared claim.
        store_position(key, kStart, p, first.claim);
        CHECK(lookup_position(key, kStart).probs == p);
        CHECK(shared.hits() == 0);  // answered by the thread's own cache

        // Another thread of the same rollout receives it from the shared cache
        // and keeps a copy.
        std::thread([&] {
            current_shared_cache = &shared;
            CHECK(lookup_position(key, kStart).probs == p);
            // The value received from the shared cache was also stored in this thread's own table.
            CHECK(nply_cache().count() == 1);
            current_shared_cache = nullptr;
        }).join();
        CHECK(shared.hits() == 1);
        current_shared_cache = nullptr;
    });
}

CHECK_MAIN()
