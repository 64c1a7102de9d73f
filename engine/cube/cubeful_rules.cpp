/*
 * Values cube states and resolves cube actions for the cubeful searches. expand_cube_states and
 * apply_cube_actions share one 2n layout: slot 2i holds state i undoubled and slot 2i + 1 its
 * double/take state. So the array apply_cube_actions reads must be the one expand_cube_states
 * filled, and values[k] must belong to slot k. decide_from_branches makes the same choice for a
 * single root state.
 */
#include "cube/cubeful_rules.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/board.h"
#include "cube/cube_theory.h"
#include "cube/match_equity.h"

namespace ravek {

CubeInfo empty_state() {
    CubeInfo s;
    s.cube_value = -1;
    return s;
}

// Only infinities throw. NaN and negative overrides pass, and state_cube_x then uses the
// position's life because they fail its >= 0 test.
void check_cube_life(const CubeInfo& s) {
    if (std::isinf(s.cube_x_override)) {
        throw std::invalid_argument("cube_x_override must be finite (or negative for the position's cube life), got " +
                                    std::string(s.cube_x_override > 0 ? "inf" : "-inf"));
    }
}

// cube_efficiency does not read the probabilities, so empty ones are passed.
float position_cube_x(const Board& b) {
    if (!is_race(b)) return 0.68f;
    const std::pair<int, int> pips = pip_counts(b);
    return cube_efficiency(Probs{}, true, pips.first, pips.second);
}

float cubeless_state_value(const Probs& p, const CubeInfo& s) {
    if (s.is_money()) return cubeless_equity(p);
    return cubeless_mwc(p, s.away1, s.away2, s.cube_value, s.is_crawford);
}

// The empty test comes first, then a dead cube short-cuts to the cubeless value. The Jacoby flag
// reaches cl2cf_money only while the cube is centred.
float cube_rule_value(const Probs& p, const CubeInfo& s, float x) {
    if (is_empty_state(s)) return 0.0f;
    if (s.is_dead()) return cubeless_state_value(p, s);
    if (s.is_money()) return cl2cf_money(p, s.owner, x, s.jacoby && s.owner == CubeOwner::CENTERED);
    return cl2cf_match(p, s, x);
}

float finished_state_value(const Probs& p, const CubeInfo& s) {
    if (is_empty_state(s)) return 0.0f;
    if (s.is_dead() || !s.is_money()) return cubeless_state_value(p, s);
    // Gammons do not count here, so win 1 gives 1 and win 0 gives -1.
    if (s.jacoby && s.owner == CubeOwner::CENTERED) return 2.0f * p[0] - 1.0f;
    return cubeless_equity(p);
}

// Slot 2i: state i (seen from the opponent with `flip`); slot 2i + 1: its
// double/take state when the side on roll may double it, else empty.
void expand_cube_states(const CubeInfo* states, int32_t n, bool no_double, CubeInfo* out, bool flip) {
    for (int32_t i = 0; i < n; ++i) {
        const CubeInfo& s = states[i];
        out[2 * i] = is_empty_state(s) ? empty_state() : (flip ? flip_cube_info(s) : s);
        bool may_double = !no_double && !is_empty_state(s) && !s.is_dead();
        if (may_double) {
            may_double = s.is_money() ? s.owner != CubeOwner::OPPONENT
                                      : can_double_match(s.away1, s.away2, s.cube_value, s.owner, s.is_crawford);
        }
        if (!may_double) {
            out[2 * i + 1] = empty_state();
            continue;
        }
        // Built from the unflipped s. Without flip, the taker (OPPONENT) owns the doubled cube.
        // With flip, the state is turned to the taker's view by swapping the away counts and
        // making it the owner (PLAYER).
        CubeInfo d = s;
        d.cube_value = doubled_cube(s.cube_value);
        if (flip) {
            d.owner = CubeOwner::PLAYER;
            std::swap(d.away1, d.away2);
        } else {
            d.owner = CubeOwner::OPPONENT;
        }
        out[2 * i + 1] = d;
    }
}

// Folds the 2n slot values (seen from the side on roll) into n state values by
// that side's cube action. Equal values count as doubling.
void apply_cube_actions(float* out, int32_t n, const float* values, const CubeInfo* expanded) {
    for (int32_t i = 0; i < n; ++i) {
        const float v_nd = values[2 * i];
        const CubeInfo& dt = expanded[2 * i + 1];
        if (is_empty_state(dt)) {
            out[i] = v_nd;
            continue;
        }
        const CubeInfo& nd = expanded[2 * i];
        float v_dt;
        float v_dp;
        if (nd.is_money()) {
            // Slot values are per unit of their own cube, so the doubled slot is scaled by 2 into
            // the no-double slot's unit. A beaver doubles a negative take value again.
            v_dt = 2.0f * values[2 * i + 1];
            if (nd.beaver && v_dt < 0.0f) v_dt *= 2.0f;
            v_dp = 1.0f;
        } else {
            v_dt = values[2 * i + 1];
            v_dp = met_after_win(nd.away1, nd.away2, nd.cube_value, nd.is_crawford);
        }
        // Doubles only if both replies leave at least v_nd, and the opponent then picks the
        // smaller. Example: v_nd 0.5 with a take slot of 0.3 gives v_dt 0.6 and v_dp 1, so the
        // result is 0.6.
        out[i] = (v_dt >= v_nd && v_dp >= v_nd) ? std::min(v_dt, v_dp) : v_nd;
    }
}

CubeDecision decide_from_branches(const CubeInfo& s, float h, float l) {
    const int32_t c = s.cube_value;
    CubeDecision d;
    const bool money = s.is_money();
    float dp_mwc = 0.0f;
    if (money) {
        d.equity_nd = h;
        d.equity_dt = 2.0f * l;
        if (s.beaver && 2.0f * l < 0.0f) {
            d.is_beaver = true;
            d.equity_dt = 4.0f * l;
        }
        d.equity_dp = 1.0f;
    } else {
        dp_mwc = met_after_win(s.away1, s.away2, c, s.is_crawford);
        d.equity_nd = mwc2eq(h, s.away1, s.away2, c, s.is_crawford);
        d.equity_dt = mwc2eq(l, s.away1, s.away2, c, s.is_crawford);
        d.equity_dp = mwc2eq(dp_mwc, s.away1, s.away2, c, s.is_crawford);
    }
    bool may_double = !s.is_dead();
    if (may_double) {
        may_double = money ? (s.owner == CubeOwner::CENTERED || s.owner == CubeOwner::PLAYER)
                           : can_double_match(s.away1, s.away2, c, s.owner, s.is_crawford);
    }
    // After the Crawford game, with the opponent 1 away, the player doubles whatever the values
    // are; only the take is judged, by comparing the drop MWC with l.
    if (!money && !s.is_crawford && may_double && s.away1 > 1 && s.away2 == 1) {
        // The trailer after the Crawford game has nothing to lose by doubling.
        d.should_double = true;
        d.should_take = dp_mwc >= l;
        d.optimal_equity = std::min(d.equity_dt, d.equity_dp);
    } else if (!may_double) {
        d.should_double = false;
        d.should_take = true;
        d.optimal_equity = d.equity_nd;
    } else {
        d.should_take = money ? d.equity_dp >= d.equity_dt : dp_mwc >= l;
        // The test is strictly greater, so a tie leaves should_double false, whereas
        // apply_cube_actions counts a tie as doubling.
        d.should_double = money ? std::min(d.equity_dt, d.equity_dp) > d.equity_nd : std::min(l, dp_mwc) > h;
        d.optimal_equity = d.should_double ? std::min(d.equity_dt, d.equity_dp) : d.equity_nd;
    }
    return d;
}


}  // namespace ravek
