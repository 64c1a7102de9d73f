/*
 * Defines the five process-wide atomic work counters of the cubeful search, together with the
 * calls that zero them and copy them into a CubefulCounters value. Each counter is exchanged or
 * loaded on its own with the default sequentially consistent ordering.
 */
#include "search/cubeful_counters.h"

namespace ravek {

namespace cubeful_counters {
std::atomic<int64_t> leaf_count{0};
std::atomic<int64_t> internal_count{0};
std::atomic<int64_t> cache_hit_count{0};
std::atomic<int64_t> move_gen_count{0};
std::atomic<int64_t> total_candidates{0};
}  // namespace cubeful_counters

void reset_cubeful_counters() {
    using namespace cubeful_counters;
    leaf_count.exchange(0);
    internal_count.exchange(0);
    cache_hit_count.exchange(0);
    move_gen_count.exchange(0);
    total_candidates.exchange(0);
}

CubefulCounters get_cubeful_counters() {
    using namespace cubeful_counters;
    CubefulCounters c;
    c.leaf_count = leaf_count.load();
    c.internal_count = internal_count.load();
    c.cache_hit_count = cache_hit_count.load();
    c.move_gen_count = move_gen_count.load();
    c.total_candidates = total_candidates.load();
    return c;
}

}  // namespace ravek
