// Eight single-precision lanes: the width in which the network's hidden layer is
// computed, in two sets of the same operations. `Portable` runs them lane by
// lane on any CPU; `Avx2` (x86-64) makes each one instruction with AVX2 and FMA.
// Both give identical bits: every operation rounds once, as IEEE single
// precision does, and `fma` is the only fused one.
//
// Code over the lanes is written once as a template over the set. The Avx2
// functions carry the AVX2/FMA target, so a module built for the x86-64
// baseline contains them and runs them only where `avx2_supported()` says the
// CPU has them. Code instantiated with Avx2 must end up inlined into a function
// of that target (RAVEK_AVX2_ENTRY); otherwise the compiler leaves calls to the
// lane operations in place, correct but slow.
//
// Defining RAVEK_PORTABLE_ONLY (say, -DCMAKE_CXX_FLAGS=-DRAVEK_PORTABLE_ONLY)
// leaves Avx2 out, so every pass takes the portable lanes, and with
// core/multiversion.h every function its baseline copy: the build whose
// results show that the fast paths change nothing.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(RAVEK_PORTABLE_ONLY)
#include <immintrin.h>
#define RAVEK_HAS_AVX2_LANES 1
// The instructions of the Avx2 lanes. popcnt: compress_store's lane count.
#define RAVEK_AVX2_TARGET __attribute__((target("avx2,fma,popcnt")))
// A function that runs Avx2 lane code: everything it calls is compiled into it
// for its target.
#define RAVEK_AVX2_ENTRY __attribute__((target("avx2,fma,popcnt"), flatten))
#else
#define RAVEK_HAS_AVX2_LANES 0
#endif

namespace ravek::simd {

struct Portable {
    struct Vec8 {
        float v[8];
    };
    using Vec = Vec8;

    template <class F>
    static Vec8 lanewise(F f) {
        Vec8 r;
        for (int j = 0; j < 8; ++j) r.v[j] = f(j);
        return r;
    }

    static Vec8 load(const float* p) {
        Vec8 r;
        std::memcpy(r.v, p, sizeof r.v);
        return r;
    }
    static void store(float* p, Vec8 a) { std::memcpy(p, a.v, sizeof a.v); }
    // p aligned to 32 bytes.
    static Vec8 load_aligned(const float* p) { return load(p); }
    static void store_aligned(float* p, Vec8 a) { store(p, a); }
    static Vec8 broadcast(float x) { return lanewise([&](int) { return x; }); }
    static Vec8 zero() { return broadcast(0.0f); }
    static Vec8 add(Vec8 a, Vec8 b) { return lanewise([&](int j) { return a.v[j] + b.v[j]; }); }
    static Vec8 sub(Vec8 a, Vec8 b) { return lanewise([&](int j) { return a.v[j] - b.v[j]; }); }
    static Vec8 mul(Vec8 a, Vec8 b) { return lanewise([&](int j) { return a.v[j] * b.v[j]; }); }
    static Vec8 div(Vec8 a, Vec8 b) { return lanewise([&](int j) { return a.v[j] / b.v[j]; }); }
    // a * b + c, rounded once.
    static Vec8 fma(Vec8 a, Vec8 b, Vec8 c) {
        return lanewise([&](int j) { return std::fma(a.v[j], b.v[j], c.v[j]); });
    }
    // a < b ? a : b, so a NaN in `a` gives `b`.
    static Vec8 min(Vec8 a, Vec8 b) { return lanewise([&](int j) { return a.v[j] < b.v[j] ? a.v[j] : b.v[j]; }); }
    // a > b ? a : b, so a NaN in `a` gives `b`.
    static Vec8 max(Vec8 a, Vec8 b) { return lanewise([&](int j) { return a.v[j] > b.v[j] ? a.v[j] : b.v[j]; }); }
    static Vec8 floor(Vec8 a) { return lanewise([&](int j) { return std::floor(a.v[j]); }); }
    // NaN lanes become +0; every other lane is kept.
    static Vec8 nan_to_zero(Vec8 a) {
        return lanewise([&](int j) { return a.v[j] == a.v[j] ? a.v[j] : 0.0f; });
    }
    // Bit j set when lane j is neither zero nor NaN.
    static unsigned nonzero_mask(Vec8 a) {
        unsigned m = 0;
        for (int j = 0; j < 8; ++j)
            if (a.v[j] < 0.0f || a.v[j] > 0.0f) m |= 1u << j;
        return m;
    }
    // Bit j set when lanes j differ or either is NaN.
    static unsigned unequal_mask(Vec8 a, Vec8 b) {
        unsigned m = 0;
        for (int j = 0; j < 8; ++j)
            if (!(a.v[j] == b.v[j])) m |= 1u << j;
        return m;
    }
    // Writes the lanes of `a` whose bit is set in `mask` (8 bits), in lane
    // order, to values[0..] and their numbers plus `base` to indices[0..];
    // both arrays must have room for 8 entries. Returns how many were selected.
    static int compress_store(Vec8 a, unsigned mask, int32_t base, float* values, int32_t* indices) {
        int k = 0;
        for (int j = 0; j < 8; ++j) {
            if (mask >> j & 1u) {
                values[k] = a.v[j];
                indices[k] = base + j;
                ++k;
            }
        }
        return k;
    }
    // 2^n for lanes holding integral n in [-127, 128] (n = -127 gives 0,
    // n = 128 gives infinity).
    static Vec8 pow2(Vec8 n) {
        return lanewise([&](int j) {
            const uint32_t bits = static_cast<uint32_t>(static_cast<int32_t>(n.v[j]) + 127) << 23;
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        });
    }
    // ((l0 + l4) + (l2 + l6)) + ((l1 + l5) + (l3 + l7)).
    static float reduce_add(Vec8 a) {
        float s[4];
        for (int j = 0; j < 4; ++j) s[j] = a.v[j] + a.v[j + 4];
        return (s[0] + s[2]) + (s[1] + s[3]);
    }
};

#if RAVEK_HAS_AVX2_LANES

// Lane numbers of the set bits of each 8-bit mask, in order, one byte each.
struct CompressTable {
    uint64_t lanes[256];
    constexpr CompressTable() : lanes() {
        for (unsigned m = 0; m < 256; ++m) {
            uint64_t packed = 0;
            int k = 0;
            for (unsigned j = 0; j < 8; ++j)
                if (m >> j & 1u) packed |= static_cast<uint64_t>(j) << (8 * k++);
            lanes[m] = packed;
        }
    }
};
inline constexpr CompressTable kCompressTable{};

// The same operations as Portable, with the same results.
struct Avx2 {
    struct Vec8 {
        __m256 v;
    };
    using Vec = Vec8;

