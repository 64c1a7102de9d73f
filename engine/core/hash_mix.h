// The mixing step the search caches use to fold one 64-bit value into a hash.
#pragma once

#include <cstdint>

namespace ravek {

constexpr uint64_t kGoldenRatio64 = 0x9E3779B97F4A7C15ULL;

constexpr uint64_t hash_mix(uint64_t h, uint64_t v) { return h ^ (v + kGoldenRatio64 + (h << 12) + (h >> 4)); }

}  // namespace ravek
