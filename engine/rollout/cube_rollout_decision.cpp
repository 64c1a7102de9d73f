/*
 * Turns the rolled-out no-double and double/take values into a cube decision. may_double first
 * decides whether doubling is open. Money play then decides in cube units, with double/pass fixed
 * at 1. Match play compares match winning chances against the pass value from met_after_win and
 * only then converts all three to equities.
 */
#include "rollout/cube_rollout_decision.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "cube/match_equity.h"

namespace ravek {

bool may_double(const CubeInfo& info) {
    if (info.is_dead()) return false;
    if (!info.is_money()) return can_double_match(info.away1, info.away2, info.cube_value, info.owner, info.is_crawford);
    return info.owner == CubeOwner::CENTERED || info.owner == CubeOwner::PLAYER;
}

RolloutCubeDecision decide_from_cube_rollout(const CubeRolloutResult& result, const CubeInfo& info) {
    const float nd = static_cast<float>(result.equity_nd);
    const float dt = static_cast<float>(result.equity_dt);
    const float snd = static_cast<float>(result.equity_nd_se);
    const float sdt = static_cast<float>(result.equity_dt_se);
    // Checking every value first keeps a NaN out of the comparisons below, where it would silently
    // read as false.
    if (!std::isfinite(nd) || !std::isfinite(dt) || !std::isfinite(snd) || !std::isfinite(sdt)) {
        throw std::domain_error("cube rollout gave a value that is not finite");
    }
    const bool can = may_double(info);
    RolloutCubeDecision out;
    CubeDecision& d = out.decision;
    if (info.is_money()) {
        d.equity_dp = 1.0f;
        // A beaver doubles a negative double/take value, so -0.3 becomes -0.6; a positive value is
        // kept.
        d.equity_dt = info.beaver && dt < 0.0f ? 2.0f * dt : dt;
        d.equity_nd = nd;
        if (can) {
            // Doubling pays only if the opponent's best reply, min(pass 1, take), beats not
            // doubling: with nd 0.5, dt 0.8 doubles and dt 0.4 does not.
            d.should_double = std::min(1.0f, d.equity_dt) > nd;
            d.should_take = d.equity_dt <= 1.0f;
            d.optimal_equity = d.should_double ? std::min(1.0f, d.equity_dt) : nd;
        } else {
            d.should_double = false;
            d.should_take = true;
            d.optimal_equity = nd;
        }
        d.is_beaver = info.beaver && can && dt < 0.0f;
        out.equity_nd_se = snd;
        out.equity_dt_se = sdt;
        return out;
    }
    const int32_t a = info.away1;
    const int32_t b = info.away2;
    const int32_t n = info.cube_value;
    const bool c = info.is_crawford;
    const float g = met_after_win(a, b, n, c);
    if (can) {
        d.should_take = g >= dt;
        d.should_double = (!c && a > 1 && b == 1) || std::min(g, dt) > nd;
    } else {
        d.should_double = false;
        d.should_take = true;
    }
    d.equity_nd = mwc2eq(nd, a, b, n, c);
    d.equity_dt = mwc2eq(dt, a, b, n, c);
    d.equity_dp = mwc2eq(g, a, b, n, c);
    d.optimal_equity = d.should_double ? std::min(d.equity_dp, d.equity_dt) : d.equity_nd;
    d.is_beaver = false;
    out.equity_nd_se = delta_method_se(snd, nd, a, b, n, c);
    out.equity_dt_se = delta_method_se(sdt, dt, a, b, n, c);
    return out;
}

}  // namespace ravek
