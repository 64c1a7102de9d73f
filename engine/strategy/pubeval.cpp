#include "strategy/pubeval.h"

namespace ravek {

PubEval::PubEval(WeightSource weights) {
    const bool tesauro = weights == WeightSource::TESAURO;
    contact_ = tesauro ? pubeval_weights::kTesauroContact : pubeval_weights::kListnetContact;
    race_ = tesauro ? pubeval_weights::kTesauroRace : pubeval_weights::kListnetRace;
}

double PubEval::evaluate(const Board& b, bool is_race) const {
    // Totals in 64 bits: boards with impossible counts must not overflow.
    int64_t player = b[kPlayerBar], opponent = b[kOpponentBar];
    for (int p = 1; p <= 24; ++p) {
        if (b[p] > 0) player += b[p];
        else opponent -= b[p];
    }
    if (player == 0) return opponent == kCheckersPerSide ? 2.0 : 1.0;
    if (opponent == 0) return player == kCheckersPerSide ? -2.0 : -1.0;

    // The sum over all 122 inputs in index order; inputs that are 0 add
    // nothing, so only the set ones are visited (same result, same order).
    const std::array<double, kPubEvalInputs>& w = is_race ? race_ : contact_;
    double sum = 0.0;
    for (int p = 24; p >= 1; --p) {
        const int k = 5 * (24 - p);
        const int32_t n = b[p];
        if (n == -1) {
            sum += w[k];
        } else if (n == 1) {
            sum += w[k + 1];
        } else if (n >= 2) {
            sum += w[k + 2];
            if (n == 3) sum += w[k + 3];
            else if (n >= 4) sum += w[k + 4] * ((static_cast<double>(n) - 3.0) / 2.0);
        }
    }
    sum += w[120] * (static_cast<double>(b[kOpponentBar]) / 2.0);
    sum += w[121] * (static_cast<double>(kCheckersPerSide - player) * 0.06666666666666667);
    return sum;
}

}  // namespace ravek
