// The 21 distinct rolls every expectation over one roll runs over: the six
// doubles (weight 1) first, then the fifteen other rolls (weight 2), smaller
// die first. The weights sum to 36.
#pragma once

#include <array>
#include <cstdint>

namespace ravek {

struct RollEntry {
    int32_t die1;
    int32_t die2;
    int32_t weight;
};

struct RollTable {
    static constexpr int32_t size = 21;
    static constexpr int32_t total_weight = 36;

    static constexpr std::array<RollEntry, size> entries = {{
        {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 4, 1}, {5, 5, 1}, {6, 6, 1},
        {1, 2, 2}, {1, 3, 2}, {1, 4, 2}, {1, 5, 2}, {1, 6, 2},
        {2, 3, 2}, {2, 4, 2}, {2, 5, 2}, {2, 6, 2},
        {3, 4, 2}, {3, 5, 2}, {3, 6, 2},
        {4, 5, 2}, {4, 6, 2},
        {5, 6, 2},
    }};

    // index[a][b]: the position in `entries` of dice (a, b), in either order;
    // row 0 and column 0 hold -1.
    static constexpr std::array<std::array<int32_t, 7>, 7> index = [] {
        std::array<std::array<int32_t, 7>, 7> t{};
        for (auto& row : t) {
            for (auto& v : row) v = -1;
        }
        for (int32_t k = 0; k < size; ++k) {
            t[entries[k].die1][entries[k].die2] = k;
            t[entries[k].die2][entries[k].die1] = k;
        }
        return t;
    }();
};

}  // namespace ravek
