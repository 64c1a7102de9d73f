#include "strategy/pubeval.h"

#include <algorithm>

namespace ravek {

PubEval::PubEval(WeightSource weights) {
    const bool tesauro = weights == WeightSource::TESAURO;
    contact_ = tesauro ? pubeval_weights::kTesauroContact : pubeval_weights::kListnetContact;
    race_ = tesauro ? pubeval_weights::kTesauroRace : pubeval_weights::kListnetRace;
    contact_terms_ = point_terms(contact_);
    race_terms_ = point_terms(race_);
}

PubEval::PointTerms PubEval::point_terms(const std::array<double, kPubEvalInputs>& w) {
    PointTerms t{};
    for (int p = 24; p >= 1; --p) {
        const int k = 5 * (24 - p);
        for (int n = -2; n < kCountsPerPoint - 2; ++n) {
            std::array<double, 2>& a = t[static_cast<size_t>(24 - p)][static_cast<size_t>(n + 2)];
            if (n == -1) a[0] = w[k];
            if (n == 1) a[0] = w[k + 1];
            if (n >= 2) a[0] = w[k + 2];
            if (n == 3) a[1] = w[k + 3];
            if (n >= 4) a[1] = w[k + 4] * ((static_cast<double>(n) - 3.0) / 2.0);
        }
    }
    return t;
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
    int32_t most = b[1];
    for (int p = 2; p <= 24; ++p) most = std::max(most, b[p]);
    if (most < kCountsPerPoint - 2) {
        // Every count is in the tables: no branch on the board, which varies
        // too much to predict.
        const PointTerms& t = is_race ? race_terms_ : contact_terms_;
        for (int p = 24; p >= 1; --p) {
            const auto& a = t[static_cast<size_t>(24 - p)][static_cast<size_t>(std::max(b[p], -2) + 2)];
            sum += a[0];
            sum += a[1];
        }
    } else {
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
    }
    sum += w[120] * (static_cast<double>(b[kOpponentBar]) / 2.0);
    sum += w[121] * (static_cast<double>(kCheckersPerSide - player) * 0.06666666666666667);
    return sum;
}

}  // namespace ravek
