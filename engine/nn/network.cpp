#include "nn/network.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

#include "core/file_io.h"
#include "nn/network_kernels.h"
#include "nn/sigmoid.h"
#include "nn/simd.h"

namespace ravek {
namespace {

constexpr int kOutputs = 5;
constexpr int kLocalHidden = 512;  // working buffers up to this size live on the stack
constexpr int kListSize = 256;     // input entries gathered before they are added

int checked_n_hidden(int n_hidden, int n_inputs) {
    if (n_hidden < 1) throw std::invalid_argument("n_hidden must be at least 1");
    if (n_inputs < 1) throw std::invalid_argument("n_inputs must be at least 1");
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    const int64_t weights = static_cast<int64_t>(n_hidden) * (static_cast<int64_t>(n_inputs) + 1);
    if (weights > kMax || kOutputs * (static_cast<int64_t>(n_hidden) + 1) > kMax)
        throw std::invalid_argument("network too large: n_hidden * (n_inputs + 1) must not exceed 2147483647");
    return n_hidden;
}

// Standard normal deviates by the polar method in single precision. The spare
// deviate of each pair is handed out by the next call.
class PolarNormal {
public:
    explicit PolarNormal(uint32_t seed) : mt_(seed) {}

    float next() {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        float u1, u2, s;
        do {
            const uint32_t x1 = mt_();
            const uint32_t x2 = mt_();
            u1 = static_cast<float>(x1 >> 8) * 0x1p-23f - 1.0f;
            u2 = static_cast<float>(x2 >> 8) * 0x1p-23f - 1.0f;
            s = std::fma(u2, u2, u1 * u1);
        } while (s >= 1.0f || u1 == 0.0f || u2 == 0.0f);
        float f;
        if (s > 0.0001f) {
            f = std::sqrt(-2.0f * std::log(s) / s);
        } else {
            // Scale tiny pairs up first so that s keeps its precision.
            const int e = std::ilogb(std::max(std::fabs(u1), std::fabs(u2)));
            u1 = std::ldexp(u1, -e);
            u2 = std::ldexp(u2, -e);
            s = std::fma(u2, u2, u1 * u1);
            f = std::sqrt(-2.0f * std::fma(static_cast<float>(e), 1.3862944f, std::log(s)) / s);
        }
        spare_ = f * u2;
        has_spare_ = true;
        return f * u1;
    }

private:
    std::mt19937 mt_;
    bool has_spare_ = false;
    float spare_ = 0.0f;
};

// A working buffer of n floats aligned to 32 bytes: `local` (kLocalHidden
// floats on the caller's stack) when n fits, otherwise this thread's heap
// buffer for `slot`, kept for later calls.
enum BufferSlot { kSumsSlot, kErrorsSlot, kSlotCount };

float* working_buffer(int n, float* local, BufferSlot slot) {
    if (n <= kLocalHidden) return local;
    thread_local std::vector<float> heap[kSlotCount];
    const size_t size = static_cast<size_t>(n) + 8;
    if (heap[slot].size() < size) heap[slot].resize(size);
    const auto address = reinterpret_cast<uintptr_t>(heap[slot].data());
    return reinterpret_cast<float*>((address + 31) & ~static_cast<uintptr_t>(31));
}

// sum over i < n of a[i] * b[i], no operation fused: lane j of eight
// accumulates the products of i = j mod 8 over the complete blocks, the lanes
// are added in a fixed tree, then the remaining products one by one.
template <class S>
float dot(const float* a, const float* b, int n) {
    typename S::Vec8 acc = S::zero();
    int i = 0;
    for (; i + 8 <= n; i += 8) acc = S::add(acc, S::mul(S::load(a + i), S::load(b + i)));
    float s = S::reduce_add(acc);
    for (; i < n; ++i) s = s + a[i] * b[i];
    return s;
}

// The exact logistic of N blocks of hidden sums (aligned), added into the
// output accumulators: acc[k] += a * w[k * row + block] per block in order.
template <class S, int N>
void logistic_into_outputs(const float* sums, const float* w, size_t row, typename S::Vec8* acc) {
    typename S::Vec8 a[N];
    for (int j = 0; j < N; ++j) a[j] = S::load_aligned(sums + 8 * j);
    exact_logistic<S, N>(a);
    for (int j = 0; j < N; ++j)
        for (int k = 0; k < kOutputs; ++k) acc[k] = S::add(acc[k], S::mul(a[j], S::load(w + k * row + 8 * j)));
}

// Inputs taking part in a pass: index and value (or change of value), in
// increasing index order. Up to kListSize entries, plus room for the eight
// that compress_store may write past the last one.
struct InputList {
    alignas(32) float values[kListSize + 8];
    alignas(32) int32_t indices[kListSize + 8];
    int count = 0;
};

// out[h] = init[h] + value * weights[index * stride + h] for every entry in
// order, one fused multiply-add each, over `Blocks` blocks of eight hidden
// units; the partial sums stay in registers over the whole list. out aligned.
template <class S, int Blocks>
void add_entries_blocks(float* out, const float* init, const float* weights, int stride, const InputList& list) {
    using Vec8 = typename S::Vec8;
    Vec8 acc[Blocks];
    for (int b = 0; b < Blocks; ++b) acc[b] = S::load(init + 8 * b);
    int e = 0;
    // Four entries at a time, still in list order for every sum.
    for (; e + 4 <= list.count; e += 4) {
        Vec8 v[4];
        const float* row[4];
        for (int u = 0; u < 4; ++u) {
            v[u] = S::broadcast(list.values[e + u]);
            row[u] = weights + static_cast<size_t>(list.indices[e + u]) * stride;
        }
        for (int b = 0; b < Blocks; ++b)
            for (int u = 0; u < 4; ++u) acc[b] = S::fma(v[u], S::load(row[u] + 8 * b), acc[b]);
    }
    // The last one to three.
    for (int u = 0; u < list.count - e; ++u) {
        const Vec8 v = S::broadcast(list.values[e + u]);
        const float* row = weights + static_cast<size_t>(list.indices[e + u]) * stride;
        for (int b = 0; b < Blocks; ++b) acc[b] = S::fma(v, S::load(row + 8 * b), acc[b]);
    }
    for (int b = 0; b < Blocks; ++b) S::store_aligned(out + 8 * b, acc[b]);
}

// out = init plus the list's entries, for every hidden unit (out may be init).
template <class S>
void add_entries(float* out, const float* init, const float* weights, int n_hidden, const InputList& list) {
    // Complete blocks in runs of at most eight blocks, the runs as even as
    // possible (120 units: 64 + 56).
    const int blocks = n_hidden / 8;
    const int runs = (blocks + 7) / 8;
    int b = 0;
    for (int r = 0; r < runs; ++r) {
        const int size = (blocks - b) / (runs - r);
        float* o = out + 8 * b;
        const float* s = init + 8 * b;
        const float* w = weights + 8 * b;
        switch (size) {
            case 1: add_entries_blocks<S, 1>(o, s, w, n_hidden, list); break;
            case 2: add_entries_blocks<S, 2>(o, s, w, n_hidden, list); break;
            case 3: add_entries_blocks<S, 3>(o, s, w, n_hidden, list); break;
            case 4: add_entries_blocks<S, 4>(o, s, w, n_hidden, list); break;
            case 5: add_entries_blocks<S, 5>(o, s, w, n_hidden, list); break;
            case 6: add_entries_blocks<S, 6>(o, s, w, n_hidden, list); break;
            case 7: add_entries_blocks<S, 7>(o, s, w, n_hidden, list); break;
            default: add_entries_blocks<S, 8>(o, s, w, n_hidden, list); break;
        }
        b += size;
    }
    for (int h = 8 * blocks; h < n_hidden; ++h) {
        float s = init[h];
        for (int e = 0; e < list.count; ++e)
            s = std::fma(list.values[e], weights[static_cast<size_t>(list.indices[e]) * n_hidden + h], s);
        out[h] = s;
    }
}

// out = init plus value_i * (row i of the input-major weights) for every input
// i, in increasing order, whose value is neither zero nor NaN. `Values` gives
// the values eight at a time (block, where a block that surely holds none may
// be skipped: skip) or one at a time (at). The entries are gathered into a
// list first; a full list is added and started afresh, which keeps the order,
// so any number of inputs may take part. out aligned.
template <class S, class Values>
void add_inputs(float* out, const float* init, const float* weights, int n_hidden, int n_inputs,
                const Values& values) {
    InputList list;
    const float* from = init;
    auto flush = [&] {
        add_entries<S>(out, from, weights, n_hidden, list);
        from = out;
        list.count = 0;
    };
    int i = 0;
    for (; i + 8 <= n_inputs; i += 8) {
        if (values.skip(i)) continue;
        const typename S::Vec8 v = values.block(i);
        if (list.count > kListSize - 8) flush();
        list.count += S::compress_store(v, S::nonzero_mask(v), i, list.values + list.count, list.indices + list.count);
    }
    for (; i < n_inputs; ++i) {
        const float v = values.at(i);
        if (!(v < 0.0f || v > 0.0f)) continue;
        if (list.count == kListSize) flush();
        list.values[list.count] = v;
        list.indices[list.count] = i;
        ++list.count;
    }
    add_entries<S>(out, from, weights, n_hidden, list);
}

// The inputs themselves; NaN counts as zero.
template <class S>
struct PlainInputs {
    const float* x;
    bool skip(int) const { return false; }
    typename S::Vec8 block(int i) const { return S::load(x + i); }
    float at(int i) const { return x[i]; }
};

// New minus saved inputs, each with NaN read as zero. Blocks equal to the
// saved ones are skipped without computing their changes.
template <class S>
struct InputChanges {
    const float* x;
    const float* saved;
    bool skip(int i) const { return S::unequal_mask(S::load(x + i), S::load(saved + i)) == 0; }
    typename S::Vec8 block(int i) const {
        return S::sub(S::nan_to_zero(S::load(x + i)), S::nan_to_zero(S::load(saved + i)));
    }
    float at(int i) const {
        const float a = x[i] == x[i] ? x[i] : 0.0f;
        const float b = saved[i] == saved[i] ? saved[i] : 0.0f;
        return a - b;
    }
};

template <class S>
void hidden_sums(float* out, const float* init, const float* weights, int n_hidden, int n_inputs,
                 const float* inputs, const float* saved) {
    if (saved != nullptr)
        add_inputs<S>(out, init, weights, n_hidden, n_inputs, InputChanges<S>{inputs, saved});
    else
        add_inputs<S>(out, init, weights, n_hidden, n_inputs, PlainInputs<S>{inputs});
}

// The output layer's end, from the sums `acc` of the complete blocks of eight
// hidden units: each output adds its lanes, then the units past the last
// complete block (their logistic from the table), then its bias, and takes
// the logistic.
template <class S>
Probs finish_outputs(const typename S::Vec8* acc, const float* sums, const float* w, int nh) {
    const int full = nh / 8 * 8;
    const size_t row = static_cast<size_t>(nh) + 1;
    float tail[8];
    for (int h = full; h < nh; ++h) tail[h - full] = fast_sigmoid(sums[h]);

    Probs out;
    for (int k = 0; k < kOutputs; ++k) {
        const float* wk = w + k * row;
        float s = S::reduce_add(acc[k]);
        for (int h = full; h < nh; ++h) s = s + tail[h - full] * wk[h];
        out[k] = fast_sigmoid(wk[nh] + s);
    }
    return out;
}

template <class S>
Probs outputs(const float* sums, const float* w, int nh) {
    const int full = nh / 8 * 8;
    const size_t row = static_cast<size_t>(nh) + 1;

    // Each output accumulates a[h] * w[h] over the complete blocks in order,
    // as dot() does. The activations of four blocks at a time go straight
    // from the logistic into the output sums, so the divider's latency
    // overlaps the output layer's multiplies and adds.
    typename S::Vec8 acc[kOutputs];
    for (int k = 0; k < kOutputs; ++k) acc[k] = S::zero();
    int h = 0;
    for (; h + 32 <= full; h += 32) logistic_into_outputs<S, 4>(sums + h, w + h, row, acc);
    switch ((full - h) / 8) {
        case 3: logistic_into_outputs<S, 3>(sums + h, w + h, row, acc); break;
        case 2: logistic_into_outputs<S, 2>(sums + h, w + h, row, acc); break;
        case 1: logistic_into_outputs<S, 1>(sums + h, w + h, row, acc); break;
        default: break;
    }
    return finish_outputs<S>(acc, sums, w, nh);
}

template <class S>
void train_forward(const float* hidden_weights, const float* output_weights, int nh, int ni, const float* inputs,
                   float* hidden, float* hidden_deriv, Probs& outputs, Probs& output_deriv) {
    for (int h = 0; h < nh; ++h) {
        const float* row = hidden_weights + static_cast<size_t>(h) * (ni + 1);
        hidden[h] = fast_sigmoid(row[ni] + dot<S>(inputs, row, ni));
    }
    hidden[nh] = 1.0f;
    for (int k = 0; k < kOutputs; ++k) {
        const float* row = output_weights + static_cast<size_t>(k) * (nh + 1);
        outputs[k] = fast_sigmoid(row[nh] + dot<S>(hidden, row, nh));
    }
    for (int k = 0; k < kOutputs; ++k) {
        const float o = outputs[k];
        output_deriv[k] = std::fma(-o, o, o);
    }
    for (int h = 0; h < nh; ++h) {
        const float a = hidden[h];
        hidden_deriv[h] = std::fma(-a, a, a);
    }
}

// Lane-free: its loops are left to the compiler, which vectorises them as wide
// as the kernel's target allows without changing a result.
void train_update(float* hidden_weights, float* output_weights, int nh, int ni, const float* inputs,
                  const float* hidden, const float* hidden_deriv, const Probs& outputs, const Probs& output_deriv,
                  const Probs& target, float alpha, float* e) {
    const size_t out_row = static_cast<size_t>(nh) + 1, hidden_row = static_cast<size_t>(ni) + 1;

    float d[kOutputs];
    for (int k = 0; k < kOutputs; ++k) d[k] = (target[k] - outputs[k]) * output_deriv[k];

    // Hidden errors from the output weights before they change.
    for (int h = 0; h < nh; ++h) {
        float s = d[0] * output_weights[h];
        for (int k = 1; k < kOutputs; ++k) s = s + d[k] * output_weights[k * out_row + h];
        e[h] = s;
    }

    for (int k = 0; k < kOutputs; ++k) {
        const float step = alpha * d[k];
        float* w = output_weights + k * out_row;
        for (int j = 0; j <= nh; ++j) w[j] = w[j] + step * hidden[j];
    }

    for (int h = 0; h < nh; ++h) {
        const float g = hidden_deriv[h] * (alpha * e[h]);
        if (g == 0.0f || std::isnan(g)) continue;
        float* w = hidden_weights + h * hidden_row;
        for (int i = 0; i < ni; ++i) w[i] = w[i] + g * inputs[i];
        w[ni] = w[ni] + g;
    }
}

const NetworkKernels kPortableKernels = {hidden_sums<simd::Portable>, outputs<simd::Portable>,
                                         train_forward<simd::Portable>, train_update};

#if RAVEK_HAS_AVX2_LANES
// Entry points of the AVX2 kernels: each is compiled whole for that target.
RAVEK_AVX2_ENTRY void hidden_sums_avx2(float* out, const float* init, const float* weights, int n_hidden,
                                       int n_inputs, const float* inputs, const float* saved) {
    hidden_sums<simd::Avx2>(out, init, weights, n_hidden, n_inputs, inputs, saved);
}

RAVEK_AVX2_ENTRY Probs outputs_avx2(const float* sums, const float* output_weights, int n_hidden) {
    return outputs<simd::Avx2>(sums, output_weights, n_hidden);
}

RAVEK_AVX2_ENTRY void train_forward_avx2(const float* hidden_weights, const float* output_weights, int nh, int ni,
                                         const float* inputs, float* hidden, float* hidden_deriv, Probs& outputs,
                                         Probs& output_deriv) {
    train_forward<simd::Avx2>(hidden_weights, output_weights, nh, ni, inputs, hidden, hidden_deriv, outputs,
                              output_deriv);
}

RAVEK_AVX2_ENTRY void train_update_avx2(float* hidden_weights, float* output_weights, int nh, int ni,
                                        const float* inputs, const float* hidden, const float* hidden_deriv,
                                        const Probs& outputs, const Probs& output_deriv, const Probs& target,
                                        float alpha, float* errors) {
    train_update(hidden_weights, output_weights, nh, ni, inputs, hidden, hidden_deriv, outputs, output_deriv, target,
                 alpha, errors);
}

const NetworkKernels kAvx2Kernels = {hidden_sums_avx2, outputs_avx2, train_forward_avx2, train_update_avx2};

// The hidden sums in sixteen lanes with AVX-512: the same fused multiply-adds
// in the same order for every hidden unit, so the same bits as the lanes of
// eight, with half the instructions and all of a 128-unit layer in one run of
// registers. The other kernels stay those of eight lanes.
#define RAVEK_AVX512_TARGET __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,avx2,fma,popcnt")))

// Inputs taking part in a pass, as InputList, with room for the sixteen that
// one gathering step may write past the last entry.
struct WideInputList {
    alignas(64) float values[kListSize + 16];
    alignas(64) int32_t indices[kListSize + 16];
    int count = 0;
};

// Lanes 0..n-1 (n <= 16).
RAVEK_AVX512_TARGET inline __mmask16 first_lanes(int n) {
    return n >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << n) - 1);
}

