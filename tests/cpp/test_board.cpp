// Outcome helpers of finished games and the two forms of cubeless equity.
#include <cmath>

#include "check.h"
#include "core/board.h"
#include "nn/network.h"

using namespace ravek;

TEST(terminal_outcomes_agree_with_both_equity_forms) {
    for (int code = -5; code <= 8; ++code) {
        const Probs p = terminal_probs(code);
        // Codes from -3 to 3 are their own equity and all others count as 0: code 2 expects 2,
        // code 5 expects 0.
        const double expected = (code >= -3 && code <= 3) ? code : 0.0;
        CHECK(terminal_equity(code) == expected);
        CHECK(NeuralNetwork::compute_equity(p) == expected);
        CHECK(cubeless_equity(p) == static_cast<float>(expected));
    }
    // Code 7 reads as an even game with no gammons, so its equity is 2*0.5-1 = 0.
    CHECK((terminal_probs(7) == Probs{0.5f, 0, 0, 0, 0}));
    CHECK((terminal_probs(-3) == Probs{0, 0, 0, 1, 1}));
}

TEST(invert_probs_swaps_sides) {
    const Probs p = {0.7f, 0.2f, 0.05f, 0.1f, 0.01f};
    const Probs q = invert_probs(p);
    CHECK(q[0] == 1.0f - 0.7f);
    // The gammon and backgammon slots trade places between the sides: index 1 with 3, and 2 with
    // 4.
    CHECK(q[1] == p[3] && q[2] == p[4] && q[3] == p[1] && q[4] == p[2]);
    const Probs back = invert_probs(q);
    // Only the swapped slots are checked after two inversions, since 1-(1-0.7f) need not round
    // back to 0.7f.
    CHECK(back[1] == p[1] && back[2] == p[2] && back[3] == p[3] && back[4] == p[4]);
    // Float rounding may keep the two equities from being exact negations, so a gap under 1e-6 is
    // accepted.
    CHECK(cubeless_equity(q) == -cubeless_equity(p) || std::abs(cubeless_equity(q) + cubeless_equity(p)) < 1e-6f);
}

TEST(double_equity_uses_the_fixed_order_in_double) {
    const Probs p = {0.6f, 0.2f, 0.05f, 0.1f, 0.01f};
    // The terms are summed left to right in double: 0.2+0.2-0.1+0.05-0.01 = 0.34. The check is
    // exact, so the order must match.
    const double expected = ((((2.0 * double{p[0]} - 1.0) + double{p[1]}) - double{p[3]}) + double{p[2]}) - double{p[4]};
    CHECK(NeuralNetwork::compute_equity(p) == expected);
}

CHECK_MAIN()
