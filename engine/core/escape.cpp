#include "core/escape.h"

#include <algorithm>

namespace ravek {
namespace {

bool blocked(uint32_t mask, int pips) { return (mask >> (pips - 1)) & 1u; }

// Rolls over the 21 die pairs that reach past `mask`; with `past` > 0 only
// pairs whose total exceeds `past` pips count.
int32_t count_rolls(uint32_t mask, int past) {
    int32_t n = 0;
    for (int hi = 1; hi <= 6; ++hi) {
        for (int lo = 1; lo <= hi; ++lo) {
            if (hi + lo <= past) continue;
            if (hi == lo) {
                if (!blocked(mask, hi) && !blocked(mask, 2 * hi)) n += 1;
            } else if (!blocked(mask, hi + lo) && !(blocked(mask, hi) && blocked(mask, lo))) {
                n += 2;
            }
        }
    }
    return n;
}

EscapeTables build_tables() {
    EscapeTables t{};
    for (uint32_t m = 0; m < kEscapeMasks; ++m) t.containment[m] = count_rolls(m, 0);
    t.escape[0] = 0;
    for (uint32_t m = 1; m < kEscapeMasks; ++m) {
        const int nearest = __builtin_ctz(m) + 1;
        t.escape[m] = count_rolls(m, nearest);
    }
    return t;
}

}  // namespace

const EscapeTables& escape_tables() {
    // A function-local static is built exactly once; concurrent first callers
    // block until it is complete.
    static const EscapeTables tables = build_tables();
    return tables;
}

void init_escape_tables() { (void)escape_tables(); }

int count_escapes(const int32_t counts[25], int n) {
    uint32_t mask = 0;
    const int span = std::min(n, 12);
    for (int k = 0; k < span; ++k) {
        const int i = 24 - n + k;
        if (i < 0 || i > 24) continue;
        if (std::clamp(counts[i], 0, 15) >= 2) mask |= 1u << k;
    }
    return escape_tables().escape[mask];
}

}  // namespace ravek
