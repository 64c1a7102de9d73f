// A frozen copy of the position features, escape tables and network encodings
// as they stood before their optimisation, kept as the reference the engine's
// versions must match bit for bit (tests/cpp/test_encoding_equivalence.cpp).
// Do not edit or "improve" it: its only worth is that it is the old code.
// Include from one test file only (its functions are not inline).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "core/types.h"

// ---- board.cpp: flip_board ----
namespace ravek::reference {
Board flip_board(const Board& b) {
    Board f;
    f[kOpponentBar] = b[kPlayerBar];
    f[kPlayerBar] = b[kOpponentBar];
    // Negated through unsigned so a malformed INT32_MIN entry wraps instead of overflowing.
    for (int i = 1; i <= 24; ++i) f[i] = static_cast<int32_t>(0u - static_cast<uint32_t>(b[25 - i]));
    return f;
}
}  // namespace ravek::reference

// ---- escape.cpp ----
namespace ravek::reference {

constexpr int kEscapeMasks = 4096;

struct EscapeTables {
    std::array<int32_t, kEscapeMasks> containment;
    std::array<int32_t, kEscapeMasks> escape;
};
namespace {

bool blocked(uint32_t mask, int pips) { return (mask >> (pips - 1)) & 1u; }

// Rolls over the 21 die pairs that reach past `mask`; with `past` > 0 only
// pairs whose total exceeds `past` pips count.
int32_t count_rolls(uint32_t mask, int past) {
    int32_t n = 0;
    for (int hi = 1; hi <= 6; ++hi) {
        for (int lo = 1; lo <= hi; ++lo) {
            if (hi + lo <= past) continue;
            if (hi == lo) {
                if (!blocked(mask, hi) && !blocked(mask, 2 * hi)) n += 1;
            } else if (!blocked(mask, hi + lo) && !(blocked(mask, hi) && blocked(mask, lo))) {
                n += 2;
            }
        }
    }
    return n;
}

EscapeTables build_tables() {
    EscapeTables t{};
    for (uint32_t m = 0; m < kEscapeMasks; ++m) t.containment[m] = count_rolls(m, 0);
    t.escape[0] = 0;
    for (uint32_t m = 1; m < kEscapeMasks; ++m) {
        const int nearest = __builtin_ctz(m) + 1;
        t.escape[m] = count_rolls(m, nearest);
    }
    return t;
}

}  // namespace

const EscapeTables& escape_tables() {
    // A function-local static is built exactly once; concurrent first callers
    // block until it is complete.
    static const EscapeTables tables = build_tables();
    return tables;
}

void init_escape_tables() { (void)escape_tables(); }

int count_escapes(const int32_t counts[25], int n) {
    uint32_t mask = 0;
    const int span = std::min(n, 12);
    for (int k = 0; k < span; ++k) {
        const int i = 24 - n + k;
        if (i < 0 || i > 24) continue;
        if (std::clamp(counts[i], 0, 15) >= 2) mask |= 1u << k;
    }
    return escape_tables().escape[mask];
}

}  // namespace ravek::reference

