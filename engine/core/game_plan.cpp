#include "core/game_plan.h"

#include <algorithm>
#include <cstdint>

#include "core/board.h"

namespace ravek {
namespace {

constexpr const char* kPlanNames[] = {"purerace", "racing", "attacking", "priming", "anchoring"};

constexpr const char* kPairNames[kPairNetworks] = {
    "purerace",  "race_race", "race_att",  "race_prim", "race_anch", "att_race",
    "att_att",   "att_prim",  "att_anch",  "prim_race", "prim_att",  "prim_prim",
    "prim_anch", "anch_race", "anch_att",  "anch_prim", "anch_anch"};

// What the rules read from a board. Sums are 64-bit so that any 26 ints
// classify without overflow.
struct PlanQuantities {
    int64_t player_pips = 0;    // P
    int64_t opponent_pips = 0;  // Q
    int64_t player_off = 0;
    int64_t opponent_off = 0;
    int64_t opp_back = 0;  // opponent on its bar or in the player's home board
    int64_t back = 0;      // player on its bar or in the opponent's home board
    int opp_blots = 0;     // opponent blots on 1..12
    int opp_on_bar = 0;
    double race_deficit = 0.0;  // r = 2 (P - Q) / (P + Q), above 0 when behind
};

PlanQuantities plan_quantities(const Board& b) {
    PlanQuantities q;
    int64_t player_on_points = 0, opponent_on_points = 0;
    q.player_pips = 25 * int64_t{b[kPlayerBar]};
    q.opponent_pips = 25 * int64_t{b[kOpponentBar]};
    q.opp_back = b[kOpponentBar];
    q.back = b[kPlayerBar];
    for (int i = 1; i <= 24; ++i) {
        const int64_t n = b[i];
        if (n > 0) {
            q.player_pips += i * n;
            player_on_points += n;
            if (i >= 19) q.back += n;
        } else if (n < 0) {
            q.opponent_pips += (25 - i) * -n;
            opponent_on_points += -n;
            if (i <= 6) q.opp_back += -n;
            if (i <= 12 && n == -1) ++q.opp_blots;
        }
    }
    q.player_off = kCheckersPerSide - int64_t{b[kPlayerBar]} - player_on_points;
    q.opponent_off = kCheckersPerSide - int64_t{b[kOpponentBar]} - opponent_on_points;
    q.opp_on_bar = b[kOpponentBar] > 0 ? 1 : 0;
    const int64_t total = q.player_pips + q.opponent_pips;
    if (total >= 1)
        q.race_deficit = 2.0 * static_cast<double>(q.player_pips - q.opponent_pips) / static_cast<double>(total);
    return q;
}

bool player_holds(const Board& b, int p) { return b[p] >= 2; }
bool player_occupies(const Board& b, int p) { return b[p] >= 1; }
bool opponent_holds(const Board& b, int p) { return b[p] <= -2; }

int count_points(const Board& b, int from, int to, bool (*test)(const Board&, int)) {
    int n = 0;
    for (int p = from; p <= to; ++p) n += test(b, p) ? 1 : 0;
    return n;
}

bool player_has_checker_on(const Board& b, int from, int to) {
    for (int p = from; p <= to; ++p)
        if (b[p] > 0) return true;
    return false;
}

int64_t player_checkers_on(const Board& b, int from, int to) {
    int64_t n = 0;
    for (int p = from; p <= to; ++p) n += std::max(b[p], 0);
    return n;
}

// The player is behind or level in the race (P >= Q) and the opponent still
// has checkers back.
int classify_behind(const Board& b, const PlanQuantities& q) {
    const bool far_clear = !player_has_checker_on(b, 13, 24) && b[kPlayerBar] <= 0;
    if (q.opponent_off < q.player_off && far_clear) return RACING;

    const bool well_behind = q.race_deficit > 0.1;
    const bool nothing_to_hit = q.opp_blots + q.opp_on_bar == 0;

    // Only two outcomes are candidates that two or more back checkers turn
    // into ANCHORING: the RACING of a low-point position when well behind,
    // and the PRIMING of a position with nothing to hit or well behind. Every
    // ATTACKING here and the two PRIMING of a real prime are final, whatever
    // the player has back: an attack or a prime stays the plan.
    int candidate;
    const int made = count_points(b, 1, 6, player_holds);
    const bool holds_low = player_holds(b, 1) || player_holds(b, 2) || player_holds(b, 3);
    const bool gap_high = !player_occupies(b, 4) || !player_occupies(b, 5) || !player_occupies(b, 6);
    if (made < 4 && holds_low && gap_high) {
        if (!(q.player_pips + q.opponent_pips > 0 && well_behind)) return ATTACKING;
        candidate = RACING;
    } else if (opponent_holds(b, 4) || opponent_holds(b, 5) || opponent_holds(b, 6)) {
        if (q.back > 1) return ANCHORING;
        return nothing_to_hit || well_behind ? RACING : ATTACKING;
    } else {
        if (count_points(b, 4, 12, player_occupies) > 3) return PRIMING;
        if (count_points(b, 5, 8, player_occupies) >= 3) return PRIMING;
        if (!(nothing_to_hit || well_behind)) return ATTACKING;
        candidate = PRIMING;
    }
    return q.back < 2 ? candidate : ANCHORING;
}

// The player is ahead in the race and the opponent still has checkers back.
int classify_ahead(const Board& b, const PlanQuantities& q) {
    if (!player_has_checker_on(b, 13, 24) && b[kPlayerBar] <= 0 && player_checkers_on(b, 7, 12) < 4)
        return RACING;
    if (!(player_checkers_on(b, 1, 12) > 7 && count_points(b, 1, 6, opponent_holds) < 2)) return RACING;

    if (q.opp_on_bar == 1) return ATTACKING;
    for (int k = 1; k <= 5; ++k) {
        if (b[k] != -1) continue;
        // The lowest opponent blot in the home board: attack it from above.
        return player_has_checker_on(b, k + 1, 6) ? ATTACKING : RACING;
    }
    if (b[6] == -1) return RACING;
    if (q.back > 1) return ATTACKING;

    // A prime in front of the opponent's rearmost home-board point.
    int start = 6;
    if (b[5] >= 0) {
        int s = 0;
        for (int p = 4; p >= 1; --p) {
            if (b[p] < 0) {
                s = p;
                break;
            }
        }
        if (s == 0) return RACING;
        start = s + 1;
    }
    int longest = 0, run = 0;
    for (int p = start; p <= 11; ++p) {
        run = player_holds(b, p) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest > 2 ? PRIMING : RACING;
}

}  // namespace

int classify_game_plan(const Board& b) {
    // is_race already demands both bars empty.
    if (is_race(b)) return PURERACE;
    const PlanQuantities q = plan_quantities(b);
    const bool not_ahead = q.player_pips >= q.opponent_pips;
    if (q.opp_back > 0) return not_ahead ? classify_behind(b, q) : classify_ahead(b, q);
    if (q.opp_back == 0 && not_ahead) {
        if (q.back > 1) return ANCHORING;
        const bool opponent_far_clear = !std::any_of(b.begin() + 1, b.begin() + 14, [](int32_t n) { return n < 0; }) &&
                                        b[kOpponentBar] <= 0;
        if (q.player_off < q.opponent_off && opponent_far_clear) return ATTACKING;
    }
    return RACING;
}

const char* game_plan_name(int plan) {
    return plan >= 0 && plan < 5 ? kPlanNames[plan] : "unknown";
}

int game_plan_pair_index(int player_plan, int opponent_plan) { return 4 * player_plan + opponent_plan - 5; }

const char* game_plan_pair_name(int index) {
    return index >= 0 && index < kPairNetworks ? kPairNames[index] : "unknown";
}

}  // namespace ravek
