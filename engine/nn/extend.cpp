/*
 * Builds a wider network from a trained narrower one: the destination starts random, then each
 * hidden row takes the source's weights at shifted columns, so destination inputs 98..106 and
 * 205..243 keep their small random weights.
 */
#include "nn/extend.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/printable.h"
#include "nn/network.h"
#include "nn/weights_file.h"

namespace ravek {

bool create_extended_from_tesauro(const std::string& src_weights, const std::string& dst_weights, int n_hidden,
                                  uint32_t seed) {
    constexpr int kSrcInputs = 196, kDstInputs = 244;
    // The scale and seed here do not matter, since a successful load_weights replaces every
    // weight.
    NeuralNetwork src(n_hidden, kSrcInputs, 0.1f, 42);
    if (!src.load_weights(src_weights)) {
        throw std::runtime_error("Failed to load source weights: " + printable(src_weights) +
                                 weights_file_mismatch(src_weights, n_hidden, kSrcInputs));
    }
    NeuralNetwork dst(n_hidden, kDstInputs, 0.01f, seed);

    std::vector<float> hidden = dst.hidden_weights();
    const std::vector<float>& s_all = src.hidden_weights();
    for (int h = 0; h < n_hidden; ++h) {
        // Each hidden row holds its input weights, then the bias, so source rows span 197 floats
        // and destination rows 245.
        const float* s = s_all.data() + static_cast<size_t>(h) * (kSrcInputs + 1);
        float* d = hidden.data() + static_cast<size_t>(h) * (kDstInputs + 1);
        std::copy(s, s + 98, d);
        std::copy(s + 98, s + 196, d + 107);
        d[kDstInputs] = s[kSrcInputs];
    }
    dst.set_weights(std::move(hidden), src.output_weights());
    if (!dst.save_weights(dst_weights)) throw std::runtime_error("Failed to save extended weights: " + printable(dst_weights));
    return true;
}

}  // namespace ravek