// out = init plus the list's entries over `Blocks` blocks of sixteen hidden
// units, the last of them holding `last_lanes` units; the partial sums stay
// in registers over the whole list. Four entries at a time, in list order
// for every sum.
template <int Blocks>
RAVEK_AVX512_TARGET inline void add_wide_blocks(float* out, const float* init, const float* weights, int stride,
                                                int last_lanes, const WideInputList& list) {
    const __mmask16 last = first_lanes(last_lanes);
    auto load = [&](const float* p, int b) RAVEK_AVX512_TARGET {
        return b == Blocks - 1 ? _mm512_maskz_loadu_ps(last, p + 16 * b) : _mm512_loadu_ps(p + 16 * b);
    };
    __m512 acc[Blocks];
    for (int b = 0; b < Blocks; ++b) acc[b] = load(init, b);
    int e = 0;
    for (; e + 4 <= list.count; e += 4) {
        __m512 v[4];
        const float* row[4];
        for (int u = 0; u < 4; ++u) {
            v[u] = _mm512_set1_ps(list.values[e + u]);
            row[u] = weights + static_cast<size_t>(list.indices[e + u]) * stride;
        }
        for (int b = 0; b < Blocks; ++b)
            for (int u = 0; u < 4; ++u) acc[b] = _mm512_fmadd_ps(v[u], load(row[u], b), acc[b]);
    }
    for (; e < list.count; ++e) {
        const __m512 v = _mm512_set1_ps(list.values[e]);
        const float* row = weights + static_cast<size_t>(list.indices[e]) * stride;
        for (int b = 0; b < Blocks; ++b) acc[b] = _mm512_fmadd_ps(v, load(row, b), acc[b]);
    }
    for (int b = 0; b < Blocks - 1; ++b) _mm512_storeu_ps(out + 16 * b, acc[b]);
    _mm512_mask_storeu_ps(out + 16 * (Blocks - 1), last, acc[Blocks - 1]);
}

