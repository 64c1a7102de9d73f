// The ranking of one side's placements of at most 15 checkers on six points
// (the combinatorial number system over suffix sums), shared by the database,
// its generation and its file checks.
#pragma once

#include <array>
#include <cstdint>

namespace ravek::bearoff {

constexpr int kPoints = 6;
constexpr int kMaxCheckers = 15;

// C(n, k) for n = 0..21, k = 0..6; 0 when n < k.
constexpr auto kBinomial = [] {
    std::array<std::array<uint32_t, 7>, 22> c{};
    for (int n = 0; n < 22; ++n) {
        c[n][0] = 1;
        for (int k = 1; k <= 6 && k <= n; ++k) c[n][k] = c[n - 1][k - 1] + c[n - 1][k];
    }
    return c;
}();

constexpr uint32_t kPositions = kBinomial[21][6];        // 54,264
constexpr uint32_t kGammonPositions = kBinomial[20][5];  // 15,504 placements of all 15
// Placements rank by number of checkers first, so those of all 15 come last.
constexpr uint32_t kFirstGammonPosition = kBinomial[20][6];

// Rank of counts c[0..5] (point 1 first) already known to be non-negative and
// at most 15 in all: the sum over k of C(S_k + 5 - k, 6 - k), S_k = c[k] + .. + c[5].
inline uint32_t rank(const int32_t* c) {
    uint32_t index = 0;
    int suffix = 0;
    for (int k = kPoints - 1; k >= 0; --k) {
        suffix += c[k];
        index += kBinomial[suffix + kPoints - 1 - k][kPoints - k];
    }
    return index;
}

}  // namespace ravek::bearoff
