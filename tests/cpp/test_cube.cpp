// Match equity and cube theory against backgammon facts and hand-worked cases.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "check.h"
#include "core/board.h"
#include "cube/cube_theory.h"
#include "cube/match_equity.h"

using namespace ravek;

namespace {

bool near(float a, double b, double tol = 2e-6) { return std::fabs(a - b) <= tol; }

CubeInfo money(CubeOwner owner = CubeOwner::CENTERED) {
    CubeInfo info;
    info.owner = owner;
    return info;
}

CubeInfo match(int32_t away1, int32_t away2, int32_t cube = 1, CubeOwner owner = CubeOwner::CENTERED,
               bool crawford = false) {
    CubeInfo info;
    info.cube_value = cube;
    info.owner = owner;
    info.away1 = away1;
    info.away2 = away2;
    info.is_crawford = crawford;
    return info;
}

Probs single(float p) { return {p, 0, 0, 0, 0}; }

}  // namespace

TEST(met_table_has_the_published_properties_and_rows) {
    for (int a = 1; a <= 25; ++a) {
        CHECK(get_met(a, a, false) == 0.5f);
        for (int b = 1; b <= 25; ++b) {
            CHECK(get_met(a, b, false) == met_table[a - 1][b - 1]);
            CHECK(std::fabs(get_met(a, b, false) + get_met(b, a, false) - 1.0f) <= 1e-6f);
            if (b > 1) CHECK(get_met(a, b, false) > get_met(a, b - 1, false));
        }
    }
    const float row1[25] = {0.5f, 0.67736f, 0.75076f, 0.81436f, 0.84179f, 0.88731f, 0.90724f,
                            0.9325f, 0.94402f, 0.959275f, 0.966442f, 0.975534f, 0.979845f,
                            0.985273f, 0.987893f, 0.99114f, 0.99273f, 0.99467f, 0.99563f,
                            0.99679f, 0.99737f, 0.99807f, 0.99842f, 0.99884f, 0.99905f};
    const float row2[25] = {0.32264f, 0.5f, 0.59947f, 0.6687f, 0.74359f, 0.7994f, 0.84225f,
                            0.87539f, 0.90197f, 0.923034f, 0.939311f, 0.95247f, 0.962495f,
                            0.970701f, 0.976887f, 0.98196f, 0.9858f, 0.98893f, 0.99129f,
                            0.99322f, 0.99466f, 0.99585f, 0.99675f, 0.99746f, 0.99802f};
    const float row3[25] = {0.24924f, 0.40053f, 0.5f, 0.5715f, 0.64795f, 0.71123f, 0.76209f,
                            0.80468f, 0.84017f, 0.870638f, 0.894417f, 0.914831f, 0.930702f,
                            0.944426f, 0.954931f, 0.96399f, 0.97093f, 0.97687f, 0.98139f,
                            0.98522f, 0.98814f, 0.99062f, 0.99248f, 0.99407f, 0.99527f};
    const float row25[25] = {0.00095f, 0.00198f, 0.00473f, 0.00826f, 0.014f, 0.02121f, 0.03113f,
                             0.04318f, 0.0577f, 0.0745f, 0.09378f, 0.11524f, 0.13877f,
                             0.16414f, 0.19117f, 0.21954f, 0.24913f, 0.27962f, 0.31079f,
                             0.3424f, 0.37424f, 0.40609f, 0.43779f, 0.46914f, 0.5f};
    for (int b = 1; b <= 25; ++b) {
        CHECK(get_met(1, b, false) == row1[b - 1]);
        CHECK(get_met(2, b, false) == row2[b - 1]);
        CHECK(get_met(3, b, false) == row3[b - 1]);
        CHECK(get_met(25, b, false) == row25[b - 1]);
    }
    const float post[26] = {0, 0.5f, 0.48803f, 0.32264f, 0.31002f, 0.19012f, 0.18072f,
                            0.11559f, 0.10906f, 0.06953f, 0.065161f, 0.042069f, 0.03906f,
                            0.025371f, 0.023428f, 0.015304f, 0.01405f, 0.00924f, 0.00842f,
                            0.00556f, 0.00505f, 0.00336f, 0.00303f, 0.00203f, 0.00182f, 0.00123f};
    for (int n = 1; n <= 25; ++n) {
        CHECK(get_met(n, 1, true) == post[n]);
        CHECK(get_met(1, n, true) == 1.0f - post[n]);
    }
}

