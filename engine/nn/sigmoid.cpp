/*
 * Fills the logistic table once at static initialisation: entry i is 1/(e^(8 - i/256) + 1), so
 * entry 0 is the logistic at -8 and entry 2048 is 0.5.
 */
#include "nn/sigmoid.h"

namespace ravek {
namespace {

std::array<float, kSigmoidTableSize> make_sigmoid_table() {
    std::array<float, kSigmoidTableSize> table{};
    for (int i = 0; i < kSigmoidTableSize; ++i) {
        const float t = static_cast<float>(i) * 0.00390625f;
        const float e = std::exp(8.0f - t);
        table[i] = 1.0f / (e + 1.0f);
    }
    return table;
}

}  // namespace

const std::array<float, kSigmoidTableSize> sigmoid_table = make_sigmoid_table();

}  // namespace ravek