// ---- features.cpp ----
namespace ravek::reference {
namespace {

constexpr float kOneOver36 = 1.0f / 36.0f;

// ---- Board reading ---------------------------------------------------------

bool open_point(const Board& b, int p) { return b[p] >= -1; }
bool opponent_holds(const Board& b, int p) { return b[p] <= -2; }
bool player_holds(const Board& b, int p) { return b[p] >= 2; }
bool opponent_blot(const Board& b, int p) { return b[p] == -1; }
int64_t player_checkers(const Board& b, int p) { return std::max(b[p], 0); }
int64_t player_bar(const Board& b) { return std::max(b[kPlayerBar], 0); }

int opp_top(const Board& b) {
    for (int p = 24; p >= 1; --p)
        if (b[p] < 0) return p;
    return 0;
}

int saturate(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

// ---- Rolls -----------------------------------------------------------------

// The 21 rolls 1-1, 2-1, 2-2, 3-1, ..., 6-6 (hi ascending, then lo ascending),
// as bits of a mask; a set of rolls is counted in the 36 ordered outcomes.
constexpr int roll_index(int hi, int lo) { return hi * (hi - 1) / 2 + (lo - 1); }
constexpr int kRolls = 21;
constexpr uint32_t kDoubleRolls = (1u << 0) | (1u << 2) | (1u << 5) | (1u << 9) | (1u << 14) | (1u << 20);

uint32_t roll_bit(int d1, int d2) { return 1u << roll_index(std::max(d1, d2), std::min(d1, d2)); }
bool is_double_roll(int r) { return (kDoubleRolls >> r) & 1u; }
int roll_weight(int r) { return is_double_roll(r) ? 1 : 2; }

int count_outcomes(uint32_t rolls) {
    return __builtin_popcount(rolls & kDoubleRolls) + 2 * __builtin_popcount(rolls & ~kDoubleRolls);
}

// Rolls with at least one die showing `die`.
constexpr std::array<uint32_t, 7> kRollsWithDie = [] {
    std::array<uint32_t, 7> m{};
    for (int hi = 1; hi <= 6; ++hi)
        for (int lo = 1; lo <= hi; ++lo) {
            m[hi] |= 1u << roll_index(hi, lo);
            m[lo] |= 1u << roll_index(hi, lo);
        }
    return m;
}();

// The pip-loss move set: per roll, a non-double (hi, lo) moves lo, hi, then
// hi + lo pips; a double d-d moves d, 2d, 3d, then 4d pips.
struct PipLossMoves {
    struct Move {
        int8_t pips = 0;
        int8_t dice = 0;  // 1 = a single die; 2..4 = combined
    };
    std::array<std::array<Move, 4>, kRolls> moves{};
    std::array<int8_t, kRolls> count{};
    std::array<int8_t, kRolls> hi{}, lo{};
    // For each distance 1..24, the (roll, move) pairs moving exactly that far.
    std::array<std::array<int8_t, 16>, 25> cover_roll{}, cover_move{};
    std::array<int8_t, 25> cover_count{};
};

constexpr PipLossMoves make_piploss_moves() {
    PipLossMoves t{};
    for (int h = 1; h <= 6; ++h) {
        for (int l = 1; l <= h; ++l) {
            const int r = roll_index(h, l);
            t.hi[r] = static_cast<int8_t>(h);
            t.lo[r] = static_cast<int8_t>(l);
            if (h == l) {
                for (int m = 1; m <= 4; ++m) t.moves[r][m - 1] = {static_cast<int8_t>(m * h), static_cast<int8_t>(m)};
                t.count[r] = 4;
            } else {
                t.moves[r][0] = {static_cast<int8_t>(l), 1};
                t.moves[r][1] = {static_cast<int8_t>(h), 1};
                t.moves[r][2] = {static_cast<int8_t>(h + l), 2};
                t.count[r] = 3;
            }
            for (int j = 0; j < t.count[r]; ++j) {
                const int k = t.moves[r][j].pips;
                const int n = t.cover_count[k]++;
                t.cover_roll[k][n] = static_cast<int8_t>(r);
                t.cover_move[k][n] = static_cast<int8_t>(j);
            }
        }
    }
    return t;
}

constexpr PipLossMoves kPipLoss = make_piploss_moves();

// ---- Containment -----------------------------------------------------------

// Mask of the 12 points q+1 .. q+12 the player holds (points above 24 are not
// held).
uint32_t held_mask_above(const Board& b, int q) {
    uint32_t mask = 0;
    for (int k = 0; k < 12 && q + 1 + k <= 24; ++k)
        if (player_holds(b, q + 1 + k)) mask |= 1u << k;
    return mask;
}

int fewest_escapes(const Board& b, int q_from, int q_to) {
    const auto& table = escape_tables().containment;
    int fewest = 36;
    for (int q = q_from; q <= q_to; ++q) fewest = std::min(fewest, table[held_mask_above(b, q)]);
    return fewest;
}

}  // namespace

void opponent_point_counts(const Board& b, int32_t out[25]) {
    for (int i = 0; i < 24; ++i) out[i] = b[24 - i] < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(b[24 - i])) : 0;
    out[24] = b[kOpponentBar];
}

std::pair<float, float> prob_no_enter_from_bar(const Board& b) {
    int opponent_home = 0, player_home = 0;
    for (int p = 19; p <= 24; ++p) opponent_home += opponent_holds(b, p);
    for (int p = 1; p <= 6; ++p) player_home += player_holds(b, p);
    return {static_cast<float>(opponent_home * opponent_home) * kOneOver36,
            static_cast<float>(player_home * player_home) * kOneOver36};
}

std::pair<int, int> forward_anchor_points(const Board& b) {
    int player = 0, opponent = 0;
    for (int p = 13; p <= 24; ++p) {
        if (player_holds(b, p)) {
            player = 25 - p;
            break;
        }
    }
    for (int p = 12; p >= 1; --p) {
        if (opponent_holds(b, p)) {
            opponent = p;
            break;
        }
    }
    return {player, opponent};
}

int hitting_shots(const Board& b) {
    uint32_t hits = 0;
    for (int blot = 1; blot <= 23; ++blot) {
        if (!opponent_blot(b, blot)) continue;
        for (int hitter = blot + 1; hitter <= 24; ++hitter) {
            if (b[hitter] <= 0) continue;
            const int k = hitter - blot;
            if (k <= 6) hits |= kRollsWithDie[k];
            for (int hi = 2; hi <= 6; ++hi) {
                const int lo = k - hi;
                if (lo < 1 || lo >= hi) continue;
                if (open_point(b, blot + hi) || open_point(b, blot + lo)) hits |= roll_bit(hi, lo);
            }
            for (int d = 1; d <= 6; ++d) {
                for (int m = 2; m <= 4; ++m) {
                    if (m * d != k) continue;
                    bool clear = true;
                    for (int l = 1; l < m; ++l) clear = clear && open_point(b, blot + l * d);
                    if (clear) hits |= roll_bit(d, d);
                }
            }
        }
    }
    return count_outcomes(hits);
}

namespace {

// For hitter distances g and t (1..25) of two blots: the die v of a double
// whose steps reach both (v = gcd(g, t) <= 6 with g/v + t/v <= 4), else 0.
constexpr std::array<std::array<int8_t, 26>, 26> kDoubleStep = [] {
    std::array<std::array<int8_t, 26>, 26> t{};
    for (int g = 1; g <= 25; ++g) {
        for (int h = 1; h <= 25; ++h) {
            int a = g, c = h;
            while (c != 0) {
                const int r = a % c;
                a = c;
                c = r;
            }
            if (a <= 6 && g / a + h / a <= 4) t[g][h] = static_cast<int8_t>(a);
        }
    }
    return t;
}();

}  // namespace

int double_hitting_shots(const Board& b) {
    // The player's checkers on the points and the bar, from the lowest point up.
    std::array<int, 25> hitter_point;
    std::array<int64_t, 25> hitter_checkers;
    int n_hitters = 0;
    for (int h = 1; h <= 25; ++h) {
        const int64_t c = h == kPlayerBar ? player_bar(b) : player_checkers(b, h);
        if (c > 0) {
            hitter_point[n_hitters] = h;
            hitter_checkers[n_hitters++] = c;
        }
    }
    // Opponent blots in increasing point order, each with its first hitter (the
    // lowest point above it); its hitters run from there to the end.
    std::array<int, 24> blot_point, first_hitter;
    int n_blots = 0;
    for (int p = 1, h = 0; p <= 24; ++p) {
        if (!opponent_blot(b, p)) continue;
        while (h < n_hitters && hitter_point[h] <= p) ++h;
        blot_point[n_blots] = p;
        first_hitter[n_blots++] = h;
    }

    uint32_t hits = 0;
    for (int i = 0; i < n_blots; ++i) {
        const int P = blot_point[i];
        for (int j = i + 1; j < n_blots; ++j) {
            const int R = blot_point[j];
            // Neither rule reaches beyond 18 pips (three steps of a 6).
            for (int x = first_hitter[i]; x < n_hitters && hitter_point[x] - P <= 18; ++x) {
                const int g = hitter_point[x] - P;
                for (int y = first_hitter[j]; y < n_hitters && hitter_point[y] - R <= 18; ++y) {
                    const int t = hitter_point[y] - R;
                    // One die hits each blot, with two different checkers.
                    if (g <= 6 && t <= 6 && (x != y || hitter_checkers[x] >= 2)) hits |= roll_bit(g, t);
                    // A double whose steps reach both blots.
                    if (const int v = kDoubleStep[g][t]) {
                        bool clear = true;
                        for (int l = 1; l < g / v && P + v * l <= 24; ++l) clear = clear && !opponent_holds(b, P + v * l);
                        for (int l = 1; l < t / v && R + v * l <= 24; ++l) clear = clear && !opponent_holds(b, R + v * l);
                        if (clear) hits |= roll_bit(v, v);
                    }
                }
            }
        }
        // One checker hits this blot and goes on to hit another below it.
        for (int x = first_hitter[i]; x < n_hitters && hitter_point[x] - P <= 6; ++x) {
            const int f = hitter_point[x] - P;
            for (int e = 1; e <= 6; ++e)
                if (P - e >= 1 && opponent_blot(b, P - e)) hits |= roll_bit(f, e);
            if (P - 2 * f >= 1 && open_point(b, P - f)) {
                const int below = P - 2 * f;
                if (opponent_blot(b, below) || (b[below] >= 0 && P - 3 * f >= 1 && opponent_blot(b, P - 3 * f)))
                    hits |= roll_bit(f, f);
            }
        }
        // A double walking down onto this blot, hitting another on the way.
        for (int d = 1; d <= 6; ++d) {
            if (P + d <= 24 && opponent_holds(b, P + d)) continue;
            bool passed_blot = P + d <= 24 && opponent_blot(b, P + d);
            for (int m = 2; m <= 4 && P + m * d <= 24; ++m) {
                const int q = P + m * d;
                if (opponent_blot(b, q)) {
                    passed_blot = true;
                } else if (b[q] >= 1) {
                    if (passed_blot) hits |= roll_bit(d, d);
                } else if (opponent_holds(b, q)) {
                    break;
                }
            }
        }
    }
    return count_outcomes(hits);
}

int back_escapes(const Board& b) {
    int a = 0;
    for (int p = 24; p >= 19; --p) {
        if (b[p] > 0) {
            a = p;
            break;
        }
    }
    if (a == 0) return 36;
    int n = 0;
    for (int hi = 1; hi <= 6; ++hi) {
        for (int lo = 1; lo < hi; ++lo) {
            const int to = a - hi - lo;
            if (to <= 15 && open_point(b, to) && (open_point(b, a - hi) || open_point(b, a - lo))) n += 2;
        }
        // A double: the first number of steps that reaches 15 or lower decides.
        for (int m = 1; m <= 4; ++m) {
            const int at = a - m * hi;
            if (!open_point(b, at)) break;
            if (m >= 2 && at <= 15) {
                n += 1;
                break;
            }
        }
    }
    return n;
}

int max_point(const Board& b) {
    for (int p = 24; p >= 1; --p)
        if (b[p] > 0) return p;
    return 0;
}

int max_anchor_point(const Board& b) {
    for (int p = 24; p >= 1; --p)
        if (player_holds(b, p)) return p;
    return 0;
}

int break_contact(const Board& b) {
    const int top = opp_top(b);
    if (top == 0) return 0;
    int64_t pips = (25 - top) * player_bar(b);
    for (int p = top + 1; p <= 24; ++p) pips += (p - top) * player_checkers(b, p);
    return saturate(pips);
}

int free_pip(const Board& b) {
    const int top = opp_top(b);
    if (top == 0) return 0;
    int64_t pips = 0;
    for (int p = 1; p < top; ++p) pips += p * player_checkers(b, p);
    return saturate(pips);
}

int compute_piploss(const Board& b) {
    bool opponent_left = b[kOpponentBar] > 0;
    for (int p = 1; p <= 24 && !opponent_left; ++p) opponent_left = b[p] < 0;
    if (!opponent_left) return 0;

    int home_occupied = 0;
    for (int p = 1; p <= 6; ++p) home_occupied += b[p] >= 1;
    const int lowest_blot = home_occupied >= 3 ? 1 : 3;
    const int64_t on_bar = player_bar(b);

    // Per roll and move: the most advanced point hitter, and whether the bar
    // checker hits.
    std::array<std::array<int8_t, 4>, kRolls> best_hitter{};
    std::array<std::array<bool, 4>, kRolls> bar_hits{};
    bool any_hit = false;
    for (int blot = lowest_blot; blot <= 24; ++blot) {
        if (!opponent_blot(b, blot)) continue;
        for (int hitter = blot + 1; hitter <= 25; ++hitter) {
            if (hitter == kPlayerBar) {
                if (on_bar == 0) continue;
            } else if (b[hitter] <= 0 || (hitter <= 6 && b[hitter] == 2)) {
                continue;  // a made home point is not broken to hit
            }
            const int k = hitter - blot;
            for (int c = 0; c < kPipLoss.cover_count[k]; ++c) {
                const int r = kPipLoss.cover_roll[k][c], j = kPipLoss.cover_move[k][c];
                const int dice = kPipLoss.moves[r][j].dice;
                bool possible = true;
                if (dice >= 2) {
                    const int hi = kPipLoss.hi[r], lo = kPipLoss.lo[r];
                    if (hi != lo) {
                        possible = open_point(b, blot + hi) || open_point(b, blot + lo);
                    } else {
                        for (int l = 1; l < dice; ++l) possible = possible && open_point(b, blot + l * hi);
                    }
                }
                if (!possible) continue;
                any_hit = true;
                if (hitter == kPlayerBar) bar_hits[r][j] = true;
                else best_hitter[r][j] = std::max<int8_t>(best_hitter[r][j], static_cast<int8_t>(hitter));
            }
        }
    }

    if (!any_hit) return 0;

    int total = 0;
    for (int r = 0; r < kRolls; ++r) {
        const int hi = kPipLoss.hi[r], lo = kPipLoss.lo[r];
        int loss = 0;
        for (int j = 0; j < kPipLoss.count[r]; ++j) {
            const int pips = kPipLoss.moves[r][j].pips;
            const bool single = kPipLoss.moves[r][j].dice == 1;
            if (on_bar == 0) {
                if (best_hitter[r][j] > 0) loss = std::max(loss, best_hitter[r][j] - pips);
            } else if (on_bar == 1) {
                if (bar_hits[r][j]) loss = std::max(loss, 25 - pips);
            } else if (single && bar_hits[r][j]) {
                loss = std::max(loss, 25 - pips);
            }
        }
        if (on_bar == 1) {
            // Besides the bar checker, one checker from the points may hit
            // with a single die, provided the other die (for a double, its
            // second step) enters the bar checker.
            for (int j = 0; j < kPipLoss.count[r]; ++j) {
                if (kPipLoss.moves[r][j].dice != 1 || best_hitter[r][j] == 0) continue;
                const int other = hi != lo ? (j == 0 ? hi : lo) : 2 * hi;
                if (opponent_holds(b, 25 - other)) continue;
                loss = std::max(loss, best_hitter[r][j] - kPipLoss.moves[r][j].pips);
                break;
            }
        }
        total += loss * roll_weight(r);
    }
    return total;
}

int timing_feature(const Board& b) {
    const int top = opp_top(b);
    int64_t t = 24 * player_bar(b);
    int64_t n = player_bar(b);
    for (int p = 24; p >= std::max(13, top + 1); --p) {
        const int64_t c = player_checkers(b, p);
        if (c == 0 || c == 2) continue;
        const int64_t spare = c == 1 ? 1 : c - 2;
        t += (p - 1) * spare;
        n += spare;
    }
    for (int p = std::max(12, top); p >= 7; --p) {
        const int64_t c = player_checkers(b, p);
        t += (p - 1) * c;
        n += c;
    }
    for (int p = 6; p >= 2; --p) {
        const int64_t c = player_checkers(b, p);
        if (c > 2) {
            t += (p - 1) * (c - 2);
            n += c - 2;
        } else if (c < 2 && n >= 2 - c) {
            t -= (p - 1) * (2 - c);
            n -= 2 - c;
        }
    }
    return saturate(std::max<int64_t>(t, 0));
}

float backbone_feature(const Board& b) {
    int64_t weighted = 0, checkers = 0;
    int previous = 0;
    for (int p = 24; p >= 2; --p) {
        if (!player_holds(b, p)) continue;
        if (previous != 0) {
            const int d = previous - p;
            const int w = d <= 6 ? 11 : d <= 11 ? 13 - d : 0;
            const int64_t c = b[previous];
            weighted += w * c;
            checkers += c;
        }
        previous = p;
    }
    if (checkers == 0) return 0.0f;
    return 1.0f - static_cast<float>(weighted) / static_cast<float>(11 * checkers);
}

namespace {

// (points the player holds on 19..24, its checkers there plus the bar).
std::pair<int, int64_t> back_game_counts(const Board& b) {
    int held = 0;
    int64_t checkers = player_bar(b);
    for (int p = 19; p <= 24; ++p) {
        held += player_holds(b, p);
        checkers += player_checkers(b, p);
    }
    return {held, checkers};
}

}  // namespace

float backg_feature(const Board& b) {
    const auto [held, checkers] = back_game_counts(b);
    return held >= 2 ? static_cast<float>(checkers - 3) * 0.25f : 0.0f;
}

float backg1_feature(const Board& b) {
    const auto [held, checkers] = back_game_counts(b);
    return held == 1 ? static_cast<float>(checkers) * 0.125f : 0.0f;
}

int enter_loss(const Board& b) {
    const int64_t on_bar = player_bar(b);
    if (on_bar == 0) return 0;
    const bool two = on_bar >= 2;
    auto entry_blocked = [&](int die) { return opponent_holds(b, 25 - die); };
    int loss = 0;
    for (int i = 1; i <= 6; ++i) {
        if (entry_blocked(i)) {
            loss += 4 * i;
            for (int j = i + 1; j <= 6; ++j) {
                if (entry_blocked(j)) loss += 2 * (i + j);
                else if (two) loss += 2 * i;
            }
        } else if (two) {
            for (int j = i + 1; j <= 6; ++j)
                if (entry_blocked(j)) loss += 2 * j;
        }
    }
    return loss;
}

int containment_loss(const Board& b) { return 36 - fewest_escapes(b, 1, 9); }

int acontainment_loss(const Board& b) {
    const int top = opp_top(b);
    const int reach = top > 0 ? 25 - top : 24;
    if (reach <= 15) return 0;
    return 36 - fewest_escapes(b, 24 - (reach - 1), 9);
}

float containment_feature(const Board& b) { return static_cast<float>(containment_loss(b)) * kOneOver36; }

float acontainment_feature(const Board& b) { return static_cast<float>(acontainment_loss(b)) * kOneOver36; }

int mobility_feature(const Board& b) {
    const auto& table = escape_tables().containment;
    int64_t sum = 0;
    for (int from = 7; from <= 25; ++from) {
        const int64_t checkers = from == kPlayerBar ? player_bar(b) : player_checkers(b, from);
        if (checkers == 0) continue;
        uint32_t mask = 0;
        for (int j = 0; j < 12 && from - 1 - j >= 1; ++j)
            if (opponent_holds(b, from - 1 - j)) mask |= 1u << j;
        sum += table[mask] * (from - 6) * checkers;
    }
    return saturate(sum);
}

int moment2_feature(const Board& b) {
    // Positions are 0-based: point p is p - 1, the bar is 24.
    int64_t n = player_bar(b), sum = 24 * player_bar(b);
    for (int p = 1; p <= 24; ++p) {
        n += player_checkers(b, p);
        sum += (p - 1) * player_checkers(b, p);
    }
    if (n == 0) return 0;
    const int64_t mean = (sum + n - 1) / n;
    if (mean >= 24) return 0;
    int64_t above = 0, spread = 0;
    for (int pos = static_cast<int>(mean) + 1; pos <= 24; ++pos) {
        const int64_t c = pos == 24 ? player_bar(b) : player_checkers(b, pos + 1);
        above += c;
        spread += (pos - mean) * (pos - mean) * c;
    }
    if (above == 0) return 0;
    return saturate((spread + above - 1) / above);
}

int back_rescue_escapes(const Board& b) {
    const int top = opp_top(b);
    if (top == 0) return 36;
    uint32_t mask = 0;
    for (int k = 0; k < std::min(24 - top, 12); ++k)
        if (player_holds(b, top + 1 + k)) mask |= 1u << k;
    return escape_tables().escape[mask];
}

}  // namespace ravek::reference

