// PubEval scores pinned by hand from the published weight lists: each
// expected value is the sum of the weights of the inputs a position sets, in
// input order, written out from the weight lists (so a mistyped weight in the
// engine's tables fails here).
#include <cmath>
#include <cstring>
#include <random>

#include "check.h"
#include "core/board.h"
#include "strategy/pubeval.h"
#include "strategy/pubeval_weights.h"

using namespace ravek;

namespace {

const Board kStart = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};

Board board_from(std::initializer_list<std::pair<int, int>> points, int player_bar = 0, int opponent_bar = 0) {
    Board b{};
    for (auto [p, n] : points) b[p] = n;
    b[kPlayerBar] = player_bar;
    b[kOpponentBar] = opponent_bar;
    return b;
}

}  // namespace

TEST(tesauro_contact_starting_position) {
    // 24: two (col 2); 13: five (cols 2, 4 x 1); 8: three (cols 2, 3); 6: five (cols 2, 4 x 1).
    const double expected = 0.0 + -1.66135 + 1.78389 + 0.36797 * 1.0 + 1.83120 + 0.58722 + 3.35809 + 0.57353 * 1.0;
    const PubEval pe;
    CHECK(pe.evaluate(kStart, false) == expected);
    CHECK(std::abs(expected - 6.84055) < 1e-6);
}

TEST(tesauro_contact_with_bars_and_borne_off) {
    // Player: blot on 24, 4 on 13, 6 on 6, 1 on the bar (3 off); opponent: blot on
    // 7, 4 on 18 (no input), 2 on its bar.
    const Board b = board_from({{24, 1}, {18, -4}, {13, 4}, {7, -1}, {6, 6}}, 1, 2);
    const double expected = 0.0 + -0.66937 + 1.78389 + 0.36797 * 0.5 + -0.83711 + 3.35809 + 0.57353 * 1.5 +
                            5.62596 * 1.0 + -2.75800 * (3 * 0.06666666666666667);
    CHECK(PubEval().evaluate(b, false) == expected);
    CHECK(std::abs(expected - 9.75414) < 1e-6);
}

TEST(tesauro_race_weights) {
    // Player: blot on 5, 4 on 3, 6 on 1 (4 off); opponent: blot on 20, 3 on 24.
    const Board b = board_from({{24, -3}, {20, -1}, {5, 1}, {3, 4}, {1, 6}});
    const double expected = 0.0 + 0.00000 + 2.19605 + -0.83050 + -4.94251 * 0.5 + -7.26713 + -12.32252 * 1.5 +
                            0.00000 * 0.0 + 3.42040 * (4 * 0.06666666666666667);
    CHECK(PubEval().evaluate(b, true) == expected);
    CHECK(std::abs(expected - -25.9445083) < 1e-6);
}

TEST(listnet_starting_position) {
    const double expected = 0.0 + -0.29747 + -0.016096 + -0.108715 * 1.0 + 0.052087 + -0.003273 + 0.114096 + -0.005267 * 1.0;
    const PubEval pe(PubEval::WeightSource::LISTNET);
    CHECK(pe.evaluate(kStart, false) == expected);
    // Any value outside the enumeration selects the same pair.
    CHECK(PubEval(static_cast<PubEval::WeightSource>(7)).evaluate(kStart, false) == expected);
    const Board race = board_from({{24, -3}, {20, -1}, {5, 1}, {3, 4}, {1, 6}});
    CHECK(pe.evaluate(race, true) == 0.0 + 0.05 + 0.015091 + 0.017524 + -0.005448 * 0.5 + 0.008269 +
                                         -0.045499 * 1.5 + 0.05 * 0.0 + 0.683018 * (4 * 0.06666666666666667));
}

// The score by its definition: the 122 inputs in index order, each set one
// adding weight times input.
double input_walk(const std::array<double, kPubEvalInputs>& w, const Board& b) {
    double x[kPubEvalInputs] = {};
    int64_t player = b[kPlayerBar];
    for (int p = 24; p >= 1; --p) {
        const int k = 5 * (24 - p);
        const int n = b[p];
        player += std::max(n, 0);
        x[k] = n == -1;
        x[k + 1] = n == 1;
        x[k + 2] = n >= 2;
        x[k + 3] = n == 3;
        x[k + 4] = n >= 4 ? (n - 3.0) / 2.0 : 0.0;
    }
    double sum = 0.0;
    for (int j = 0; j < 120; ++j)
        if (x[j] != 0.0) sum += w[j] * x[j];
    sum += w[120] * (static_cast<double>(b[kOpponentBar]) / 2.0);
    sum += w[121] * (static_cast<double>(kCheckersPerSide - player) * 0.06666666666666667);
    return sum;
}