// out = init plus the list's entries for every hidden unit (out may be init):
// runs of at most eight blocks of sixteen, as even as possible.
RAVEK_AVX512_TARGET inline void add_wide_entries(float* out, const float* init, const float* weights, int n_hidden,
                                                 const WideInputList& list) {
    const int blocks = (n_hidden + 15) / 16;
    const int runs = (blocks + 7) / 8;
    int b = 0;
    for (int r = 0; r < runs; ++r) {
        const int size = (blocks - b) / (runs - r);
        const int last_lanes = std::min(16, n_hidden - 16 * (b + size - 1));
        float* o = out + 16 * b;
        const float* s = init + 16 * b;
        const float* w = weights + 16 * b;
        switch (size) {
            case 1: add_wide_blocks<1>(o, s, w, n_hidden, last_lanes, list); break;
            case 2: add_wide_blocks<2>(o, s, w, n_hidden, last_lanes, list); break;
            case 3: add_wide_blocks<3>(o, s, w, n_hidden, last_lanes, list); break;
            case 4: add_wide_blocks<4>(o, s, w, n_hidden, last_lanes, list); break;
            case 5: add_wide_blocks<5>(o, s, w, n_hidden, last_lanes, list); break;
            case 6: add_wide_blocks<6>(o, s, w, n_hidden, last_lanes, list); break;
            case 7: add_wide_blocks<7>(o, s, w, n_hidden, last_lanes, list); break;
            default: add_wide_blocks<8>(o, s, w, n_hidden, last_lanes, list); break;
        }
        b += size;
    }
}

