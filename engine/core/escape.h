// Escape and containment tables: for every pattern of blocked points in the
// twelve points ahead of a checker, how many of the 36 rolls get it past them.
//
// Bit k (k = 0..11) of a mask says the point k + 1 pips ahead is blocked. Both
// tables are built once per process on first use (concurrent first users wait
// for the one build) and are read-only afterwards, so any number of threads
// may read them.
#pragma once

#include <array>
#include <cstdint>

namespace ravek {

constexpr int kEscapeMasks = 4096;

struct EscapeTables {
    // Rolls (doubles once, others twice) whose total landing point is open and
    // whose single-die points are not both blocked; a double moves twice here.
    std::array<int32_t, kEscapeMasks> containment;
    // The same rolls, restricted to those whose total passes the nearest
    // blocked point; 0 for the empty mask.
    std::array<int32_t, kEscapeMasks> escape;
};

// The tables, built on the first call.
const EscapeTables& escape_tables();

// Builds both tables if no caller has yet; later calls return at once.
void init_escape_tables();

// Escapes against the blockade formed by `counts` (checker counts indexed by
// point - 1, 25 entries): bit k of the mask is point 24 - n + k + 1, set when
// it holds 2 or more checkers, for k < min(n, 12). Out-of-range counts are
// clamped to 0..15 and positions outside the array are skipped.
int count_escapes(const int32_t counts[25], int n);

}  // namespace ravek
