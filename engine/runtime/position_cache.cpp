/*
 * Derives position keys and keeps N-ply Probs in two open-addressed tables over zero-filled pages,
 * each probing up to kCacheProbeLength slots from key & (kSize - 1). NplyCache, one per thread,
 * uses plain fields and key 0 for a free slot. SharedPositionCache moves each entry's state from
 * empty through writing and claimed to ready or abandoned, using compare-exchange and
 * release/acquire ordering. lookup_position asks the thread's table, then the shared one, and may
 * return a claim; store_position then completes that claim or inserts without one.
 */
#include "runtime/position_cache.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace ravek {

namespace {

constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

// 64-bit FNV-1a of the `n` low bytes of v, least significant first.
constexpr uint64_t fnv1a_le(uint64_t v, int n) {
    uint64_t h = kFnvBasis;
    for (int i = 0; i < n; ++i) {
        h ^= (v >> (8 * i)) & 0xff;
        h *= kFnvPrime;
    }
    return h;
}

constexpr uint64_t mix(uint64_t h, uint64_t constant, uint64_t v) {
    return h ^ ((h << 6) + (h >> 2) + constant + v);
}

// The acquire load pairs with the release store in publish_state, so a reader that sees kReady
// also sees the probs written before it.
int32_t load_state(const int32_t& state) { return __atomic_load_n(&state, __ATOMIC_ACQUIRE); }

void publish_state(int32_t& state, int32_t value) { __atomic_store_n(&state, value, __ATOMIC_RELEASE); }

// Takes an empty entry for this thread; on failure `seen` holds the state found.
bool claim_empty(int32_t& state, int32_t& seen) {
    seen = SharedPositionCache::kEmpty;
    // A strong exchange cannot fail spuriously on an empty entry; on failure it writes the state
    // actually found into seen.
    return __atomic_compare_exchange_n(&state, &seen, SharedPositionCache::kWriting, false,
                                       __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

}  // namespace

uint64_t nply_position_key(const Board& board, int32_t plies, uint64_t evaluators, bool full_depth_opponent) {
    uint64_t h = 0;
    // Each value is hashed as the four bytes of its uint32_t form, so -1 hashes as 0xffffffff.
    // Every step mixes into the running h, so the order of the squares matters.
    for (int32_t v : board) h = mix(h, 0x9e3779b9ULL, fnv1a_le(static_cast<uint32_t>(v), 4));
    h = mix(h, 0x9e3779b97f4a7c15ULL, fnv1a_le(evaluators, 8));
    // The depth goes in through its own hash: added raw, depths one apart
    // differed only in the lowest bit, which the OR 1 below erases.
    const uint64_t depth = fnv1a_le(static_cast<uint32_t>(plies), 4);
    h ^= ((h << 6) + (h >> 2) + 0x9e3779b9ULL + depth) ^ (full_depth_opponent ? 0x85ebca6bULL : 0x27d4eb2fULL);
    return h | 1;
}

std::atomic<int64_t> nply_cache_hits{0};
std::atomic<int64_t> nply_cache_misses{0};

void reset_nply_cache_counters() {
    nply_cache_hits.store(0, std::memory_order_relaxed);
    nply_cache_misses.store(0, std::memory_order_relaxed);
}

NplyCache::NplyCache() : pages_(kSize * sizeof(Entry)), table_(static_cast<Entry*>(pages_.data())) {}

std::optional<Probs> NplyCache::find(uint64_t key, const Board& board) {
    // kSize is a power of two, so the mask takes the remainder and the walk wraps around: from
    // slot kSize - 2, i = 3 reads entry 1.
    const uint64_t slot = key & (kSize - 1);
    for (int32_t i = 0; i < kCacheProbeLength; ++i) {
        const Entry& e = table_[(slot + i) & (kSize - 1)];
        // A free slot ends the walk, because store fills the first free slot and entries are only
        // emptied all at once by clear.
        if (e.key == 0) break;
        if (e.key == key && e.tag == 0 && e.board == board) {
            nply_cache_hits.fetch_add(1, std::memory_order_relaxed);
            return e.probs;
        }
    }
    nply_cache_misses.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
}

void NplyCache::store(uint64_t key, const Board& board, const Probs& probs) {
    // Clearing at three quarters full keeps the probe walks short; the store that triggers the
    // clear then lands in an empty table.
    if (count_ >= kClearAt) clear();
    const uint64_t slot = key & (kSize - 1);
    // When all eight slots hold other positions, the result is dropped rather than evicting one,
    // and count_ is unchanged.
    for (int32_t i = 0; i < kCacheProbeLength; ++i) {
        Entry& e = table_[(slot + i) & (kSize - 1)];
        if (e.key == 0) {
            e.key = key;
            e.tag = 0;
            e.board = board;
            e.probs = probs;
            ++count_;
            return;
        }
        if (e.key == key && e.tag == 0 && e.board == board) {
            e.probs = probs;
            return;
        }
    }
}

void NplyCache::clear() {
    // Every entry ever written was counted, so an empty count means an all-zero table.
    if (count_ != 0) pages_.zero();
    count_ = 0;
}

NplyCache& nply_cache() {
    thread_local NplyCache cache;
    return cache;
}

thread_local SharedPositionCache* current_shared_cache = nullptr;

SharedPositionCache::SharedPositionCache()
    : pages_(kSize * sizeof(Entry)), table_(static_cast<Entry*>(pages_.data())) {}

SharedPositionCache::Probe SharedPositionCache::probe(uint64_t key, const Board& board) {
    const uint64_t slot = key & (kSize - 1);
    for (int32_t i = 0; i < kCacheProbeLength; ++i) {
        Entry& e = table_[(slot + i) & (kSize - 1)];
        int32_t state = load_state(e.state);
        // Only one thread's compare-exchange succeeds; a loser gets the current state in state and
        // goes on to the match check below.
        if (state == kEmpty && claim_empty(e.state, state)) {
            e.key = key;
            e.tag = 0;
            e.board = board;
            return {Probe::Outcome::taken, &e, kWriting};
        }
        // Key and board are written once before the entry is published as
        // claimed, and stay until a reset, so they may be read from here on.
        if ((state == kClaimed || state == kReady) && e.key == key && e.tag == 0 && e.board == board) {
            return {Probe::Outcome::found, &e, state};
        }
    }
    return {Probe::Outcome::none, nullptr, kEmpty};
}

SharedPositionCache::Lookup SharedPositionCache::find_or_claim(uint64_t hash, const Board& board) {
    const Probe p = probe(hash | 1, board);
    if (p.outcome == Probe::Outcome::taken) {
        publish_state(p.entry->state, kClaimed);
        inserts_.fetch_add(1, std::memory_order_relaxed);
        return {Lookup::Status::claimed, Probs{}, p.entry};
    }
    if (p.outcome == Probe::Outcome::found) {
        int32_t state = p.state;
        // This waits for at most 256 yields, and an abandoned entry ends the wait at once. If the
        // entry is still claimed after that, a miss is counted and the caller computes without a
        // claim.
        for (int wait = 0; wait < 256 && state == kClaimed; ++wait) {
            std::this_thread::yield();
            state = load_state(p.entry->state);
        }
        if (state == kReady) {
            hits_.fetch_add(1, std::memory_order_relaxed);
            return {Lookup::Status::ready, p.entry->probs, nullptr};
        }
        // Still pending: the caller computes it itself.
    }
    misses_.fetch_add(1, std::memory_order_relaxed);
    return {Lookup::Status::none, Probs{}, nullptr};
}

void SharedPositionCache::complete(Entry* entry, const Probs& probs) {
    entry->probs = probs;
    publish_state(entry->state, kReady);
}

void SharedPositionCache::abandon(Entry* entry) { publish_state(entry->state, kAbandoned); }

void SharedPositionCache::insert(uint64_t hash, const Board& board, const Probs& probs) {
    const Probe p = probe(hash | 1, board);
    if (p.outcome != Probe::Outcome::taken) return;
    p.entry->probs = probs;
    publish_state(p.entry->state, kReady);
    inserts_.fetch_add(1, std::memory_order_relaxed);
}

void SharedPositionCache::reset() {
    // Every entry that left the empty state was counted as an insert.
    // The written pages go back to the system instead of some 300 MB of zeros.
    if (inserts_.load(std::memory_order_relaxed) != 0) pages_.zero();
    hits_.store(0, std::memory_order_relaxed);
    misses_.store(0, std::memory_order_relaxed);
    inserts_.store(0, std::memory_order_relaxed);
}

PositionLookup lookup_position(uint64_t key, const Board& board) {
    NplyCache& cache = nply_cache();
    if (std::optional<Probs> p = cache.find(key, board)) return {p, nullptr};
    if (SharedPositionCache* shared = current_shared_cache) {
        const SharedPositionCache::Lookup r = shared->find_or_claim(key, board);
        if (r.status == SharedPositionCache::Lookup::Status::ready) {
            // A shared hit is copied into this thread's table, so the next lookup of the same
            // position needs no atomics.
            cache.store(key, board, r.probs);
            return {r.probs, nullptr};
        }
        // A claim means this thread must compute and complete the entry; a status of none leaves
        // both fields empty, and the caller computes without a claim.
        return {std::nullopt, r.entry};
    }
    return {};
}

void store_position(uint64_t key, const Board& board, const Probs& probs,
                    SharedPositionCache::Entry* claim) {
    nply_cache().store(key, board, probs);
    if (claim != nullptr) {
        // With a claim, the entry already holds key and board, so only the probs and kReady are
        // written and insert is skipped.
        SharedPositionCache::complete(claim, probs);
    } else if (SharedPositionCache* shared = current_shared_cache) {
        shared->insert(key, board, probs);
    }
}

}  // namespace ravek