// Random boards of every count a point can hold, and impossible ones beyond:
// the same bits as the input walk, for both weight sets and both phases.
TEST(scores_equal_the_input_walk_bit_for_bit) {
    std::mt19937 rng(3);
    const PubEval tesauro, listnet(PubEval::WeightSource::LISTNET);
    for (int round = 0; round < check::scaled(20000); ++round) {
        Board b{};
        const int spread = round % 3 == 0 ? 41 : 31;
        for (int p = 1; p <= 24; ++p) b[p] = static_cast<int>(rng() % spread) - spread / 2;
        b[kPlayerBar] = static_cast<int>(rng() % 4);
        b[kOpponentBar] = static_cast<int>(rng() % 4);
        if (round % 2 == 0) {
            // Mostly empty points, as in play.
            for (int p = 1; p <= 24; ++p)
                if (rng() % 3 != 0) b[p] = 0;
        }
        if (round % 7 == 0) b[1 + rng() % 24] = 0;
        for (const bool race : {false, true}) {
            const double got[2] = {tesauro.evaluate(b, race), listnet.evaluate(b, race)};
            int64_t player = b[kPlayerBar], opponent = b[kOpponentBar];
            for (int p = 1; p <= 24; ++p) (b[p] > 0 ? player : opponent) += std::abs(b[p]);
            if (player == 0 || opponent == 0) continue;
            namespace w = pubeval_weights;
            const double want[2] = {input_walk(race ? w::kTesauroRace : w::kTesauroContact, b),
                                    input_walk(race ? w::kListnetRace : w::kListnetContact, b)};
            CHECK(std::memcmp(got, want, sizeof got) == 0);
        }
    }
}

TEST(finished_games_score_fixed_values) {
    const PubEval tesauro, listnet(PubEval::WeightSource::LISTNET);
    const Board won_all = board_from({{20, -14}}, 0, 1);
    const Board won_some = board_from({{20, -14}});
    const Board lost_all = board_from({{5, 14}}, 1);
    const Board lost_some = board_from({{5, 14}});
    for (const PubEval* pe : {&tesauro, &listnet}) {
        for (bool race : {false, true}) {
            CHECK(pe->evaluate(won_all, race) == 2.0);
            CHECK(pe->evaluate(won_some, race) == 1.0);
            CHECK(pe->evaluate(lost_all, race) == -2.0);
            CHECK(pe->evaluate(lost_some, race) == -1.0);
        }
    }
}

TEST(opponent_points_and_player_bar_are_not_inputs) {
    const PubEval pe;
    Board a = kStart, b = kStart;
    b[12] = -2;  // an opponent point of 5 becomes one of 2
    b[19] = -8;
    CHECK(pe.evaluate(a, false) == pe.evaluate(b, false));
    // A checker moved from a point to the bar changes only its point's inputs.
    a[6] = 4;
    b = a;
    b[kPlayerBar] = 1;
    const double bar_delta = pe.evaluate(b, false) - pe.evaluate(a, false);
    CHECK(std::abs(bar_delta - -2.75800 * (-1 * 0.06666666666666667)) < 1e-12);
}

TEST(pubeval_through_the_strategy_defaults) {
    // Scores 6.84 and 9.75: both clamp to win 1, so the equity-reporting
    // choice keeps the first while the raw score picks the second.
    const PubEval pe;
    const BoardList candidates = {kStart, board_from({{24, 1}, {18, -4}, {13, 4}, {7, -1}, {6, 6}}, 1, 2)};
    double equities[2] = {0, 0};
    CHECK(pe.evaluate_candidates(candidates, kStart, equities) == 0);
    CHECK(equities[0] == 1.0 && equities[1] == 1.0);
    CHECK(pe.best_move_index_by_race(candidates, false) == 1);
    CHECK(pe.best_move_index(candidates, kStart) == 1);
    const Probs p = pe.evaluate_board(kStart, kStart);
    CHECK((p == Probs{1.0f, 0, 0, 0, 0}));
}

CHECK_MAIN()