TEST(score_lookup_edges) {
    CHECK(get_met(1, 1, false) == 0.5f && get_met(1, 1, true) == 0.5f);
    CHECK(get_met(0, 5, false) == 1.0f && get_met(3, 0, false) == 0.0f && get_met(0, 0, false) == 1.0f);
    CHECK(get_met(1, 2, true) == 1.0f - 0.48803f && get_met(2, 1, true) == 0.48803f);
    CHECK(get_met(40, 30, false) == 0.5f);
    CHECK(get_met(INT32_MIN, INT32_MAX, true) == 1.0f && get_met(INT32_MAX, INT32_MIN, true) == 0.0f);
    // Winning 2 from 3-away leaves 1-away before the Crawford game.
    CHECK(met_after_win(3, 3, 2, false) == 0.75076f);
    CHECK(met_after_win(3, 3, 5, false) == 1.0f);
    CHECK(met_after_win(INT32_MIN, 3, INT32_MAX, false) == 1.0f);  // no wrap-around
}

TEST(cubeless_mwc_weighs_each_outcome_at_its_score) {
    CHECK(cubeless_mwc(single(1), 3, 3, 1, false) == 0.59947f);
    CHECK(cubeless_mwc(single(1), 3, 3, 2, false) == 0.75076f);  // reaches 1-away: Crawford next
    // 4-away/4-away, cube 1: each of the six outcomes with its own match score.
    const Probs p = {0.6f, 0.2f, 0.05f, 0.1f, 0.02f};
    const double expect = 0.4 * get_met(3, 4, false) + 0.15 * get_met(2, 4, false) +
                          0.05 * get_met(1, 4, false) + 0.3 * get_met(4, 3, false) +
                          0.08 * get_met(4, 2, false) + 0.02 * get_met(4, 1, false);
    CHECK(near(cubeless_mwc(p, 4, 4, 1, false), expect, 1e-6));
    // A cube past both scores: every win wins the match, every loss loses it.
    CHECK(near(cubeless_mwc(p, 4, 4, INT32_MAX, false), 0.6, 1e-6));
}

TEST(equity_and_match_winning_chance_convert_both_ways) {
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        const int32_t a = 1 + rng() % 25, b = 1 + rng() % 25, c = 1 << (rng() % 4);
        const bool crawford = (a == 1 || b == 1) && rng() % 2;
        const float w = eq2mwc(1.0f, a, b, c, crawford), l = eq2mwc(-1.0f, a, b, c, crawford);
        CHECK(near(w, met_after_win(a, b, c, crawford), 1e-6));
        if (!(w - l >= 1e-10f)) {
            CHECK(mwc2eq(0.3f, a, b, c, crawford) == 0.0f);
            continue;
        }
        const float eq = std::uniform_real_distribution<float>(-3.0f, 3.0f)(rng);
        CHECK(near(mwc2eq(eq2mwc(eq, a, b, c, crawford), a, b, c, crawford), eq, 2e-4));
        // The delta method on a linear map is its slope.
        CHECK(near(delta_method_se(0.01f, 0.5f, a, b, c, crawford), 0.02 / (w - l), 1e-4 / (w - l)));
        CHECK(delta_method_se(0.0f, 0.5f, a, b, c, crawford) == 0.0f);
    }
    CHECK(mwc2eq(0.7f, 0, 5, 1, false) == 0.0f);  // both outcomes already win
}

TEST(doubling_is_legal_only_where_match_rules_allow) {
    CHECK(can_double_match(5, 3, 1, CubeOwner::CENTERED, false));
    CHECK(can_double_match(5, 1, 1, CubeOwner::CENTERED, false));  // post-Crawford trailer
    CHECK(can_double_match(5, 3, 2, CubeOwner::PLAYER, false));
    CHECK(!can_double_match(5, 3, 1, CubeOwner::CENTERED, true));  // Crawford game
    CHECK(!can_double_match(2, 5, 2, CubeOwner::CENTERED, false));  // the cube already wins
    CHECK(!can_double_match(1, 5, 1, CubeOwner::CENTERED, false));
    CHECK(!can_double_match(5, 3, 1, CubeOwner::OPPONENT, false));
}

