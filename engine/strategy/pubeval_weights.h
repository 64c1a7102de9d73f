// The built-in weight pairs of PubEval (constant data).
#pragma once

#include <array>

namespace ravek {

constexpr int kPubEvalInputs = 122;

namespace pubeval_weights {

extern const std::array<double, kPubEvalInputs> kTesauroContact;
extern const std::array<double, kPubEvalInputs> kTesauroRace;
extern const std::array<double, kPubEvalInputs> kListnetContact;
extern const std::array<double, kPubEvalInputs> kListnetRace;

}  // namespace pubeval_weights
}  // namespace ravek
