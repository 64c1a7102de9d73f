// Escape tables and position features: table properties and boards no legal
// game produces (run under the sanitizers, which catch any read outside a
// table or any overflow).
#include <climits>
#include <random>

#include "check.h"
#include "core/escape.h"
#include "core/features.h"

using namespace ravek;

TEST(escape_tables_shape) {
    const EscapeTables& t = escape_tables();
    for (int m = 0; m < kEscapeMasks; ++m) {
        CHECK(t.containment[m] >= 0 && t.containment[m] <= 36);
        CHECK(t.escape[m] >= 0 && t.escape[m] <= t.containment[m]);
        // Blocking one more point never lets more rolls through.
        for (int k = 0; k < 12; ++k) CHECK(t.containment[m | (1 << k)] <= t.containment[m]);
    }
    // Everything blocked: nothing escapes; a six-prime right ahead: nothing either.
    CHECK(t.containment[4095] == 0 && t.containment[63] == 0 && t.escape[63] == 0);
}

TEST(count_escapes_reads_the_blockade_before_the_point) {
    int32_t counts[25] = {};
    // Blockade on points 13 and 14 (indices 12, 13), seen from n = 12 points out.
    counts[12] = 2;
    counts[13] = 3;
    CHECK(count_escapes(counts, 12) == 32);
    // Counts out of range are clamped, positions outside are skipped.
    counts[12] = INT_MAX;
    counts[13] = INT_MIN;
    CHECK(count_escapes(counts, 12) == escape_tables().escape[1]);
    CHECK(count_escapes(counts, 30) == 0);  // reaches below point 1
    CHECK(count_escapes(counts, 0) == 0 && count_escapes(counts, -4) == 0);
}

TEST(opponent_point_counts_in_its_own_numbering) {
    Board b{};
    b[1] = -2;   // the opponent's 24 point
    b[19] = -5;  // its 6 point
    b[7] = 3;
    b[0] = 1;
    int32_t out[25];
    opponent_point_counts(b, out);
    CHECK(out[23] == 2 && out[5] == 5 && out[24] == 1);
    CHECK(out[17] == 0);  // the player's checkers on 7 are not the opponent's
}

TEST(boards_with_impossible_counts) {
    std::mt19937 rng(7);
    const int32_t extremes[] = {INT_MIN, INT_MIN + 1, -100, -16, -2, -1, 0, 1, 2, 3, 16, 100, INT_MAX};
    long long sink = 0;
    for (int i = 0; i < check::scaled(20000); ++i) {
        Board b;
        for (auto& v : b) v = extremes[rng() % (sizeof extremes / sizeof extremes[0])];
        const int ints[] = {hitting_shots(b),   double_hitting_shots(b), back_escapes(b),
                            max_point(b),       max_anchor_point(b),     break_contact(b),
                            free_pip(b),        compute_piploss(b),      timing_feature(b),
                            enter_loss(b),      mobility_feature(b),     moment2_feature(b),
                            back_rescue_escapes(b), forward_anchor_points(b).first};
        for (int v : ints) sink += v;
        const float f = prob_no_enter_from_bar(b).first + backbone_feature(b) + backg_feature(b) +
                        backg1_feature(b) + containment_feature(b) + acontainment_feature(b);
        CHECK(hitting_shots(b) <= 36 && double_hitting_shots(b) <= 36 && back_escapes(b) <= 36);
        CHECK(timing_feature(b) >= 0 && enter_loss(b) >= 0 && enter_loss(b) <= 294);
        CHECK(f == f);
    }
    CHECK(sink != 0);

    // A negative bar counts as none; sums beyond 32 bits saturate.
    Board neg{};
    neg[25] = -3;
    CHECK(moment2_feature(neg) == 0);
    neg[19] = -2;
    CHECK(enter_loss(neg) == 0);
    Board big{};
    big[5] = INT_MAX;
    big[10] = -1;
    CHECK(free_pip(big) == INT_MAX);
}

CHECK_MAIN()