TEST(sanitize_probs_clears_impossible_outcomes) {
    // The player has borne off one checker: cannot be gammoned.
    Board b{};
    b[5] = 14;
    b[3] = -2;
    b[20] = -13;
    Probs p = {0.5f, 0.2f, 0.1f, 0.3f, 0.1f};
    sanitize_probs(p, b);
    CHECK(p[3] == 0 && p[4] == 0 && p[1] == 0.2f && p[2] == 0.1f);

    // A race (the player's rearmost checker on 20, the opponent's on 21): the
    // player can still be backgammoned; the opponent has nothing in the
    // player's home board, so the player cannot win one.
    Board race{};
    race[20] = 1;
    race[2] = 14;
    race[21] = -15;
    p = {0.5f, 0.2f, 0.1f, 0.3f, 0.1f};
    sanitize_probs(p, race);
    CHECK(p[4] == 0.1f && p[3] == 0.3f && p[2] == 0.0f && p[1] == 0.2f);
    // Out of the opponent's home board: no backgammon loss either.
    race[20] = 0;
    race[18] = 1;
    p = {0.5f, 0.2f, 0.1f, 0.3f, 0.1f};
    sanitize_probs(p, race);
    CHECK(p[4] == 0.0f && p[2] == 0.0f && p[1] == 0.2f && p[3] == 0.3f);
    // Still in contact (a player checker behind the opponent's): nothing changes.
    race[18] = 0;
    race[23] = 1;
    p = {0.5f, 0.2f, 0.1f, 0.3f, 0.1f};
    sanitize_probs(p, race);
    CHECK(p[4] == 0.1f && p[2] == 0.1f);
    // A checker on the bar stops the test too.
    race[23] = 0;
    race[18] = 1;
    race[0] = 1;
    race[21] = -14;
    p = {0.5f, 0.2f, 0.1f, 0.3f, 0.1f};
    sanitize_probs(p, race);
    CHECK(p[4] == 0.1f && p[2] == 0.1f);
}

TEST(flip_cube_info_swaps_sides) {
    CubeInfo info = match(3, 5, 2, CubeOwner::PLAYER);
    info.jacoby = info.beaver = true;
    info.max_cube_value = 8;
    info.cube_x_override = 0.5f;
    const CubeInfo f = flip_cube_info(info);
    CHECK(f.cube_value == 2 && f.owner == CubeOwner::OPPONENT && f.away1 == 5 && f.away2 == 3);
    CHECK(f.jacoby && f.beaver && f.max_cube_value == 8 && f.cube_x_override == 0.5f);
    CHECK(flip_cube_info(money()).owner == CubeOwner::CENTERED);
}

TEST(janowski_money_values) {
    // No gammons, fully live centred cube: take point 0.2, cash point 0.8.
    CHECK(near(cl2cf_money(single(0.5f), CubeOwner::CENTERED, 1, false), 0.0));
    CHECK(near(cl2cf_money(single(0.8f), CubeOwner::CENTERED, 1, false), 1.0));
    CHECK(near(cl2cf_money(single(0.1f), CubeOwner::CENTERED, 1, false), -1.0));
    CHECK(near(cl2cf_money(single(0.3f), CubeOwner::CENTERED, 0, false), -0.4));
    // Jacoby: gammons count neither cubeless nor beyond the cash point.
    const Probs gammonish = {0.9f, 0.45f, 0, 0, 0};
    CHECK(near(cl2cf_money(gammonish, CubeOwner::CENTERED, 0.7f, true), 0.7 + 0.3 * 0.8));
    // The taker's points: after a take the taker owns the cube, and taking is
    // as good as passing (-1 at the doubled cube) at 25% with a dead cube and
    // 20% with a fully live one.
    CHECK(near(2 * cl2cf_money(single(0.25f), CubeOwner::PLAYER, 0, false), -1.0));
    CHECK(near(2 * cl2cf_money(single(0.2f), CubeOwner::PLAYER, 1, false), -1.0));
    CHECK(2 * cl2cf_money(single(0.21f), CubeOwner::PLAYER, 1, false) > -1.0f);
    CHECK(2 * cl2cf_money(single(0.19f), CubeOwner::PLAYER, 1, false) < -1.0f);
    // Owning the cube is worth something; the opponent owning it costs.
    for (float p : {0.3f, 0.5f, 0.7f}) {
        const float centred = cl2cf_money(single(p), CubeOwner::CENTERED, 0.68f, false);
        CHECK(cl2cf_money(single(p), CubeOwner::PLAYER, 0.68f, false) > centred);
        CHECK(cl2cf_money(single(p), CubeOwner::OPPONENT, 0.68f, false) < centred);
    }
}

