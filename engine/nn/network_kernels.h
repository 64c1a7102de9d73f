// The network's inner loops, compiled once per lane set of nn/simd.h: the
// portable set, and on x86-64 the AVX2/FMA set, and that set with the hidden
// sums in sixteen AVX-512 lanes. One is chosen per process, the widest the CPU
// has, so one build runs everywhere and is fast where it can be. All give
// identical bits.
#pragma once

#include "core/types.h"

namespace ravek {

struct NetworkKernels {
    // out[h] = init[h] + the sum over inputs i, in increasing order, of
    // x_i * weights[i * n_hidden + h], one fused multiply-add each, skipping
    // x_i that are zero or NaN. x_i = inputs[i]; with `saved` given,
    // inputs[i] - saved[i], each read with NaN as zero, and inputs equal to
    // their saved values in whole blocks of eight are skipped. out is aligned
    // to 32 bytes and may be init.
    void (*hidden_sums)(float* out, const float* init, const float* weights, int n_hidden, int n_inputs,
                        const float* inputs, const float* saved);

    // The five outputs from the hidden sums (aligned to 32 bytes): row k of
    // output_weights holds n_hidden weights, then the bias. Complete blocks
    // of eight hidden units take the exact logistic, the rest and the outputs
    // the table one.
    Probs (*outputs)(const float* sums, const float* output_weights, int n_hidden);

    // A training pass with the table logistic on every unit over row-major
    // weights: hidden[0..n_hidden) the activations, hidden[n_hidden] = 1,
    // and the derivatives a - a^2 (fused) of every unit.
    void (*train_forward)(const float* hidden_weights, const float* output_weights, int n_hidden, int n_inputs,
                          const float* inputs, float* hidden, float* hidden_deriv, Probs& outputs,
                          Probs& output_deriv);

    // One gradient step of size alpha towards `target` from the state of the
    // last train_forward; errors as scratch (n_hidden floats).
    void (*train_update)(float* hidden_weights, float* output_weights, int n_hidden, int n_inputs,
                         const float* inputs, const float* hidden, const float* hidden_deriv,
                         const Probs& outputs, const Probs& output_deriv, const Probs& target, float alpha,
                         float* errors);
};

// The lane-by-lane kernels, for any CPU.
const NetworkKernels& portable_network_kernels();

// The AVX2/FMA kernels, or null when this CPU or this build lacks them.
const NetworkKernels* avx2_network_kernels();

// The AVX2 kernels with the hidden sums in AVX-512, or null when this CPU or
// this build lacks them.
const NetworkKernels* avx512_network_kernels();

// The kernels the network uses: the AVX-512 ones when there are any, else the
// AVX2 ones when there are any.
const NetworkKernels& network_kernels();

}  // namespace ravek