// ---- encoding.cpp ----
namespace ravek::reference::enc {

constexpr int kTesauroInputs = 196;
constexpr int kExtendedInputs = 244;
namespace {

// Scales are single-precision constants applied to (float)(integer).
constexpr float kHalf = 0.5f;
constexpr float kFifth = 0.2f;
constexpr float kOneOver6 = 1.0f / 6.0f;
constexpr float kOneOver15 = 1.0f / 15.0f;
constexpr float kOneOver24 = 1.0f / 24.0f;
constexpr float kOneOver36 = 1.0f / 36.0f;
constexpr float kOneOver167 = 1.0f / 167.0f;
constexpr float kOneOver294 = 1.0f / 294.0f;
constexpr float kOneOver432 = 1.0f / 432.0f;
constexpr float kOneOver1296 = 1.0f / 1296.0f;
constexpr float kOneOver3600 = 1.0f / 3600.0f;
constexpr float kHundredth = 0.01f;
constexpr float kMoment2Scale = 0.0025f;

// Four units of one point's count, negative counts as 0 and counts above 15
// as 15: at least 1, 2, 3 checkers, then half of each checker beyond 3.
void point_units(float* out, int64_t count) {
    const int n = static_cast<int>(std::clamp<int64_t>(count, 0, kCheckersPerSide));
    out[0] = n >= 1 ? 1.0f : 0.0f;
    out[1] = n >= 2 ? 1.0f : 0.0f;
    out[2] = n >= 3 ? 1.0f : 0.0f;
    out[3] = n >= 4 ? static_cast<float>(n - 3) * kHalf : 0.0f;
}

// Both sides' point units at 0 and `opponent_base`, in the player's numbering.
void all_point_units(float* out, const Board& b, int opponent_base) {
    for (int p = 1; p <= 24; ++p) {
        point_units(out + 4 * (p - 1), b[p]);
        point_units(out + opponent_base + 4 * (p - 1), -int64_t{b[p]});
    }
}

// 15 minus the checkers on the points and the bar; summed wide so that any
// 26 ints give a defined answer.
int64_t player_borne_off(const Board& b) {
    int64_t on_board = b[kPlayerBar];
    for (int p = 1; p <= 24; ++p) on_board += std::max(b[p], 0);
    return kCheckersPerSide - on_board;
}

int64_t opponent_borne_off(const Board& b) {
    int64_t on_board = b[kOpponentBar];
    for (int p = 1; p <= 24; ++p) on_board += std::max<int64_t>(-int64_t{b[p]}, 0);
    return kCheckersPerSide - on_board;
}

// OFF1..OFF3: the borne-off count in three ramps of five checkers. The count
// is clamped to 0..15, the range the ramps are defined for, so a board with
// more than 15 checkers of a side (or a negative bar) still encodes sanely.
void borne_off_units(float* out, int64_t borne_off) {
    const int o = static_cast<int>(std::clamp<int64_t>(borne_off, 0, kCheckersPerSide));
    out[0] = o <= 4 ? static_cast<float>(o) * kFifth : 1.0f;
    out[1] = o <= 5 ? 0.0f : o <= 9 ? static_cast<float>(o - 5) * kFifth : 1.0f;
    out[2] = o <= 10 ? 0.0f : static_cast<float>(o - 10) * kFifth;
}

float scaled(int v, float scale) { return static_cast<float>(v) * scale; }

// The 22 feature inputs of one side, with s seen from that side.
void feature_inputs(float* out, const Board& s) {
    out[0] = prob_no_enter_from_bar(s).first;
    // No forward anchor is marked by 2.0, outside the 0..1 range of the rest.
    const int anchor = forward_anchor_points(s).first;
    out[1] = anchor > 0 ? scaled(anchor, kOneOver6) : 2.0f;
    out[2] = scaled(hitting_shots(s), kOneOver36);
    out[3] = scaled(double_hitting_shots(s), kOneOver36);
    out[4] = scaled(back_escapes(s), kOneOver36);
    out[5] = scaled(max_point(s), kOneOver24);
    out[6] = scaled(max_anchor_point(s), kOneOver24);
    out[7] = scaled(break_contact(s), kOneOver167);
    out[8] = scaled(free_pip(s), kHundredth);
    out[9] = scaled(compute_piploss(s), kOneOver432);
    const float k = static_cast<float>(acontainment_loss(s));
    out[10] = k * kOneOver36;
    out[11] = k * k * kOneOver1296;
    const float j = static_cast<float>(containment_loss(s));
    out[12] = j * kOneOver36;
    out[13] = j * j * kOneOver1296;
    out[14] = scaled(mobility_feature(s), kOneOver3600);
    out[15] = scaled(moment2_feature(s), kMoment2Scale);
    out[16] = scaled(enter_loss(s), kOneOver294);
    out[17] = scaled(timing_feature(s), kHundredth);
    out[18] = backbone_feature(s);
    out[19] = backg_feature(s);
    out[20] = backg1_feature(s);
    out[21] = scaled(back_rescue_escapes(s), kOneOver36);
}

constexpr int kTesauroOpponentBase = 98;
constexpr int kBlock = 122;
constexpr int kBarOffset = 96;
constexpr int kOffOffset = 97;
constexpr int kFeatureOffset = 100;

}  // namespace

float* compute_tesauro_inputs(float* out, const Board& b) {
    all_point_units(out, b, kTesauroOpponentBase);
    out[kBarOffset] = static_cast<float>(b[kPlayerBar]) * kHalf;
    // Unclamped: a side with more than 15 checkers gets a negative fraction.
    out[kOffOffset] = static_cast<float>(player_borne_off(b)) * kOneOver15;
    out[kTesauroOpponentBase + kBarOffset] = static_cast<float>(b[kOpponentBar]) * kHalf;
    out[kTesauroOpponentBase + kOffOffset] = static_cast<float>(opponent_borne_off(b)) * kOneOver15;
    return out;
}

float* compute_extended_contact_inputs(float* out, const Board& b) {
    all_point_units(out, b, kBlock);
    out[kBarOffset] = static_cast<float>(b[kPlayerBar]) * kHalf;
    out[kBlock + kBarOffset] = static_cast<float>(b[kOpponentBar]) * kHalf;

    borne_off_units(out + kOffOffset, player_borne_off(b));
    feature_inputs(out + kFeatureOffset, b);
    // The opponent's features describe it as the board's player.
    borne_off_units(out + kBlock + kOffOffset, opponent_borne_off(b));
    feature_inputs(out + kBlock + kFeatureOffset, flip_board(b));
    return out;
}

void encode_board_rows(const int32_t* boards, int64_t rows, int n_inputs, float* out) {
    if (n_inputs <= 0) return;
    const int width = std::min(n_inputs, kExtendedInputs);
    float scratch[kExtendedInputs];
    for (int64_t i = 0; i < rows; ++i) {
        Board b;
        std::memcpy(b.data(), boards + i * kBoardSize, sizeof b);
        float* row = out + i * n_inputs;
        if (n_inputs == kTesauroInputs) {
            compute_tesauro_inputs(row, b);
        } else if (width == kExtendedInputs) {
            compute_extended_contact_inputs(row, b);
        } else {
            // A prefix of the extended inputs goes through a full-width buffer.
            std::memcpy(row, compute_extended_contact_inputs(scratch, b), width * sizeof(float));
        }
        if (n_inputs > width) std::fill(row + width, row + n_inputs, 0.0f);
    }
}

}  // namespace ravek::reference::enc
