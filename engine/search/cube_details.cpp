/*
 * Builds the per-roll details of an N-ply cube decision from the record the cubeful search keeps
 * of its first two plies, without searching again. The entry point runs the recorded search and
 * packs the cube state, the money flag and the opponent's two child cube states into a
 * DetailsCall. It then fills one no-double and one double/take entry per root roll. Record values
 * are seen from the opponent and are turned to the player's side here.
 */
#include "search/cube_details.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "core/board.h"
#include "core/roll_table.h"
#include "cube/cube_theory.h"
#include "cube/cubeful_rules.h"
#include "search/cubeful_search.h"
#include "cube/match_equity.h"

namespace ravek {

namespace {

// What the details report is computed from: the decision's cube state and
// the search's record of its first two plies.
struct DetailsCall {
    CubeInfo state;
    int32_t n_plies;
    bool money;
    CubeInfo children[4];  // seen from the opponent: ND, empty, DT, empty
    const CubefulDecisionRecord* record;
};

// Turns the player's MWC into equity at the call's score with cube `cube`; the branches pass c or
// its double.
float to_equity(const DetailsCall& call, float mwc, int32_t cube) {
    const CubeInfo& s = call.state;
    return mwc2eq(mwc, s.away1, s.away2, cube, s.is_crawford);
}

// Fills the replies' equities of one entry from the opponent's cube action.
void detail_branch_rolls(const DetailsCall& call, RollDetailEntry& entry, const CubefulNodeRecord& replies,
                         const CubeInfo* slots, int i_nd, int i_dt, int32_t cube_nd, int32_t cube_dt) {
    const CubeInfo& s = call.state;
    const int32_t c = s.cube_value;
    // Scales a money value taken per unit of cube b into units of the root cube c: with c = 1 and
    // b = 2, x = 0.3 becomes 0.6.
    auto convert = [&](float x, int32_t b) {
        return call.money ? static_cast<float>(b) / static_cast<float>(c) * x : to_equity(call, x, b);
    };
    auto replies_from = [&](int slot, int32_t cube) {
        for (size_t k = 0; k < entry.opponent_rolls.size(); ++k) {
            entry.opponent_rolls[k].cubeful_equity = convert(replies.rolls[k].values[slot], cube);
        }
    };
    // No opponent double is possible from this branch, so every reply takes the no-double values.
    if (is_empty_state(slots[i_dt])) {
        replies_from(i_nd, cube_nd);
        return;
    }
    // In money play the turned double/take is doubled to the no-double scale, and doubled again
    // when negative where the slot allows a beaver; a pass is worth 1.
    const float nd = replies.turned[i_nd];
    float dt = replies.turned[i_dt];
    float dp;
    if (call.money) {
        dt *= 2.0f;
        if (slots[i_nd].beaver && dt < 0.0f) dt *= 2.0f;
        dp = 1.0f;
    } else {
        const CubeInfo& z = slots[i_nd];
        dp = met_after_win(z.away1, z.away2, z.cube_value, z.is_crawford);
    }
    // The opponent doubles when both doubling outcomes reach its no-double value (a tie counts as
    // doubling); the player takes when passing gives up at least as much. Money: nd 0.4 and turned
    // 0.3 give dt 0.6 below dp 1, a take; turned 0.6 gives 1.2 above 1, a pass with no replies.
    if (!(nd <= dt && nd <= dp)) {
        replies_from(i_nd, cube_nd);
    } else if (dp >= dt) {
        replies_from(i_dt, cube_dt);
    } else {
        entry.opponent_dp = true;
        entry.opponent_rolls.clear();
    }
}

// The entries of root roll a in both lists.
void fill_roll_entries(const DetailsCall& call, int32_t a, RollDetailEntry& nd, RollDetailEntry& dt) {
    const RollEntry& roll = RollTable::entries[static_cast<size_t>(a)];
    const CubeInfo& s = call.state;
    const int32_t c = s.cube_value;
    const int32_t c2 = doubled_cube(c);
    const CubefulRollRecord& played = call.record->root.rolls[static_cast<size_t>(a)];
    nd.detail.die1 = dt.detail.die1 = roll.die1;
    nd.detail.die2 = dt.detail.die2 = roll.die2;
    nd.detail.checkers = dt.detail.checkers = played.chosen;

    // A game-ending move has no replies; in money play a centered cube under Jacoby counts single
    // wins only (2*p[0] - 1), and the doubled branch is twice the cubeless equity.
    if (played.game_over != 0) {
        nd.game_over = dt.game_over = true;
        const Probs p = terminal_probs(played.game_over);
        nd.detail.probs = dt.detail.probs = p;
        if (call.money) {
            nd.detail.cubeful_equity =
                s.jacoby && s.owner == CubeOwner::CENTERED ? 2.0f * p[0] - 1.0f : cubeless_equity(p);
            dt.detail.cubeful_equity = 2.0f * cubeless_equity(p);
        } else {
            nd.detail.cubeful_equity = to_equity(call, cubeless_mwc(p, s.away1, s.away2, c, s.is_crawford), c);
            dt.detail.cubeful_equity = to_equity(call, cubeless_mwc(p, s.away1, s.away2, c2, s.is_crawford), c2);
        }
        return;
    }

    // The opponent's values after its cube action, seen from the opponent.
    const float* v = played.values;
    // Record probabilities are the opponent's; inverting them puts them on the player's side.
    nd.detail.probs = dt.detail.probs = invert_probs(played.probs);
    // With two plies the opponent_rolls lists stay empty.
    if (call.n_plies >= 3) {
        const CubefulNodeRecord& replies = call.record->replies[static_cast<size_t>(a)];
        nd.opponent_rolls.assign(RollTable::size, RollDetail{});
        dt.opponent_rolls.assign(RollTable::size, RollDetail{});
        for (int32_t k = 0; k < RollTable::size; ++k) {
            const RollEntry& reply = RollTable::entries[static_cast<size_t>(k)];
            const CubefulRollRecord& answered = replies.rolls[static_cast<size_t>(k)];
            RollDetail& rn = nd.opponent_rolls[static_cast<size_t>(k)];
            RollDetail& rd = dt.opponent_rolls[static_cast<size_t>(k)];
            rn.die1 = rd.die1 = reply.die1;
            rn.die2 = rd.die2 = reply.die2;
            rn.checkers = rd.checkers = flip_board(answered.chosen);
            rn.probs = rd.probs = answered.probs;
        }
        // The eight slots below the root roll, seen from the opponent.
        CubeInfo slots[8];
        // The ND branch reads its no-double and double slots at 0 and 1, the DT branch at 4 and 5;
        // only filled slots are flipped.
        expand_cube_states(call.children, 4, false, slots, true);
        for (CubeInfo& slot : slots) {
            if (!is_empty_state(slot)) slot = flip_cube_info(slot);
        }
        detail_branch_rolls(call, nd, replies, slots, 0, 1, c, c2);
        detail_branch_rolls(call, dt, replies, slots, 4, 5, c2, doubled_cube(c2));
    }
    // v[0] and v[2] are the opponent's values below the ND and DT children, negated for the
    // player; in money the DT value is doubled into units of c.
    if (call.money) {
        nd.detail.cubeful_equity = -v[0];
        dt.detail.cubeful_equity = -2.0f * v[2];
    } else {
        nd.detail.cubeful_equity = to_equity(call, 1.0f - v[0], c);
        dt.detail.cubeful_equity = to_equity(call, 1.0f - v[2], c2);
    }
}

}  // namespace

CubeDecision cube_decision_nply_with_details(const Board& board, const CubeInfo& cube_info, const Strategy& strategy,
                                             int32_t n_plies, const MoveFilter& /*move_filter*/, int32_t n_threads,
                                             CubeDetails& details, const Strategy* prefilter) {
    // Depths outside [2, kMaxDetailPlies] are rejected before any search, leaving details
    // untouched.
    if (n_plies < 2 || n_plies > kMaxDetailPlies) {
        throw std::invalid_argument("cube decision details need n_plies from 2 to " +
                                    std::to_string(kMaxDetailPlies) + ", got " + std::to_string(n_plies));
    }
    // The search of the plain decision, recording its first two plies.
    const auto record = std::make_unique<CubefulDecisionRecord>();
    const CubeDecision decision = cubeful_cube_decision_recorded(board, cube_info, strategy, n_plies, n_threads,
                                                                 prefilter, false, *record);
    DetailsCall call;
    call.state = cube_info;
    call.n_plies = n_plies;
    call.money = cube_info.is_money();
    call.record = record.get();
    // The DT child has the cube doubled and owned by the opponent; the empty states at 1 and 3
    // follow DetailsCall's layout.
    CubeInfo dt_state = cube_info;
    dt_state.cube_value = doubled_cube(cube_info.cube_value);
    dt_state.owner = CubeOwner::OPPONENT;
    call.children[0] = flip_cube_info(cube_info);
    call.children[1] = empty_state();
    call.children[2] = flip_cube_info(dt_state);
    call.children[3] = empty_state();

    // assign discards earlier contents, giving one entry per root roll in RollTable order.
    details.nd.assign(RollTable::size, RollDetailEntry{});
    details.dt.assign(RollTable::size, RollDetailEntry{});
    for (int32_t a = 0; a < RollTable::size; ++a) {
        fill_roll_entries(call, a, details.nd[static_cast<size_t>(a)], details.dt[static_cast<size_t>(a)]);
    }
    return decision;
}

}  // namespace ravek
