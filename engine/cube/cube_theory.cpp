/*
 * Turns cubeless outcome probabilities into cubeful values and cube decisions for the player on
 * roll. The values come from Janowski-style interpolation between a cube-dead value and a fully
 * live one, mixed by a cube life x. For money play, the live value is made of straight lines fixed
 * by the take and cash points of a money model. For match play, those points come from a recursive
 * walk down the cube levels of the match equity table. cube_efficiency supplies the usual x, and
 * the one-ply decision compares no double, take and pass.
 */
#include "cube/cube_theory.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/board.h"
#include "core/multiversion.h"
#include "cube/match_equity.h"

namespace ravek {

// Swapping owner and the two away scores gives the same state seen from the other player; every
// other field is copied unchanged.
CubeInfo flip_cube_info(const CubeInfo& info) {
    CubeInfo out;
    out.cube_value = info.cube_value;
    if (info.owner == CubeOwner::PLAYER) out.owner = CubeOwner::OPPONENT;
    else if (info.owner == CubeOwner::OPPONENT) out.owner = CubeOwner::PLAYER;
    else out.owner = info.owner;
    out.away1 = info.away2;
    out.away2 = info.away1;
    out.is_crawford = info.is_crawford;
    out.cube_x_override = info.cube_x_override;
    out.jacoby = info.jacoby;
    out.beaver = info.beaver;
    out.max_cube_value = info.max_cube_value;
    return out;
}

namespace {

// Janowski's money model: a win is worth 1 + W points on average, a loss 1 + L;
// TP is the take point and CP the cash point of a fully live cube.
struct MoneyModel {
    // D is the spread between the winning and losing gains; with no gammons, W = L = 0, so D =
    // 2.5, TP = 0.2 and CP = 0.8.
    float p, W, L, D, TP, CP;
};

MoneyModel money_model(const Probs& probs) {
    MoneyModel m;
    m.p = probs[0];
    // A gammon entry already counts its backgammons, so adding probs[2] makes a backgammon worth
    // two extra points; a near-zero p is guarded against division by zero.
    m.W = m.p > 1e-7f ? (probs[1] + probs[2]) / m.p : 0.0f;
    m.L = m.p >= 0.9999999f ? 0.0f : (probs[3] + probs[4]) / (1.0f - m.p);
    m.D = m.W + m.L + 2.5f;
    m.TP = (m.L + 0.5f) / m.D;
    m.CP = (m.L + 2.0f) / m.D;
    return m;
}

// The straight lines of the live-cube value.
float below_take_point(const MoneyModel& m) {  // (0, -(1 + L)) to (TP, -1)
    return m.p * m.L * m.D / (m.L + 0.5f) - (m.L + 1.0f);
}
float above_cash_point(const MoneyModel& m) {  // (CP, 1) to (1, 1 + W)
    return 1.0f + (m.p - m.CP) * m.W / (1.0f - m.CP);
}

// Piecewise linear value of a fully live cube, with owner taken from the player's side.
float live_money_equity(const MoneyModel& m, CubeOwner owner, bool jacoby_active) {
    switch (owner) {
        case CubeOwner::CENTERED:
            // Under Jacoby the centred cube values gammons as single games outside the doubling
            // window.
            if (m.p < m.TP) return jacoby_active ? -1.0f : below_take_point(m);
            // Runs from −1 at TP to +1 at CP; with no gammons, p = 0.5 gives (0.3 × 4/3 × 2.5) − 1
            // = 0.
            if (m.p < m.CP) return (m.p - m.TP) * 1.3333334f * m.D - 1.0f;
            return jacoby_active ? 1.0f : above_cash_point(m);
        case CubeOwner::PLAYER:
            // From −(1 + L) at p = 0 up to 1 at CP, since CP × D = L + 2.
            if (m.p < m.CP) return m.p * m.D - (m.L + 1.0f);
            return above_cash_point(m);
        case CubeOwner::OPPONENT:
            if (m.p < m.TP) return below_take_point(m);
            // From −1 at TP up to 1 + W at p = 1.
            return (m.p - m.TP) * (m.W + 2.0f) / (1.0f - m.TP) - 1.0f;
    }
    return 0.0f;
}

// The doubled cube value, saturating at the int32 limits (only absurd cube
// values reach them).
int32_t doubled_cube(int32_t cube_value) {
    // The product is computed in 64 bits, so the doubling itself cannot overflow before the clamp.
    const int64_t d = int64_t{cube_value} * 2;
    return static_cast<int32_t>(std::clamp<int64_t>(d, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

// x is the cube life: at x = 1 the value is fully live, and at x = 0 it is cubeless.
float cl2cf_money(const Probs& probs, CubeOwner owner, float x, bool jacoby_active) {
    const MoneyModel m = money_model(probs);
    const float e0 = jacoby_active ? 2.0f * m.p - 1.0f : cubeless_equity(probs);
    return x * live_money_equity(m, owner, jacoby_active) + (1.0f - x) * e0;
}

// Returns the two live cash points at the current cube, player first and then opponent; the rG and
// rBG arguments are the gammon-only and backgammon shares of wins, for index 0 the player and for
// index 1 the opponent.
CashPoints match_live_cash_points(int32_t away1, int32_t away2, int32_t cube_value,
                                  bool is_crawford, float rG0, float rBG0, float rG1, float rBG1) {
    constexpr int kLevels = 16;
    const bool f = post_crawford_flag(away1, away2, is_crawford);
    const int64_t away[2] = {away1, away2};
    const float rG[2] = {rG0, rG1}, rBG[2] = {rBG0, rBG1};

    // The levels at which both sides still need more than twice the cube. A
    // cube below 1 never grows, and the table holds kLevels levels.
    int top = 0;
    // For example, at 7 and 5 away with a 1-cube, e doubles to 2 and then to 4; it stops because 5
    // − 1 < 8, giving top = 2.
    int64_t e = cube_value;
    if (cube_value >= 1) {
        while (top < kLevels - 1 && away[0] - 1 >= 2 * e && away[1] - 1 >= 2 * e) {
            e *= 2;
            ++top;
        }
    }

    float cp[2][kLevels + 1] = {};
    // Walks from the highest level down, halving e, so that each level can use the opponent's cash
    // point from the level above.
    for (int n = top; n >= 0; --n, e /= 2) {
        for (int i = 0; i < 2; ++i) {
            const int o = 1 - i;
            const int64_t u = away[i], v = away[o];
            // From player i's side: i needs a, the other b.
            auto mwc = [f](int64_t a, int64_t b) { return mwc_at_score(a, b, f); };
            // The highest level is the dead one: a double there kills the cube.
            // At the other levels the taker owns a cube that is still alive.
            const int64_t c = (n == top && u <= 2 * e && v > 2 * e) ? 2 * e : e;
            // rDP is the winning chance after the opponent passes a double at this level; rDTW and
            // rDTL are those after a take that is then won or lost, gammons included.
            const float rDP = mwc(u - e, v);
            const float rDTW = (1.0f - rG[i] - rBG[i]) * mwc(u - 2 * c, v) +
                               rG[i] * mwc(u - 4 * c, v) + rBG[i] * mwc(u - 6 * c, v);
            float rDTL;
            // Only the highest level counts gammons on losses; below it a loss is taken at 2e.
            if (n == top) {
                rDTL = (1.0f - rG[o] - rBG[o]) * mwc(u, v - 2 * c) + rG[o] * mwc(u, v - 4 * c) +
                       rBG[o] * mwc(u, v - 6 * c);
            } else {
                rDTL = mwc(u, v - 2 * e);
            }
            const float spread = rDTL - rDTW;
            // The negated test also sends a NaN spread to the neutral 0.5.
            if (!(std::fabs(spread) >= 1e-10f)) {
                cp[i][n] = 0.5f;
            } else if (n == top) {
                // At the top, the cash point is where taking and passing are worth the same.
                cp[i][n] = clamp01((rDTL - rDP) / spread);
            } else {
                // Lower levels scale by the opponent's cash point one level up, because the taker
                // then owns a live cube.
                cp[i][n] = clamp01(1.0f - cp[o][n + 1] * (rDP - rDTW) / spread);
            }
        }
    }
    return {cp[0][0], cp[1][0]};
}

// Returns a winning chance, not an equity; cl2cf converts it.
RAVEK_MULTIVERSION float cl2cf_match(const Probs& probs, const CubeInfo& info, float x) {
    const int32_t c = info.cube_value;
    const bool crawford = info.is_crawford;
    const float c0 = cubeless_mwc(probs, info.away1, info.away2, c, crawford);
    // During Crawford, or when the cube already covers both scores, the cube has no further use,
    // so the cubeless value is returned.
    if (!info.is_money() && (crawford || (c >= info.away1 && c >= info.away2))) return c0;

    const float p = probs[0];
    float rG0 = 0.0f, rBG0 = 0.0f, rG1 = 0.0f, rBG1 = 0.0f;
    if (p > 1e-7f) {
        // The gammon entries include backgammons, so subtracting gives gammon-only shares.
        rG0 = (probs[1] - probs[2]) / p;
        rBG0 = probs[2] / p;
    }
    if (p < 0.9999999f) {
        rG1 = (probs[3] - probs[4]) / (1.0f - p);
        rBG1 = probs[4] / (1.0f - p);
    }
    const CashPoints cps =
        match_live_cash_points(info.away1, info.away2, c, crawford, rG0, rBG0, rG1, rBG1);

    const bool f = post_crawford_flag(info.away1, info.away2, crawford);
    float W[4], L[4];
    // W[n] and L[n] are the winning chances after winning or losing n cubes' worth; index 0 is
    // never used.
    for (int n = 1; n <= 3; ++n) {
        W[n] = mwc_at_score(info.away1 - int64_t{n} * c, info.away2, f);
        L[n] = mwc_at_score(info.away1, info.away2 - int64_t{n} * c, f);
    }
    const float vw = (1.0f - rG0 - rBG0) * W[1] + rG0 * W[2] + rBG0 * W[3];
    const float vl = (1.0f - rG1 - rBG1) * L[1] + rG1 * L[2] + rBG1 * L[3];

    // Straight lines from the loss value at p = 0, through the take and cash
    // points, to the win value at p = 1.
    auto from_loss = [&](float to, float at) { return at > 1e-10f ? vl + (to - vl) * p / at : vl; };
    auto to_win = [&](float from, float at) {
        return at < 1.0f ? from + (vw - from) * (p - at) / (1.0f - at) : vw;
    };
    float live;
    switch (info.owner) {
        case CubeOwner::CENTERED: {
            // The player's take point is one minus the opponent's cash point.
            const float tp = 1.0f - cps.opp_cp, cp = cps.player_cp;
            if (p <= tp) live = from_loss(L[1], tp);
            else if (p < cp)
                live = cp - tp > 1e-10f ? L[1] + (p - tp) * (W[1] - L[1]) / (cp - tp) : L[1];
            else live = to_win(W[1], cp);
            break;
        }
        case CubeOwner::PLAYER: {
            const float cp = cps.player_cp;
            // With the player owning the cube, the line bends at the cash point through W[1].
            live = p > cp ? to_win(W[1], cp) : from_loss(W[1], cp);
            break;
        }
        case CubeOwner::OPPONENT: {
            const float tp = 1.0f - cps.opp_cp;
            // With the opponent owning the cube, the line bends at the player's take point through
            // L[1].
            live = p > tp ? to_win(L[1], tp) : from_loss(L[1], tp);
            break;
        }
        default:
            return 0.0f;
    }
    // Same cube-life mix as in money play, carried out in winning chance.
    return x * live + (1.0f - x) * c0;
}

float cl2cf(const Probs& probs, const CubeInfo& info, float x) {
    const int32_t a1 = info.away1, a2 = info.away2, c = info.cube_value;
    const bool crawford = info.is_crawford;
    // A dead cube gives the cubeless value, in a match converted through the match equity table.
    if (info.is_dead()) {
        if (info.is_money()) return cubeless_equity(probs);
        return mwc2eq(cubeless_mwc(probs, a1, a2, c, crawford), a1, a2, c, crawford);
    }
    if (!info.is_money()) return mwc2eq(cl2cf_match(probs, info, x), a1, a2, c, crawford);
    // The Jacoby rule only affects a centred cube.
    return cl2cf_money(probs, info.owner, x, info.jacoby && info.owner == CubeOwner::CENTERED);
}

// Gives the cube life x: 0.68 for contact positions, while races interpolate on the total pip
// count.
float cube_efficiency(const Probs& /*probs*/, bool is_race, int32_t player_pips,
                      int32_t opponent_pips) {
    if (!is_race) return 0.68f;
    // Summed wide: any two int32 counts add without overflow.
    const float step = 0.000625f * static_cast<float>(int64_t{player_pips} + opponent_pips);
    const float v = 0.55f + step;
    if (v > 0.7f) return 0.7f;
    // For example, 200 pips give 0.55 + 0.125 = 0.675; fewer than 80 pips in total give 0.6, and
    // more than 240 give 0.7.
    return step >= 0.6f - 0.55f ? v : 0.6f;
}

namespace {

CubeDecision money_cube_decision(const Probs& probs, const CubeInfo& info, float x) {
    CubeDecision d;
    // Normalised to the current cube, a pass always gives the doubler exactly 1.
    d.equity_dp = 1.0f;
    if (info.is_dead()) {
        d.equity_nd = d.equity_dt = d.optimal_equity = cubeless_equity(probs);
        d.should_double = false;
        d.should_take = true;
        return d;
    }
    d.equity_nd =
        cl2cf_money(probs, info.owner, x, info.jacoby && info.owner == CubeOwner::CENTERED);
    // Once turned the cube is no longer centred, so the Jacoby rule is over.
    const float owned_by_taker = cl2cf_money(probs, CubeOwner::OPPONENT, x, false);
    // After the take the opponent owns a cube worth twice as much, so the opponent-owned value is
    // doubled.
    d.equity_dt = 2.0f * owned_by_taker;
    // A beaver redoubles at once, so the take value becomes four times the opponent-owned value.
    if (info.beaver && d.equity_dt < 0.0f) {
        d.equity_dt = 4.0f * owned_by_taker;
        d.is_beaver = true;
    }
    // The player cannot double a cube the opponent owns.
    if (info.owner != CubeOwner::CENTERED && info.owner != CubeOwner::PLAYER) {
        d.should_double = false;
        d.should_take = true;
        d.optimal_equity = d.equity_nd;
        return d;
    }
    // The taker picks the lesser of take and pass; for example, nd = 0.5, dt = 0.8 and dp = 1 give
    // a double and a take at 0.8.
    const float doubled = std::min(d.equity_dt, d.equity_dp);
    d.should_double = d.equity_nd < doubled;
    d.should_take = d.equity_dt <= 1.0f;
    d.optimal_equity = d.should_double ? doubled : d.equity_nd;
    return d;
}

CubeDecision match_cube_decision(const Probs& probs, const CubeInfo& info, float x) {
    const int32_t a1 = info.away1, a2 = info.away2, c = info.cube_value;
    const bool crawford = info.is_crawford;
    auto to_equity = [&](float mwc) { return mwc2eq(mwc, a1, a2, c, crawford); };
    // The pass value is the winning chance after winning the current cube.
    const float dp = met_after_win(a1, a2, c, crawford);

    CubeDecision d;
    if (info.is_dead()) {
        d.equity_nd = d.equity_dt = d.optimal_equity =
            to_equity(cubeless_mwc(probs, a1, a2, c, crawford));
        d.equity_dp = to_equity(dp);
        d.should_double = false;
        d.should_take = true;
        return d;
    }

    // The taken state keeps only cube, owner, scores and Crawford; every other field has its
    // default.
    CubeInfo taken;
    taken.cube_value = doubled_cube(c);
    taken.owner = CubeOwner::OPPONENT;
    taken.away1 = a1;
    taken.away2 = a2;
    taken.is_crawford = crawford;
    const float nd = cl2cf_match(probs, info, x);
    const float dt = cl2cf_match(probs, taken, x);
    d.equity_nd = to_equity(nd);
    d.equity_dt = to_equity(dt);
    d.equity_dp = to_equity(dp);

    const bool may_double = can_double_match(a1, a2, c, info.owner, crawford);
    // Doubling at once in the post-Crawford game is decided before the general comparison.
    if (!crawford && may_double && a1 > 1 && a2 == 1) {
        // The post-Crawford trailer loses nothing by doubling at once.
        d.should_double = true;
        d.should_take = dt <= dp;
        d.optimal_equity = std::min(d.equity_dt, d.equity_dp);
        return d;
    }
    // When the cube cannot be turned, the no-double value stands.
    if (!may_double) {
        d.should_double = false;
        d.should_take = true;
        d.optimal_equity = d.equity_nd;
        return d;
    }
    // The comparison is made in winning chance, and the equities are only reported.
    d.should_double = nd < std::min(dt, dp);
    d.should_take = dt <= dp;
    d.optimal_equity = d.should_double ? std::min(d.equity_dt, d.equity_dp) : d.equity_nd;
    return d;
}

}  // namespace

// Chooses between the money rules and the match rules only by whether both away scores are 0.
CubeDecision cube_decision_1ply(const Probs& probs, const CubeInfo& info, float x) {
    return info.is_money() ? money_cube_decision(probs, info, x)
                           : match_cube_decision(probs, info, x);
}

}  // namespace ravek