TEST(cl2cf_dispatches_dead_match_and_money) {
    const Probs p = {0.6f, 0.2f, 0.05f, 0.1f, 0.02f};
    CubeInfo capped = money();
    capped.cube_value = capped.max_cube_value = 2;
    CHECK(cl2cf(p, capped, 0.3f) == cubeless_equity(p) && cl2cf(p, capped, 1.0f) == cubeless_equity(p));
    CubeInfo jac = money();
    jac.jacoby = true;
    CHECK(cl2cf(p, jac, 0.68f) == cl2cf_money(p, CubeOwner::CENTERED, 0.68f, true));
    jac.owner = CubeOwner::PLAYER;
    CHECK(cl2cf(p, jac, 0.68f) == cl2cf_money(p, CubeOwner::PLAYER, 0.68f, false));
    // The Crawford game and a cube dead for both sides are cubeless.
    CHECK(cl2cf_match(p, match(1, 3, 1, CubeOwner::CENTERED, true), 0.68f) ==
          cubeless_mwc(p, 1, 3, 1, true));
    CHECK(cl2cf_match(p, match(2, 2, 2, CubeOwner::OPPONENT), 0.68f) == cubeless_mwc(p, 2, 2, 2, false));
    const CubeInfo m = match(5, 7, 1);
    CHECK(cl2cf(p, m, 0.68f) == mwc2eq(cl2cf_match(p, m, 0.68f), 5, 7, 1, false));
}

TEST(match_cash_points) {
    // 2-away/2-away: the doubled cube is dead, so each side cashes where taking
    // and passing give the same, at MWC(1-away, 2-away) = 0.67736.
    const CashPoints cp = match_live_cash_points(2, 2, 1, false, 0, 0, 0, 0);
    CHECK(cp.player_cp == 0.67736f && cp.opp_cp == 0.67736f);
    // Every cash point is a winning chance.
    for (int a = 1; a <= 30; ++a) {
        for (int b = 1; b <= 30; ++b) {
            for (int32_t c : {1, 2, 4, 8, 16, 32, 64}) {
                const CashPoints x =
                    match_live_cash_points(a, b, c, a == 1 || b == 1, 0.2f, 0.05f, 0.1f, 0.01f);
                CHECK(x.player_cp >= 0 && x.player_cp <= 1 && x.opp_cp >= 0 && x.opp_cp <= 1);
            }
        }
    }
}

TEST(match_cash_points_return_for_any_cube_and_score) {
    // A cube below 1 has no higher levels, and the level count is bounded: each
    // of these used to loop forever or write past the level table.
    const int32_t extremes[] = {INT32_MIN, -7, -1, 0, 1, 2, 3, 25, 26, 1 << 20, INT32_MAX};
    for (int32_t a : extremes) {
        for (int32_t b : extremes) {
            for (int32_t c : extremes) {
                for (bool crawford : {false, true}) {
                    const CashPoints x =
                        match_live_cash_points(a, b, c, crawford, 0.3f, 0.1f, 0.2f, 0.05f);
                    CHECK(x.player_cp >= 0 && x.player_cp <= 1 && x.opp_cp >= 0 && x.opp_cp <= 1);
                    const Probs p = {0.55f, 0.2f, 0.05f, 0.15f, 0.02f};
                    const CubeDecision d = cube_decision_1ply(p, match(a, b, c), 0.68f);
                    (void)d;
                    (void)cl2cf(p, match(a, b, c, CubeOwner::OPPONENT, crawford), 0.68f);
                }
            }
        }
    }
    // Huge but equal counts read as 25-away all round.
    const CashPoints big = match_live_cash_points(INT32_MAX, INT32_MAX, 1, false, 0, 0, 0, 0);
    CHECK(big.player_cp == 0.5f && big.opp_cp == 0.5f);
}

