// Process-wide work counters of the N-ply cube decisions with per-roll
// details: the cubeful search counts, below the two plies it records for the
// details, what it does there. Each is an atomic counter of its own: a
// snapshot taken while a search runs is not consistent across the five, and a
// reset racing with a search keeps whatever increments come after it.
#pragma once

#include <atomic>
#include <cstdint>

namespace ravek {

struct CubefulCounters {
    int64_t leaf_count = 0;        // positions valued, one-ply leaves and nodes searched
    int64_t internal_count = 0;    // of those, nodes searched deeper than one ply
    int64_t cache_hit_count = 0;   // nodes answered from the search's cache
    int64_t move_gen_count = 0;    // move generations for a roll
    int64_t total_candidates = 0;  // candidates those generations produced
};

namespace cubeful_counters {
extern std::atomic<int64_t> leaf_count;
extern std::atomic<int64_t> internal_count;
extern std::atomic<int64_t> cache_hit_count;
extern std::atomic<int64_t> move_gen_count;
extern std::atomic<int64_t> total_candidates;
}  // namespace cubeful_counters

// Each counter to 0 by an atomic exchange, in field order.
void reset_cubeful_counters();

// The five counters read one after another, in field order.
CubefulCounters get_cubeful_counters();

}  // namespace ravek