// As hidden_sums: the entries are gathered sixteen inputs at a time (the last
// group masked), skipping groups equal to their saved values, and added in
// increasing input order with the list refilled whenever it is full.
__attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,avx2,fma,popcnt"), flatten)) void hidden_sums_avx512(
    float* out, const float* init, const float* weights, int n_hidden, int n_inputs, const float* inputs,
    const float* saved) {
    WideInputList list;
    const float* from = init;
    const __m512 zero = _mm512_setzero_ps();
    const __m512i lane_numbers = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int i = 0; i < n_inputs; i += 16) {
        const __mmask16 in_range = first_lanes(n_inputs - i);
        __m512 x = _mm512_maskz_loadu_ps(in_range, inputs + i);
        if (saved != nullptr) {
            const __m512 s = _mm512_maskz_loadu_ps(in_range, saved + i);
            if (_mm512_mask_cmp_ps_mask(in_range, x, s, _CMP_NEQ_UQ) == 0) continue;
            // Each read with NaN as zero, then the change.
            x = _mm512_sub_ps(_mm512_maskz_mov_ps(_mm512_cmp_ps_mask(x, x, _CMP_ORD_Q), x),
                              _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(s, s, _CMP_ORD_Q), s));
        }
        // Neither zero nor NaN.
        const __mmask16 taking = _mm512_mask_cmp_ps_mask(in_range, x, zero, _CMP_NEQ_OQ);
        if (taking == 0) continue;
        if (list.count > kListSize - 16) {
            add_wide_entries(out, from, weights, n_hidden, list);
            from = out;
            list.count = 0;
        }
        _mm512_storeu_ps(list.values + list.count, _mm512_maskz_compress_ps(taking, x));
        _mm512_storeu_si512(list.indices + list.count,
                            _mm512_maskz_compress_epi32(taking, _mm512_add_epi32(lane_numbers, _mm512_set1_epi32(i))));
        list.count += __builtin_popcount(taking);
    }
    add_wide_entries(out, from, weights, n_hidden, list);
}

