// Caches of the cubeless Probs the N-ply search computes for a post-move board
// at a given depth: NplyCache, private to each thread, and SharedPositionCache,
// one lock-free table shared by the threads of one rollout.
//
// Keys mix in the identity of what produced the result: the answer identities
// of the evaluators of the search (built from instance ids, which are never
// reused in a process, unlike addresses, and from every setting that changes
// their answers), so a result is never served to another evaluator or after a
// setting changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/types.h"
#include "runtime/zeroed_pages.h"

namespace ravek {

constexpr int32_t kCacheProbeLength = 8;

// Key of a post-move board valued `plies` deep by the evaluators whose
// identity is `evaluators`; `full_depth_opponent` keeps apart searches that
// expand every reply. The lowest bit is always set, so 0 marks an empty entry.
uint64_t nply_position_key(const Board& board, int32_t plies, uint64_t evaluators, bool full_depth_opponent);

// Lookups of every thread's NplyCache; reset by reset_nply_cache_counters.
extern std::atomic<int64_t> nply_cache_hits;
extern std::atomic<int64_t> nply_cache_misses;

class NplyCache {
public:
    static constexpr uint64_t kSize = 262144;
    static constexpr uint64_t kClearAt = 196608;  // three quarters full: start again empty

    struct Entry {
        uint64_t key;
        uint32_t tag;  // always 0
        Board board;
        Probs probs;
    };

    NplyCache();

    // The cached Probs of (key, board), counting a hit or a miss.
    std::optional<Probs> find(uint64_t key, const Board& board);
    // Stores or refreshes (key, board); stores nothing when the key's eight
    // slots hold other positions.
    void store(uint64_t key, const Board& board, const Probs& probs);
    void clear();
    // Entries stored since the last clear.
    uint64_t count() const { return count_; }

private:
    ZeroedPages pages_;
    Entry* table_;
    uint64_t count_ = 0;
};

// The calling thread's cache, allocated on its first use and freed when the
// thread ends.
NplyCache& nply_cache();

// Counts a miss for an evaluation made with its strategy's cache switched off.
inline void count_nply_cache_miss() { nply_cache_misses.fetch_add(1, std::memory_order_relaxed); }
void reset_nply_cache_counters();

class SharedPositionCache {
public:
    static constexpr uint64_t kSize = 2097152;
    // Inserts beyond which a rollout empties the cache before it starts.
    static constexpr int64_t kResetAfterInserts = 1572863;

    enum : int32_t { kEmpty = 0, kWriting = 1, kClaimed = 2, kReady = 3, kAbandoned = 4 };

    struct Entry {
        int32_t state;  // accessed atomically only
        uint64_t key;
        int32_t tag;  // always 0
        Board board;
        Probs probs;
    };

    struct Lookup {
        enum class Status { ready, claimed, none };
        Status status;
        Probs probs;   // when ready
        Entry* entry;  // when claimed: complete() it with the result
    };

    SharedPositionCache();
    SharedPositionCache(const SharedPositionCache&) = delete;
    SharedPositionCache& operator=(const SharedPositionCache&) = delete;

    // Ready Probs of (hash, board), or a claim on a fresh entry that the caller
    // computes and completes. Waits a little for a position another thread has
    // claimed, then gives up so that an unfinished claim costs time only.
    Lookup find_or_claim(uint64_t hash, const Board& board);
    // Publishes the result of a claimed entry.
    static void complete(Entry* entry, const Probs& probs);
    // Gives up a claimed entry whose result will never come (its computation
    // threw): waiting readers stop waiting and compute the position
    // themselves; the slot stays unused until the next reset.
    static void abandon(Entry* entry);
    // Stores a result computed without a claim; nothing when the position is
    // there already or its eight slots are taken.
    void insert(uint64_t hash, const Board& board, const Probs& probs);
    // Empties every entry and the counters. No other thread may use the cache
    // meanwhile.
    void reset();

    int64_t hits() const { return hits_.load(std::memory_order_relaxed); }
    int64_t misses() const { return misses_.load(std::memory_order_relaxed); }
    int64_t inserts() const { return inserts_.load(std::memory_order_relaxed); }

private:
    // The walk over the key's eight slots that find_or_claim and insert share:
    // the first empty entry is taken for the position (key, tag and board
    // written, left in kWriting for the caller to publish), and an entry that
    // holds the position already, claimed or ready, ends the walk.
    struct Probe {
        enum class Outcome { taken, found, none };
        Outcome outcome;
        Entry* entry;   // taken or found
        int32_t state;  // the found entry's state as read
    };
    Probe probe(uint64_t key, const Board& board);

    ZeroedPages pages_;
    Entry* table_;
    std::atomic<int64_t> hits_{0};
    std::atomic<int64_t> misses_{0};
    std::atomic<int64_t> inserts_{0};
};

// A claim on a shared cache entry, held by the evaluation that computes it:
// published by complete(), handed on by release(), and abandoned when the
// evaluation leaves by an exception, so that no reader waits for a result
// that will never come.
class SharedClaim {
public:
    SharedClaim() = default;
    explicit SharedClaim(SharedPositionCache::Entry* e) : entry_(e) {}
    SharedClaim(const SharedClaim&) = delete;
    SharedClaim& operator=(const SharedClaim&) = delete;
    ~SharedClaim() {
        if (entry_ != nullptr) SharedPositionCache::abandon(entry_);
    }
    void hold(SharedPositionCache::Entry* e) { entry_ = e; }
    void complete(const Probs& p) {
        if (entry_ == nullptr) return;
        SharedPositionCache::complete(entry_, p);
        entry_ = nullptr;
    }
    SharedPositionCache::Entry* release() {
        SharedPositionCache::Entry* e = entry_;
        entry_ = nullptr;
        return e;
    }

private:
    SharedPositionCache::Entry* entry_ = nullptr;
};

// The shared cache the calling thread works for: set by a rollout worker while
// it takes trials, null otherwise.
extern thread_local SharedPositionCache* current_shared_cache;

// The cache side of one cached N-ply evaluation. lookup_position asks this
// thread's NplyCache, then the shared cache the thread works for (a shared
// hit is copied into the NplyCache). When neither has it, the caller computes
// the Probs and hands them to store_position together with the claim the
// lookup returned, which must be completed on every path that computes a
// result.
struct PositionLookup {
    std::optional<Probs> probs;
    SharedPositionCache::Entry* claim = nullptr;
};
PositionLookup lookup_position(uint64_t key, const Board& board);
void store_position(uint64_t key, const Board& board, const Probs& probs,
                    SharedPositionCache::Entry* claim);

}  // namespace ravek
