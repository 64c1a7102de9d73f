// How many candidate moves a stage of a move filter keeps, and the preset
// filters of the module.
#pragma once

#include <cstdint>

namespace ravek {

struct MoveFilter {
    int32_t max_moves = 8;     // most candidates a stage keeps
    float threshold = 0.16f;   // largest equity distance from the best candidate
};

// The presets, narrowest first.
inline constexpr MoveFilter MOVE_FILTER_TINY{5, 0.08f};
inline constexpr MoveFilter MOVE_FILTER_NARROW{8, 0.12f};
inline constexpr MoveFilter MOVE_FILTER_NORMAL{8, 0.16f};
inline constexpr MoveFilter MOVE_FILTER_LARGE{16, 0.32f};
inline constexpr MoveFilter MOVE_FILTER_HUGE{20, 0.44f};

}  // namespace ravek