// The logistic's operations in sixteen lanes: each is the instruction of the
// eight-lane set over twice the lanes, so every lane gets the same bits.
// (min, max, floor and the shift are written as their masked forms with every
// lane selected: the plain forms leave the compiler warning of the unused
// lanes it starts from.)
constexpr __mmask16 kAllLanes = 0xffff;

struct Wide16 {
    struct Vec {
        __m512 v;
    };
    RAVEK_AVX512_TARGET static Vec broadcast(float x) { return {_mm512_set1_ps(x)}; }
    RAVEK_AVX512_TARGET static Vec add(Vec a, Vec b) { return {_mm512_add_ps(a.v, b.v)}; }
    RAVEK_AVX512_TARGET static Vec sub(Vec a, Vec b) { return {_mm512_sub_ps(a.v, b.v)}; }
    RAVEK_AVX512_TARGET static Vec mul(Vec a, Vec b) { return {_mm512_mul_ps(a.v, b.v)}; }
    RAVEK_AVX512_TARGET static Vec div(Vec a, Vec b) { return {_mm512_div_ps(a.v, b.v)}; }
    RAVEK_AVX512_TARGET static Vec min(Vec a, Vec b) { return {_mm512_mask_min_ps(a.v, kAllLanes, a.v, b.v)}; }
    RAVEK_AVX512_TARGET static Vec max(Vec a, Vec b) { return {_mm512_mask_max_ps(a.v, kAllLanes, a.v, b.v)}; }
    RAVEK_AVX512_TARGET static Vec floor(Vec a) {
        return {_mm512_mask_roundscale_ps(a.v, kAllLanes, a.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)};
    }
    // As Avx2::pow2.
    RAVEK_AVX512_TARGET static Vec pow2(Vec n) {
        const __m512i biased = _mm512_castps_si512(_mm512_add_ps(n.v, _mm512_set1_ps(8388735.0f)));
        return {_mm512_castsi512_ps(_mm512_mask_slli_epi32(biased, kAllLanes, biased, 23))};
    }
};

