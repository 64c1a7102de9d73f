// The evaluation network: one hidden layer of logistic units and five logistic
// outputs in Probs order.
#pragma once

#include "core/board.h"
#include "core/types.h"

namespace ravek {

class NeuralNetwork {
public:
    // Cubeless equity of a Probs in double precision (same order of operations
    // as cubeless_equity).
    static double compute_equity(const Probs& p) { return cubeless_equity_double(p); }
};

}  // namespace ravek
