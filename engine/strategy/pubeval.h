// PubEval: the cheapest evaluator, a linear score of 122 hand-coded inputs of
// a post-move board, with one weight set for contact and one for races. An
// opponent and yardstick in games and benchmarks, and the cheap pre-filter of
// opponent replies in the searches and rollouts. It supplies only `evaluate`;
// every other operation is the Strategy default (so its "probabilities" are a
// clamped win chance 0.5 * score + 0.5 and nothing else).
#pragma once

#include <array>
#include <cstdint>

#include "strategy/pubeval_weights.h"
#include "strategy/strategy.h"

namespace ravek {

class PubEval : public Strategy {
public:
    // The built-in weight pairs: the published public-domain pubeval weights,
    // or a second pair. Any value other than TESAURO selects LISTNET.
    enum class WeightSource : int32_t { TESAURO = 0, LISTNET = 1 };

    explicit PubEval(WeightSource weights = WeightSource::TESAURO);

    // The linear score (no squashing); finished games score +-2 (all 15 of
    // the loser left) or +-1, whatever the weights.
    double evaluate(const Board& post_move, bool is_race) const override;

private:
    // What a point's count adds to the sum, as the two additions the inputs
    // of that point make in index order (0 where an input is not set): per
    // point from 24 down, per count from -2 (or fewer) to 15. The sum runs
    // from +0 and never becomes -0, so adding 0 changes nothing and the
    // branch-free sum equals the input walk bit for bit.
    static constexpr int kCountsPerPoint = 18;
    using PointTerms = std::array<std::array<std::array<double, 2>, kCountsPerPoint>, 24>;
    static PointTerms point_terms(const std::array<double, kPubEvalInputs>& w);

    std::array<double, kPubEvalInputs> contact_;
    std::array<double, kPubEvalInputs> race_;
    PointTerms contact_terms_;
    PointTerms race_terms_;
};

}  // namespace ravek