// logistic_into_outputs for `Blocks` (1 to 8) blocks of eight hidden units:
// the logistic in sixteen lanes (an odd last block padded with zeros), the
// output sums in the eight lanes of outputs<Avx2>, block by block in order.
template <int Blocks>
RAVEK_AVX512_TARGET inline void logistic_into_outputs_wide(const float* sums, const float* w, size_t row,
                                                           simd::Avx2::Vec8* acc) {
    constexpr int kVectors = (Blocks + 1) / 2;
    Wide16::Vec a[kVectors];
    for (int j = 0; j < kVectors; ++j) {
        a[j].v = 2 * j + 1 < Blocks ? _mm512_loadu_ps(sums + 16 * j) : _mm512_maskz_loadu_ps(0x00ff, sums + 16 * j);
    }
    exact_logistic<Wide16, kVectors>(a);
    alignas(64) float activations[16 * kVectors];
    for (int j = 0; j < kVectors; ++j) _mm512_store_ps(activations + 16 * j, a[j].v);
    for (int b = 0; b < Blocks; ++b) {
        const __m256 block = _mm256_load_ps(activations + 8 * b);
        for (int k = 0; k < kOutputs; ++k) {
            acc[k].v = _mm256_add_ps(acc[k].v, _mm256_mul_ps(block, _mm256_loadu_ps(w + k * row + 8 * b)));
        }
    }
}

// outputs<Avx2> with the logistic of the complete blocks in sixteen lanes,
// sixty-four hidden units at a time: the same bits.
RAVEK_AVX512_TARGET __attribute__((flatten)) Probs outputs_avx512(const float* sums, const float* w, int nh) {
    const int full = nh / 8 * 8;
    const size_t row = static_cast<size_t>(nh) + 1;
    simd::Avx2::Vec8 acc[kOutputs];
    for (int k = 0; k < kOutputs; ++k) acc[k] = simd::Avx2::zero();
    int h = 0;
    for (; h + 64 <= full; h += 64) logistic_into_outputs_wide<8>(sums + h, w + h, row, acc);
    switch ((full - h) / 8) {
        case 7: logistic_into_outputs_wide<7>(sums + h, w + h, row, acc); break;
        case 6: logistic_into_outputs_wide<6>(sums + h, w + h, row, acc); break;
        case 5: logistic_into_outputs_wide<5>(sums + h, w + h, row, acc); break;
        case 4: logistic_into_outputs_wide<4>(sums + h, w + h, row, acc); break;
        case 3: logistic_into_outputs_wide<3>(sums + h, w + h, row, acc); break;
        case 2: logistic_into_outputs_wide<2>(sums + h, w + h, row, acc); break;
        case 1: logistic_into_outputs_wide<1>(sums + h, w + h, row, acc); break;
        default: break;
    }
    return finish_outputs<simd::Avx2>(acc, sums, w, nh);
}

const NetworkKernels kAvx512Kernels = {hidden_sums_avx512, outputs_avx512, train_forward_avx2, train_update_avx2};
#endif

bool all_finite(const Probs& p) {
    for (float v : p)
        if (!std::isfinite(v)) return false;
    return true;
}

void put_le32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t get_le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

unsigned char* put_floats(unsigned char* p, const std::vector<float>& values) {
    for (float f : values) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        put_le32(p, bits);
        p += 4;
    }
    return p;
}

bool read_floats(FileReader& file, std::vector<float>& values) {
    std::vector<unsigned char> bytes(values.size() * 4);
    if (!file.read_exact(bytes.data(), bytes.size())) return false;
    for (size_t i = 0; i < values.size(); ++i) {
        const uint32_t bits = get_le32(bytes.data() + 4 * i);
        std::memcpy(&values[i], &bits, sizeof bits);
    }
    return true;
}

}  // namespace

const NetworkKernels& portable_network_kernels() { return kPortableKernels; }

const NetworkKernels* avx2_network_kernels() {
#if RAVEK_HAS_AVX2_LANES
    static const bool supported = simd::avx2_supported();
    return supported ? &kAvx2Kernels : nullptr;
#else
    return nullptr;
#endif
}