TEST(cube_efficiency_by_race_length) {
    const Probs p{};
    CHECK(cube_efficiency(p, false, 30, 40) == 0.68f);
    CHECK(cube_efficiency(p, true, 30, 40) == 0.6f);
    CHECK(cube_efficiency(p, true, 40, 40) == 0.6f);
    CHECK(cube_efficiency(p, true, 150, 150) == 0.7f);
    CHECK(cube_efficiency(p, true, 100, 100) == 0.55f + 0.000625f * 200.0f);
    CHECK(cube_efficiency(p, true, INT32_MAX, INT32_MAX) == 0.7f);
    CHECK(cube_efficiency(p, true, INT32_MIN, INT32_MIN) == 0.6f);
}

TEST(money_cube_decisions_worked_by_hand) {
    // p = 0.78, no gammons, x = 0.68: TP 0.2, CP 0.8. No double: live
    // (0.58 x 4/3 x 2.5 - 1) = 0.93333 blended with 0.56; double/take: the
    // taker-owned line (0.58 x 2 / 0.8 - 1) = 0.45 blended, times 2.
    CubeDecision d = cube_decision_1ply(single(0.78f), money(), 0.68f);
    CHECK(near(d.equity_nd, 0.68 * (0.58 * 10.0 / 3.0 - 1) + 0.32 * 0.56, 1e-5));
    CHECK(near(d.equity_dt, 2 * (0.68 * 0.45 + 0.32 * 0.56), 1e-5));
    CHECK(d.equity_dp == 1.0f && d.should_double && d.should_take && d.optimal_equity == d.equity_dt);

    // Too good without the Jacoby rule (play on for the gammon), a cash with it.
    const Probs gammons = {0.85f, 0.5f, 0, 0, 0};
    d = cube_decision_1ply(gammons, money(), 0.68f);
    CHECK(!d.should_double && !d.should_take && near(d.equity_nd, 1.293733, 1e-5));
    CHECK(near(d.equity_dt, 2 * (0.68 * 1.125 + 0.32 * 1.2), 1e-5) && d.optimal_equity == d.equity_nd);
    CubeInfo jacoby = money();
    jacoby.jacoby = jacoby.beaver = true;
    d = cube_decision_1ply(gammons, jacoby, 0.68f);
    CHECK(near(d.equity_nd, 0.68 + 0.32 * 0.7, 1e-5) && d.should_double && !d.should_take);
    CHECK(d.optimal_equity == 1.0f && !d.is_beaver);

    // A bad double: the opponent beavers, and the take value counts four cubes.
    d = cube_decision_1ply(single(0.3f), jacoby, 0.68f);
    CHECK(d.is_beaver && near(d.equity_dt, 4 * (0.68 * -0.75 + 0.32 * -0.4), 1e-5));
    CHECK(d.equity_dt == 4.0f * cl2cf_money(single(0.3f), CubeOwner::OPPONENT, 0.68f, false));
    CHECK(!d.should_double && d.should_take && d.optimal_equity == d.equity_nd);
    CHECK(!cube_decision_1ply(single(0.3f), money(), 0.68f).is_beaver);  // beavers not allowed

    // The doubler's side of the money take points.
    for (float x : {0.0f, 1.0f}) {
        const float boundary = x == 0 ? 0.75f : 0.8f;
        CHECK(near(cube_decision_1ply(single(boundary), money(), x).equity_dt, 1.0, 1e-5));
        CHECK(cube_decision_1ply(single(boundary - 0.01f), money(), x).should_take);
        CHECK(!cube_decision_1ply(single(boundary + 0.01f), money(), x).should_take);
    }

    // Only the cube's owner or a centred cube may double; a capped cube is dead.
    d = cube_decision_1ply(single(0.78f), money(CubeOwner::OPPONENT), 0.68f);
    CHECK(!d.should_double && d.should_take && d.optimal_equity == d.equity_nd);
    CubeInfo capped = money();
    capped.max_cube_value = 1;
    d = cube_decision_1ply(single(0.78f), capped, 0.68f);
    CHECK(!d.should_double && d.equity_nd == d.equity_dt && near(d.equity_nd, 0.56, 1e-6));
}