    RAVEK_AVX2_TARGET static Vec8 load(const float* p) { return {_mm256_loadu_ps(p)}; }
    RAVEK_AVX2_TARGET static void store(float* p, Vec8 a) { _mm256_storeu_ps(p, a.v); }
    // Whole-register stores let a later load of the same block take its data
    // straight from the store.
    RAVEK_AVX2_TARGET static Vec8 load_aligned(const float* p) { return {_mm256_load_ps(p)}; }
    RAVEK_AVX2_TARGET static void store_aligned(float* p, Vec8 a) { _mm256_store_ps(p, a.v); }
    RAVEK_AVX2_TARGET static Vec8 broadcast(float x) { return {_mm256_set1_ps(x)}; }
    RAVEK_AVX2_TARGET static Vec8 zero() { return {_mm256_setzero_ps()}; }
    RAVEK_AVX2_TARGET static Vec8 add(Vec8 a, Vec8 b) { return {_mm256_add_ps(a.v, b.v)}; }
    RAVEK_AVX2_TARGET static Vec8 sub(Vec8 a, Vec8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
    RAVEK_AVX2_TARGET static Vec8 mul(Vec8 a, Vec8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
    RAVEK_AVX2_TARGET static Vec8 div(Vec8 a, Vec8 b) { return {_mm256_div_ps(a.v, b.v)}; }
    RAVEK_AVX2_TARGET static Vec8 fma(Vec8 a, Vec8 b, Vec8 c) { return {_mm256_fmadd_ps(a.v, b.v, c.v)}; }
    RAVEK_AVX2_TARGET static Vec8 min(Vec8 a, Vec8 b) { return {_mm256_min_ps(a.v, b.v)}; }
    RAVEK_AVX2_TARGET static Vec8 max(Vec8 a, Vec8 b) { return {_mm256_max_ps(a.v, b.v)}; }
    RAVEK_AVX2_TARGET static Vec8 floor(Vec8 a) { return {_mm256_floor_ps(a.v)}; }
    RAVEK_AVX2_TARGET static Vec8 nan_to_zero(Vec8 a) {
        return {_mm256_and_ps(a.v, _mm256_cmp_ps(a.v, a.v, _CMP_ORD_Q))};
    }
    RAVEK_AVX2_TARGET static unsigned nonzero_mask(Vec8 a) {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a.v, _mm256_setzero_ps(), _CMP_NEQ_OQ)));
    }
    RAVEK_AVX2_TARGET static unsigned unequal_mask(Vec8 a, Vec8 b) {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a.v, b.v, _CMP_NEQ_UQ)));
    }
    // Writes all eight lanes, the selected ones first.
    RAVEK_AVX2_TARGET static int compress_store(Vec8 a, unsigned mask, int32_t base, float* values,
                                                int32_t* indices) {
        const __m256i lanes =
            _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kCompressTable.lanes[mask])));
        _mm256_storeu_ps(values, _mm256_permutevar8x32_ps(a.v, lanes));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(indices), _mm256_add_epi32(lanes, _mm256_set1_epi32(base)));
        return __builtin_popcount(mask);
    }
    // Builds the exponent field: n + 2^23 + 127 holds n + 127 in its low
    // mantissa bits, and the shift moves them into the exponent while pushing
    // the rest out.
    RAVEK_AVX2_TARGET static Vec8 pow2(Vec8 n) {
        const __m256i biased = _mm256_castps_si256(_mm256_add_ps(n.v, _mm256_set1_ps(8388735.0f)));
        return {_mm256_castsi256_ps(_mm256_slli_epi32(biased, 23))};
    }
    RAVEK_AVX2_TARGET static float reduce_add(Vec8 a) {
        __m128 s = _mm_add_ps(_mm256_castps256_ps128(a.v), _mm256_extractf128_ps(a.v, 1));
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        s = _mm_add_ss(s, _mm_movehdup_ps(s));
        return _mm_cvtss_f32(s);
    }
};

// True when this CPU (and the operating system, which must save the wide
// registers) runs the Avx2 lanes.
inline bool avx2_supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("popcnt");
}

// True when this CPU and the operating system run the AVX-512 instructions of
// the wide hidden-sum kernel (foundation, vector length, doubleword and byte
// sets).
inline bool avx512_supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
}

#else

inline bool avx2_supported() { return false; }
inline bool avx512_supported() { return false; }

#endif

}  // namespace ravek::simd
