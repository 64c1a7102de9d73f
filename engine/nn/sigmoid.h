// The network's two logistics. `fast_sigmoid` interpolates a 4097-entry table
// and serves the outputs, the training pass and hidden units outside complete
// blocks of eight; `exact_logistic` evaluates 1 / (1 + e^-x) with the Cephes
// single-precision exponential, eight hidden units at a time.
#pragma once

#include <array>
#include <cmath>

#include "nn/simd.h"

namespace ravek {

constexpr int kSigmoidTableSize = 4097;

// Entry i is the logistic at i/256 - 8. Filled once during static
// initialisation, never written again.
extern const std::array<float, kSigmoidTableSize> sigmoid_table;

// Exactly 1 from 8 up, exactly 0 from -8 down and for NaN; linear
// interpolation of the table in between.
inline float fast_sigmoid(float x) {
    if (x >= 8.0f) return 1.0f;
    if (!(x > -8.0f)) return 0.0f;
    const float t = std::fma(256.0f, x, 2048.0f);
    int k = static_cast<int>(t);
    // The largest float below 8 rounds t up to 4096; interpolate the last
    // interval at its end instead of reading past the table.
    if (k > kSigmoidTableSize - 2) k = kSigmoidTableSize - 2;
    const float r = t - static_cast<float>(k);
    return std::fma(r, sigmoid_table[k + 1] - sigmoid_table[k], sigmoid_table[k]);
}

// Constants of the Cephes expf.
namespace cephes {
constexpr float kExpHi = 88.3762626647949f;  // bits 0x42b0c0a5
constexpr float kExpLo = -88.3762626647949f;
constexpr float kLog2e = 1.44269504088896341f;
constexpr float kLn2Hi = 0.693359375f;
constexpr float kLn2Lo = -2.12194440e-4f;
constexpr float kP0 = 1.9875691500E-4f;
constexpr float kP1 = 1.3981999507E-3f;
constexpr float kP2 = 8.3334519073E-3f;
constexpr float kP3 = 4.1665795894E-2f;
constexpr float kP4 = 1.6666665459E-1f;
constexpr float kP5 = 5.0000001201E-1f;
}  // namespace cephes

// 1 / (1 + e^v), v = -x, on N vectors of the lane set S (S::Vec), x[j]
// replaced by its logistic. e^v: v clamped to [kExpLo, kExpHi],
// n = floor(v * log2e + 0.5), r = v - n * ln2_hi - n * ln2_lo,
// e^r = poly(r) * r^2 + r + 1, e^v = 2^n * e^r. No operation is fused. Each
// step runs on all N vectors before the next, so that N independent chains
// overlap in the pipeline.
//
// The negation is folded into the first steps, which round the same way:
// with w = x clamped to [-kExpHi, -kExpLo] (v = -w), v * log2e = w * -log2e and
// v - n * ln2_hi = (n * -ln2_hi) - w, the product being exact. A NaN x ends
// as v = kExpHi, as when v itself is clamped.
template <class S, int N>
inline void exact_logistic(typename S::Vec* x) {
    using Vec = typename S::Vec;
    Vec w[N], n[N], r[N], y[N];
    for (int j = 0; j < N; ++j)
        w[j] = S::min(S::max(x[j], S::broadcast(-cephes::kExpHi)), S::broadcast(-cephes::kExpLo));
    for (int j = 0; j < N; ++j)
        n[j] = S::floor(S::add(S::mul(w[j], S::broadcast(-cephes::kLog2e)), S::broadcast(0.5f)));
    for (int j = 0; j < N; ++j) r[j] = S::sub(S::mul(n[j], S::broadcast(-cephes::kLn2Hi)), w[j]);
    for (int j = 0; j < N; ++j) r[j] = S::sub(r[j], S::mul(n[j], S::broadcast(cephes::kLn2Lo)));
    for (int j = 0; j < N; ++j) y[j] = S::add(S::mul(S::broadcast(cephes::kP0), r[j]), S::broadcast(cephes::kP1));
    for (int j = 0; j < N; ++j) y[j] = S::add(S::mul(y[j], r[j]), S::broadcast(cephes::kP2));
    for (int j = 0; j < N; ++j) y[j] = S::add(S::mul(y[j], r[j]), S::broadcast(cephes::kP3));
    for (int j = 0; j < N; ++j) y[j] = S::add(S::mul(y[j], r[j]), S::broadcast(cephes::kP4));
    for (int j = 0; j < N; ++j) y[j] = S::add(S::mul(y[j], r[j]), S::broadcast(cephes::kP5));
    for (int j = 0; j < N; ++j) y[j] = S::add(S::add(S::mul(y[j], S::mul(r[j], r[j])), r[j]), S::broadcast(1.0f));
    for (int j = 0; j < N; ++j)
        x[j] = S::div(S::broadcast(1.0f), S::add(S::broadcast(1.0f), S::mul(y[j], S::pow2(n[j]))));
}

template <class S>
inline typename S::Vec exact_logistic(typename S::Vec x) {
    exact_logistic<S, 1>(&x);
    return x;
}

}  // namespace ravek