TEST(match_cube_decisions_worked_by_hand) {
    // 2-away/4-away, dead cube (x = 0), no gammons. No double: p at (1, 4)
    // = 0.81436, else (2, 3) = 0.59947. Double/take at cube 2: p at a win,
    // else (2, 2) = 0.5. Pass: 0.81436. The taker passes above 62.872%.
    CubeDecision d = cube_decision_1ply(single(0.6f), match(2, 4), 0.0f);
    const double w = 0.81436, l = 0.59947;
    auto eq = [&](double mwc) { return (2 * mwc - (w + l)) / (w - l); };
    CHECK(near(d.equity_nd, eq(0.6 * w + 0.4 * l), 1e-4) && near(d.equity_nd, 0.2, 1e-4));
    CHECK(near(d.equity_dt, eq(0.8), 1e-4) && near(d.equity_dp, 1.0, 1e-5));
    CHECK(d.should_double && d.should_take && d.optimal_equity == d.equity_dt);
    d = cube_decision_1ply(single(0.7f), match(2, 4), 0.0f);
    CHECK(d.should_double && !d.should_take && d.optimal_equity == d.equity_dp);
    CHECK(cube_decision_1ply(single(0.628f), match(2, 4), 0.0f).should_take);
    CHECK(!cube_decision_1ply(single(0.6295f), match(2, 4), 0.0f).should_take);

    // 2-away/2-away: the doubled cube is dead for both, so the taker needs
    // 1 - 0.67736 whatever the cube life.
    for (float x : {0.0f, 0.68f, 1.0f}) {
        CHECK(cube_decision_1ply(single(0.67f), match(2, 2), x).should_take);
        d = cube_decision_1ply(single(0.69f), match(2, 2), x);
        CHECK(!d.should_take && near(d.equity_dp, 1.0, 1e-5));
        // Past the cash point a fully live cube makes playing on worth exactly
        // the cash, and a tie is not a double.
        CHECK(d.should_double == (x < 1.0f));
    }

    // Post-Crawford, the trailer at 4-away doubles whatever the chances; the
    // leader takes while p x 0.48803 (trailer wins 2 to 2-away) <= 0.32264.
    for (float p : {0.02f, 0.3f, 0.5f, 0.7f, 0.98f})
        CHECK(cube_decision_1ply(single(p), match(4, 1), 0.68f).should_double);
    CHECK(cube_decision_1ply(single(0.66f), match(4, 1), 0.0f).should_take);
    CHECK(!cube_decision_1ply(single(0.662f), match(4, 1), 0.0f).should_take);

    // No doubles in the Crawford game, for a cube that already wins the match,
    // or against the cube's owner.
    for (float p : {0.3f, 0.7f, 0.95f}) {
        const CubeInfo crawford = match(3, 1, 1, CubeOwner::CENTERED, true);
        CHECK(!cube_decision_1ply(single(p), crawford, 0.68f).should_double);
        CHECK(!cube_decision_1ply(single(p), match(2, 5, 2), 0.68f).should_double);
        CHECK(!cube_decision_1ply(single(p), match(5, 5, 2, CubeOwner::OPPONENT), 0.68f).should_double);
    }
    // A capped cube in a match is cubeless and never doubled.
    CubeInfo capped = match(5, 5, 2);
    capped.max_cube_value = 2;
    d = cube_decision_1ply(single(0.9f), capped, 0.68f);
    CHECK(!d.should_double && d.should_take && d.equity_nd == d.equity_dt);
    CHECK(d.equity_dp == mwc2eq(met_after_win(5, 5, 2, false), 5, 5, 2, false));
}

CHECK_MAIN()