const NetworkKernels* avx512_network_kernels() {
#if RAVEK_HAS_AVX2_LANES
    static const bool supported = simd::avx2_supported() && simd::avx512_supported();
    return supported ? &kAvx512Kernels : nullptr;
#else
    return nullptr;
#endif
}

const NetworkKernels& network_kernels() {
    static const NetworkKernels& chosen = avx512_network_kernels()  ? *avx512_network_kernels()
                                          : avx2_network_kernels() ? *avx2_network_kernels()
                                                                   : kPortableKernels;
    return chosen;
}

namespace {

std::string shown(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

}  // namespace

float checked_eps(float eps) {
    if (!std::isfinite(eps)) throw std::invalid_argument("eps must be a finite number, got " + shown(eps));
    return eps;
}

NeuralNetwork::NeuralNetwork(int n_hidden, int n_inputs, float eps, uint32_t seed)
    : n_hidden_((checked_eps(eps), checked_n_hidden(n_hidden, n_inputs))),
      n_inputs_(n_inputs),
      hidden_weights_(static_cast<size_t>(n_hidden) * (static_cast<size_t>(n_inputs) + 1)),
      output_weights_(kOutputs * (static_cast<size_t>(n_hidden) + 1)),
      train_inputs_(static_cast<size_t>(n_inputs)),
      train_hidden_(static_cast<size_t>(n_hidden) + 1),
      train_hidden_deriv_(static_cast<size_t>(n_hidden)) {
    PolarNormal normal(seed);
    for (float& w : hidden_weights_) w = eps * normal.next();
    for (float& w : output_weights_) w = eps * normal.next();
    const auto finite = [](float w) { return std::isfinite(w); };
    if (!std::all_of(hidden_weights_.begin(), hidden_weights_.end(), finite) ||
        !std::all_of(output_weights_.begin(), output_weights_.end(), finite))
        throw std::invalid_argument("eps " + shown(eps) + " is too large: the initial weights overflow");
    new_weights_stamp();
}

void NeuralNetwork::new_weights_stamp() {
    static std::atomic<uint64_t> next{1};
    weights_stamp_.store(next.fetch_add(1, std::memory_order_relaxed), std::memory_order_relaxed);
}

void NeuralNetwork::set_weights(std::vector<float> hidden, std::vector<float> output) {
    if (hidden.size() != hidden_weights_.size() || output.size() != output_weights_.size())
        throw std::invalid_argument("weight arrays do not match the network's sizes");
    hidden_weights_ = std::move(hidden);
    output_weights_ = std::move(output);
    new_weights_stamp();
    build_transposed();
    cache_ready_.store(true, std::memory_order_release);
}

void NeuralNetwork::ensure_transposed() const {
    if (cache_ready_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(cache_mutex_);
    if (cache_ready_.load(std::memory_order_relaxed)) return;
    build_transposed();
    cache_ready_.store(true, std::memory_order_release);
}

void NeuralNetwork::build_transposed() const {
    const size_t nh = static_cast<size_t>(n_hidden_), ni = static_cast<size_t>(n_inputs_);
    transposed_weights_.resize(ni * nh);
    hidden_bias_.resize(nh);
    for (size_t h = 0; h < nh; ++h) {
        const float* row = hidden_weights_.data() + h * (ni + 1);
        for (size_t i = 0; i < ni; ++i) transposed_weights_[i * nh + h] = row[i];
        hidden_bias_[h] = row[ni];
    }
}

// Hidden logistic and output layer from the hidden sums (aligned).
Probs NeuralNetwork::finish(const float* sums) const {
    return network_kernels().outputs(sums, output_weights_.data(), n_hidden_);
}

Probs NeuralNetwork::forward(const float* inputs) const {
    ensure_transposed();
    alignas(32) float local[kLocalHidden];
    float* sums = working_buffer(n_hidden_, local, kSumsSlot);
    network_kernels().hidden_sums(sums, hidden_bias_.data(), transposed_weights_.data(), n_hidden_, n_inputs_,
                                  inputs, nullptr);
    return finish(sums);
}

void NeuralNetwork::forward_batch(const float* inputs, Probs* out, int n) const {
    if (n <= 0) return;
    ensure_transposed();
    alignas(32) float local[kLocalHidden];
    float* sums = working_buffer(n_hidden_, local, kSumsSlot);
    for (int r = 0; r < n; ++r) {
        network_kernels().hidden_sums(sums, hidden_bias_.data(), transposed_weights_.data(), n_hidden_, n_inputs_,
                                      inputs + static_cast<size_t>(r) * n_inputs_, nullptr);
        out[r] = finish(sums);
    }
}

Probs NeuralNetwork::forward_save(const float* inputs, float* saved_sums, float* saved_inputs) const {
    ensure_transposed();
    if (saved_inputs != inputs) std::copy(inputs, inputs + n_inputs_, saved_inputs);
    alignas(32) float local[kLocalHidden];
    float* sums = working_buffer(n_hidden_, local, kSumsSlot);
    network_kernels().hidden_sums(sums, hidden_bias_.data(), transposed_weights_.data(), n_hidden_, n_inputs_,
                                  inputs, nullptr);
    std::copy(sums, sums + n_hidden_, saved_sums);
    return finish(sums);
}

Probs NeuralNetwork::forward_incremental(const float* inputs, const float* saved_sums,
                                         const float* saved_inputs) const {
    ensure_transposed();
    alignas(32) float local[kLocalHidden];
    float* sums = working_buffer(n_hidden_, local, kSumsSlot);
    network_kernels().hidden_sums(sums, saved_sums, transposed_weights_.data(), n_hidden_, n_inputs_, inputs,
                                  saved_inputs);
    return finish(sums);
}

Probs NeuralNetwork::forward_train(const float* inputs) {
    std::copy(inputs, inputs + n_inputs_, train_inputs_.begin());
    network_kernels().train_forward(hidden_weights_.data(), output_weights_.data(), n_hidden_, n_inputs_,
                                    train_inputs_.data(), train_hidden_.data(), train_hidden_deriv_.data(),
                                    train_outputs_, train_output_deriv_);
    return train_outputs_;
}

void NeuralNetwork::backprop_update(const Probs& target, float alpha) {
    // A NaN or infinite target or rate would reach every output weight.
    if (!all_finite(target)) throw std::invalid_argument("training target must be finite");
    if (!std::isfinite(alpha)) throw std::invalid_argument("learning rate must be finite");
    alignas(32) float local[kLocalHidden];
    float* errors = working_buffer(n_hidden_, local, kErrorsSlot);
    network_kernels().train_update(hidden_weights_.data(), output_weights_.data(), n_hidden_, n_inputs_,
                                   train_inputs_.data(), train_hidden_.data(), train_hidden_deriv_.data(),
                                   train_outputs_, train_output_deriv_, target, alpha, errors);
    new_weights_stamp();
    if (cache_ready_.load(std::memory_order_relaxed)) step_transposed(errors, alpha);
}

void NeuralNetwork::step_transposed(float* errors, float alpha) {
    // Self-play reads the cache after every step, and a rebuild would cost
    // more than the step: the cache takes the step itself, with the same
    // arithmetic as the weights (w + g * x), so it stays equal to them. A
    // weight whose input was zero kept its value; a unit the step skipped
    // (no gradient, or not a number) changes nowhere.
    const size_t nh = static_cast<size_t>(n_hidden_), ni = static_cast<size_t>(n_inputs_);
    float* g = errors;
    for (size_t h = 0; h < nh; ++h) {
        const float v = train_hidden_deriv_[h] * (alpha * errors[h]);
        g[h] = v == 0.0f || std::isnan(v) ? 0.0f : v;
    }
    for (size_t i = 0; i < ni; ++i) {
        const float x = train_inputs_[i];
        if (x == 0.0f) continue;
        float* column = transposed_weights_.data() + i * nh;
        if (std::isnan(x)) {
            for (size_t h = 0; h < nh; ++h) column[h] = hidden_weights_[h * (ni + 1) + i];
            continue;
        }
        for (size_t h = 0; h < nh; ++h) column[h] = column[h] + g[h] * x;
    }
    for (size_t h = 0; h < nh; ++h) hidden_bias_[h] = hidden_weights_[h * (ni + 1) + ni];
}

bool NeuralNetwork::save_weights(const std::string& path) const {
    std::vector<unsigned char> bytes(12 + 4 * (hidden_weights_.size() + output_weights_.size()));
    put_le32(bytes.data(), static_cast<uint32_t>(n_hidden_));
    put_le32(bytes.data() + 4, static_cast<uint32_t>(n_inputs_));
    put_le32(bytes.data() + 8, kOutputs);
    put_floats(put_floats(bytes.data() + 12, hidden_weights_), output_weights_);
    return write_file_atomically(path, bytes.data(), bytes.size());
}

bool NeuralNetwork::load_weights(const std::string& path) {
    FileReader file(path);
    unsigned char header[12];
    if (!file.read_exact(header, sizeof header)) return false;
    if (get_le32(header) != static_cast<uint32_t>(n_hidden_) || get_le32(header + 4) != static_cast<uint32_t>(n_inputs_) ||
        get_le32(header + 8) != kOutputs)
        return false;
    std::vector<float> hidden(hidden_weights_.size()), output(output_weights_.size());
    if (!read_floats(file, hidden) || !read_floats(file, output)) return false;
    // A weight that is not finite would make every evaluation the same garbage.
    const auto finite = [](const std::vector<float>& v) {
        return std::all_of(v.begin(), v.end(), [](float w) { return std::isfinite(w); });
    };
    if (!finite(hidden) || !finite(output)) return false;
    hidden_weights_ = std::move(hidden);
    output_weights_ = std::move(output);
    new_weights_stamp();
    build_transposed();
    cache_ready_.store(true, std::memory_order_release);
    return true;
}

}  // namespace ravek
