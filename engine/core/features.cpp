#include "core/features.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "core/escape.h"
#include "core/multiversion.h"

namespace ravek {
namespace {

constexpr float kOneOver36 = 1.0f / 36.0f;

// ---- Board reading ---------------------------------------------------------

// Sets of points as bits of a mask, bit p for point p (1..24), bit 25 for the
// player's bar; shifting a set right by d moves each point d pips towards home.
constexpr uint32_t points(int lo, int hi) { return ((2u << hi) - 1) & ~((1u << lo) - 1); }
constexpr uint32_t kPoints = points(1, 24);
constexpr uint32_t kBarBit = 1u << kPlayerBar;

// The highest point of a set, 0 for the empty set (bit 0 is never a point).
int highest(uint32_t set) { return 31 - __builtin_clz(set | 1u); }
int lowest(uint32_t set) { return __builtin_ctz(set); }

// Eight 32-bit lanes, in AVX2 registers where the function's copy has them
// and plain integer code elsewhere.
using Lanes = uint32_t __attribute__((vector_size(32)));
using SignedLanes = int32_t __attribute__((vector_size(32)));
using FloatLanes = float __attribute__((vector_size(32)));

uint32_t lane_sum(const Lanes& x) {
    const Lanes a = x + __builtin_shufflevector(x, x, 4, 5, 6, 7, 0, 1, 2, 3);
    const Lanes b = a + __builtin_shufflevector(a, a, 2, 3, 0, 1, 2, 3, 0, 1);
    return b[0] + b[1];
}

// The player's checkers on the points as lanes, lane j of vector k standing
// for point 8k + j + 1: counts c, c * p and c * p * p. Built only when every
// count is at most kSmallCount, so that any sum of them over the 24 points
// stays below 2^31 (24 * 576 * 65535 < 2^30); the pip features then sum
// without a branch per point.
constexpr int32_t kSmallCount = 65535;
constexpr SignedLanes kPointNumbers[3] = {
    {1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}, {17, 18, 19, 20, 21, 22, 23, 24}};

struct CheckerLanes {
    SignedLanes c[3], cp[3], cpp[3];
};

// Sums over the points of `set` (bits 1..24): checkers, their sum of p and
// of p * p.
struct LaneSums {
    int64_t c = 0, cp = 0, cpp = 0;
};

LaneSums lane_sums(const CheckerLanes& lanes, uint32_t set) {
    SignedLanes c{}, cp{}, cpp{};
    for (int k = 0; k < 3; ++k) {
        const SignedLanes in_set = -SignedLanes(((Lanes{} + set) >> Lanes(kPointNumbers[k])) & 1u);
        c += lanes.c[k] & in_set;
        cp += lanes.cp[k] & in_set;
        cpp += lanes.cpp[k] & in_set;
    }
    LaneSums s;
    s.c = static_cast<int32_t>(lane_sum(Lanes(c)));
    s.cp = static_cast<int32_t>(lane_sum(Lanes(cp)));
    s.cpp = static_cast<int32_t>(lane_sum(Lanes(cpp)));
    return s;
}

// One reading of a board, shared by every feature computed from it.
struct BoardView {
    // The player's view of `board`.
    explicit BoardView(const Board& board);
    // Filled by read_both_sides.
    BoardView() = default;

    uint32_t mine = 0;      // the player has a checker there
    uint32_t made = 0;      // the player holds it (2 or more)
    uint32_t blocked = 0;   // the opponent holds it
    uint32_t blots = 0;     // a single opponent checker
    uint32_t theirs = 0;    // any opponent checker
    uint32_t open = 0;      // points not blocked
    uint32_t home_two = 0;  // home points (1..6) with exactly two player checkers
    int top = 0;            // opp_top
    int64_t bar = 0;        // the player's bar, a negative count read as 0
    int64_t opponent_bar = 0;  // the opponent's bar as the board holds it
    // The player's checkers per point (a negative count read as 0), [25] the
    // bar, [0] = 0. Left uninitialised here: the readers write every entry,
    // and a zero-fill first costs as much as the reading.
    std::array<int32_t, 26> count;
    // The counts as lanes, when every count is small (see CheckerLanes).
    bool small_counts = false;
    CheckerLanes lanes;
};

// Adds the count c found on point p to the view's sets and counts.
inline void read_point(BoardView& v, int p, int32_t c) {
    v.mine |= uint32_t{c >= 1} << p;
    v.made |= uint32_t{c >= 2} << p;
    v.blocked |= uint32_t{c <= -2} << p;
    v.blots |= uint32_t{c == -1} << p;
    v.theirs |= uint32_t{c <= -1} << p;
    v.count[p] = std::max(c, 0);
}

// The sets and the bars read, the rest follows.
inline void finish_view(BoardView& v, int32_t bar, int32_t opponent_bar) {
    v.count[0] = 0;
    v.count[kPlayerBar] = std::max(bar, 0);
    v.open = kPoints & ~v.blocked;
    v.top = highest(v.theirs);
    v.bar = v.count[kPlayerBar];
    v.opponent_bar = opponent_bar;
    SignedLanes largest = SignedLanes{} + v.count[kPlayerBar];
    for (int k = 0; k < 3; ++k) {
        std::memcpy(&v.lanes.c[k], &v.count[8 * k + 1], sizeof v.lanes.c[k]);
        largest = largest > v.lanes.c[k] ? largest : v.lanes.c[k];
    }
    v.small_counts = true;
    for (int j = 0; j < 8; ++j) v.small_counts = v.small_counts && largest[j] <= kSmallCount;
    if (!v.small_counts) return;
    for (int k = 0; k < 3; ++k) {
        v.lanes.cp[k] = v.lanes.c[k] * kPointNumbers[k];
        v.lanes.cpp[k] = v.lanes.cp[k] * kPointNumbers[k];
    }
}

BoardView::BoardView(const Board& b) {
    for (int p = 1; p <= 24; ++p) read_point(*this, p, b[p]);
    for (int p = 1; p <= 6; ++p) home_two |= uint32_t{b[p] == 2} << p;
    finish_view(*this, b[kPlayerBar], b[kOpponentBar]);
}

// The player's view and the opponent's (that of flip_board(b)) from one
// reading of the board: point p of the board is point 25 - p of the
// opponent's, with its count negated as flip_board negates it.
void read_both_sides(const Board& b, BoardView& player, BoardView& opponent) {
    for (int p = 1; p <= 24; ++p) {
        const int32_t c = b[p];
        const int32_t flipped = static_cast<int32_t>(0u - static_cast<uint32_t>(c));
        read_point(player, p, c);
        read_point(opponent, 25 - p, flipped);
    }
    for (int p = 1; p <= 6; ++p) {
        player.home_two |= uint32_t{b[p] == 2} << p;
        opponent.home_two |= uint32_t{b[25 - p] == -2} << p;
    }
    finish_view(player, b[kPlayerBar], b[kOpponentBar]);
    finish_view(opponent, b[kOpponentBar], b[kPlayerBar]);
}

// Sums over the player's checkers on the points of a set: their number, and
// their pips measured from point `from` (sum of (p - from) * checkers). Exact
// for any counts (at most 24 * 24 * 2^31).
struct PointSums {
    int64_t checkers = 0, pips = 0;
};

PointSums point_sums(const BoardView& v, uint32_t set, int from) {
    PointSums s;
    if (v.small_counts) {
        const LaneSums l = lane_sums(v.lanes, set);
        s.checkers = l.c;
        s.pips = l.cp - from * l.c;
        return s;
    }
    for (uint32_t x = set & v.mine; x != 0; x &= x - 1) {
        const int p = lowest(x);
        const int64_t c = v.count[p];
        s.checkers += c;
        s.pips += (p - from) * c;
    }
    return s;
}

int saturate(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

// ---- Rolls -----------------------------------------------------------------

// The 21 rolls 1-1, 2-1, 2-2, 3-1, ..., 6-6 (hi ascending, then lo ascending),
// as bits of a mask; a set of rolls is counted in the 36 ordered outcomes.
constexpr int roll_index(int hi, int lo) { return hi * (hi - 1) / 2 + (lo - 1); }
constexpr uint32_t kDoubleRolls = (1u << 0) | (1u << 2) | (1u << 5) | (1u << 9) | (1u << 14) | (1u << 20);

uint32_t roll_bit(int d1, int d2) { return 1u << roll_index(std::max(d1, d2), std::min(d1, d2)); }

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

// ---- The features, from a view ---------------------------------------------

std::pair<float, float> prob_no_enter_of(const BoardView& v) {
    const int opponent_home = __builtin_popcount(v.blocked & points(19, 24));
    const int player_home = __builtin_popcount(v.made & points(1, 6));
    return {static_cast<float>(opponent_home * opponent_home) * kOneOver36,
            static_cast<float>(player_home * player_home) * kOneOver36};
}

int player_forward_anchor(const BoardView& v) {
    const uint32_t anchors = v.made & points(13, 24);
    return anchors != 0 ? 25 - lowest(anchors) : 0;
}

// `rolls` when `cond` holds, else none; branch-free, as the conditions below
// follow the board and predict poorly.
uint32_t when(bool cond, uint32_t rolls) { return rolls & (0u - static_cast<uint32_t>(cond)); }

// ---- Rolls as lanes --------------------------------------------------------

// The hits of every roll at once, one roll per lane of eight-lane vectors
// (AVX2 where the function's copy has it, plain integer code elsewhere): lane
// k of the two non-double vectors is the k-th roll (hi, lo) of hi = 2..6,
// lo = 1..hi - 1 (lane 15 is idle), lane d - 1 of the double vector the roll
// d-d (lanes 6 and 7 idle). An idle lane shifts every set by 31 pips, which
// leaves no point.

constexpr Lanes kLo[2] = {{1, 1, 2, 1, 2, 3, 1, 2}, {3, 4, 1, 2, 3, 4, 5, 31}};
constexpr Lanes kHi[2] = {{2, 3, 3, 4, 4, 4, 5, 5}, {5, 5, 6, 6, 6, 6, 6, 31}};
constexpr Lanes kSum[2] = {{3, 4, 5, 5, 6, 7, 6, 7}, {8, 9, 7, 8, 9, 10, 11, 31}};
constexpr Lanes kStep1 = {1, 2, 3, 4, 5, 6, 31, 31};
constexpr Lanes kStep2 = {2, 4, 6, 8, 10, 12, 31, 31};
constexpr Lanes kStep3 = {3, 6, 9, 12, 15, 18, 31, 31};
constexpr Lanes kStep4 = {4, 8, 12, 16, 20, 24, 31, 31};

// Where each roll's checkers may go with the open points of a board: a
// non-double moves lo, hi, or hi + lo pips with one of the two single-die
// points open; a double moves d, 2d, 3d or 4d pips through open points.
struct RollPaths {
    Lanes sum_paths[2];         // per non-double: (open >> hi) | (open >> lo)
    Lanes path1, path2, path3;  // per double: the steps before 2d, 3d, 4d open
};

// The vectors pass by reference: a vector argument or result would take a
// different calling convention in each copy of a function.
void roll_paths(uint32_t open, RollPaths& r) {
    const Lanes o = Lanes{} + open;
    for (int k = 0; k < 2; ++k) r.sum_paths[k] = (o >> kHi[k]) | (o >> kLo[k]);
    r.path1 = o >> kStep1;
    r.path2 = r.path1 & (o >> kStep2);
    r.path3 = r.path2 & (o >> kStep3);
}

// The points each roll reaches from the checkers `from`: the two non-double
// vectors, then the double one.
void reached(const RollPaths& r, uint32_t from, Lanes (&out)[3]) {
    const Lanes h = Lanes{} + from;
    for (int k = 0; k < 2; ++k) out[k] = (h >> kLo[k]) | (h >> kHi[k]) | ((h >> kSum[k]) & r.sum_paths[k]);
    out[2] = (h >> kStep1) | ((h >> kStep2) & r.path1) | ((h >> kStep3) & r.path2) | ((h >> kStep4) & r.path3);
}

// highest() of each lane, for sets of points 1..24 only: x >> 1 is below
// 2^24, so its float is exact and its exponent is highest(x) - 1 (biased by
// 127).
void lane_highest(const Lanes& x, Lanes& out) {
    const FloatLanes f = __builtin_convertvector(SignedLanes(x >> 1), FloatLanes);
    const SignedLanes e = (SignedLanes(f) >> 23) - 126;
    out = Lanes(e) & Lanes(x != 0);
}

// Each set of rolls below is built from all blots and hitters at once: a set
// of checkers shifted right by d is where they land after moving d pips, and
// ANDing with `open` keeps the landings a checker may pass through.
int hitting_shots_of(const BoardView& v, const RollPaths& paths) {
    const uint32_t hitters = v.mine, blots = v.blots;
    if (hitters == 0 || blots == 0) return 0;
    Lanes hit[3];
    reached(paths, hitters, hit);
    // A lane that hits holds all ones; a non-double counts two outcomes.
    const Lanes singles = (Lanes((hit[0] & blots) != 0) & 2u) + (Lanes((hit[1] & blots) != 0) & 2u);
    const Lanes doubles = Lanes((hit[2] & blots) != 0) & 1u;
    return static_cast<int>(lane_sum(singles + doubles));
}

int hitting_shots_of(const BoardView& v) {
    RollPaths paths;
    roll_paths(v.open, paths);
    return hitting_shots_of(v, paths);
}

// For a set of dice (bit f - 1 for die f), a 64-bit word with bit 6 * (f - 1)
// set for each: multiplying a 6-bit set by it repeats the set once per die.
constexpr std::array<uint64_t, 64> kSpreadByDie = [] {
    std::array<uint64_t, 64> t{};
    for (int dice = 0; dice < 64; ++dice)
        for (int f = 1; f <= 6; ++f)
            if ((dice >> (f - 1)) & 1) t[dice] |= uint64_t{1} << (6 * (f - 1));
    return t;
}();

// kChainRolls[f - 1][w]: the rolls (f, e) for the set w of points below a
// blot, bit i - 1 of w standing for e = 7 - i.
constexpr std::array<std::array<uint32_t, 64>, 6> kChainRolls = [] {
    std::array<std::array<uint32_t, 64>, 6> t{};
    for (int f = 1; f <= 6; ++f)
        for (int w = 0; w < 64; ++w)
            for (int i = 1; i <= 6; ++i)
                if ((w >> (i - 1)) & 1) t[f - 1][w] |= 1u << roll_index(std::max(f, 7 - i), std::min(f, 7 - i));
    return t;
}();

int double_hitting_shots_of(const BoardView& v) {
    const uint32_t blots = v.blots;
    // Every way of hitting two needs two blots.
    if (__builtin_popcount(blots) < 2) return 0;
    const uint32_t hitters = v.mine | (v.bar > 0 ? kBarBit : 0);
    const uint32_t doubled = v.made | (v.bar >= 2 ? kBarBit : 0);
    const uint32_t open = v.open, not_theirs = kPoints & ~v.theirs;
    // hit_by[d]: the blots a checker d pips above hits.
    std::array<uint32_t, 7> hit_by{};
    std::array<int, 7> n_hit_by{};
    for (int d = 1; d <= 6; ++d) {
        hit_by[d] = (hitters >> d) & blots;
        n_hit_by[d] = __builtin_popcount(hit_by[d]);
    }

    uint32_t hits = 0;
    // One die hits each blot, with two different checkers: of the ordered
    // pairs (blot hit with hi, another blot hit with lo), the only ones ruled
    // out are those where both hitters are one checker, the lo blot lying
    // hi - lo above the hi blot whose hitter point holds one checker. Only
    // dice that hit at all can: bit d of `hitting` for a die d that does.
    uint32_t hitting = 0;
    for (int d = 1; d <= 6; ++d) hitting |= uint32_t{hit_by[d] != 0} << d;
    for (uint32_t his = hitting & ~3u; his != 0; his &= his - 1) {
        const int hi = lowest(his);
        const uint32_t single_hitter = hit_by[hi] & ~(doubled >> hi);
        for (uint32_t los = hitting & ((1u << hi) - 1); los != 0; los &= los - 1) {
            const int lo = lowest(los);
            const int pairs = n_hit_by[hi] * n_hit_by[lo] - __builtin_popcount(hit_by[hi] & hit_by[lo]);
            const int same_checker = __builtin_popcount((single_hitter << (hi - lo)) & hit_by[lo]);
            hits |= when(pairs > same_checker, roll_bit(hi, lo));
        }
    }
    // One checker hits a blot and goes on to hit another below it with the
    // other die: per blot, the dice that hit it (bit f) and the blots within
    // six below it, as a 6 x 6 matrix of (f, e).
    uint64_t chains = 0;
    for (uint32_t x = blots; x != 0; x &= x - 1) {
        const int p = lowest(x);
        const uint32_t dice = (hitters >> p) & 0x7eu;       // bit f: a hitter f pips above
        const uint32_t below = ((blots << 7) >> p) & 0x7eu;  // bit i: a blot 7 - i pips below
        chains |= uint64_t{below >> 1} * kSpreadByDie[dice >> 1];
    }
    for (int f = 1; f <= 6; ++f) hits |= kChainRolls[f - 1][(chains >> (6 * (f - 1))) & 63u];

    for (int d = 1; d <= 6; ++d) {
        // Two blots, one die each, both with d.
        const bool two_ones = n_hit_by[d] >= 2;
        // A double whose steps reach both blots: one in a single step, the
        // other in one to three steps through points the opponent does not
        // hold.
        const uint32_t two_steps = ((hitters >> d) & open) >> d;
        const uint32_t three_steps = (two_steps & open) >> d;
        const bool both = n_hit_by[d] != 0 && __builtin_popcount(hit_by[d] | ((two_steps | three_steps) & blots)) >= 2;
        // One checker hits with a double and goes on: past an open point to
        // a blot, or past an empty or own point to a blot one step further.
        const uint32_t below = ((hit_by[d] >> d) & open) >> d;
        const bool chain = ((below | ((below & not_theirs) >> d)) & blots) != 0;
        // A double walking down from a point onto a blot, hitting another on
        // the way: `passed` are the walkers that have hit on an earlier step.
        const uint32_t step = (v.mine >> d) & open;
        uint32_t passed = step & blots, clean = step & ~blots, walk = 0;
        for (int m = 2; m <= 4; ++m) {
            walk |= (passed >> d) & blots;
            const uint32_t next_passed = ((passed >> d) & open) | ((clean >> d) & blots);
            clean = (clean >> d) & open & ~blots;
            passed = next_passed;
        }
        hits |= when(two_ones || both || chain || walk != 0, roll_bit(d, d));
    }
    return count_outcomes(hits);
}

// The rolls back_escapes counts, for the rearmost back checker on point a
// (19..24), as conditions on the open points: a roll counts when every point
// of `all` is open (and `all` is not empty) and at least one of `any` is. A
// non-double needs its landing point (when 15 or lower) and one of the two
// single-die points; a double needs every step up to the first that reaches
// 15 or lower, from the second step on.
struct BackEscapeRoll {
    uint32_t all = 0, any = 0;
    int weight = 0;
};

constexpr std::array<std::array<BackEscapeRoll, 21>, 6> kBackEscapeRolls = [] {
    std::array<std::array<BackEscapeRoll, 21>, 6> t{};
    for (int a = 19; a <= 24; ++a) {
        int r = 0;
        for (int hi = 1; hi <= 6; ++hi) {
            for (int lo = 1; lo < hi; ++lo) {
                const int to = a - hi - lo;
                BackEscapeRoll& e = t[a - 19][r++];
                e.all = to <= 15 ? 1u << to : 0u;
                e.any = (1u << (a - hi)) | (1u << (a - lo));
                e.weight = 2;
            }
            BackEscapeRoll& e = t[a - 19][r++];
            int steps = 2;
            while (a - steps * hi > 15) ++steps;
            if (steps <= 4)
                for (int m = 1; m <= steps; ++m) e.all |= 1u << (a - m * hi);
            e.any = e.all;
            e.weight = 1;
        }
    }
    return t;
}();

// kBackEscapeRolls as lanes of 24 (the last three idle): for each rearmost
// point, the sets `all` and `any` and the weight, 0 where `all` is empty.
struct BackEscapeLanes {
    uint32_t all[6][24], any[6][24], weight[6][24];
};

constexpr BackEscapeLanes kBackEscapeLanes = [] {
    BackEscapeLanes t{};
    for (int a = 0; a < 6; ++a)
        for (int r = 0; r < 21; ++r) {
            const BackEscapeRoll& e = kBackEscapeRolls[a][r];
            t.all[a][r] = e.all;
            t.any[a][r] = e.any;
            t.weight[a][r] = e.all != 0 ? static_cast<uint32_t>(e.weight) : 0u;
        }
    return t;
}();

int back_escapes_of(const BoardView& v) {
    const uint32_t back = v.mine & points(19, 24);
    if (back == 0) return 36;
    const int a = highest(back) - 19;
    Lanes n = {};
    for (int k = 0; k < 24; k += 8) {
        Lanes all, any, weight;
        std::memcpy(&all, &kBackEscapeLanes.all[a][k], sizeof all);
        std::memcpy(&any, &kBackEscapeLanes.any[a][k], sizeof any);
        std::memcpy(&weight, &kBackEscapeLanes.weight[a][k], sizeof weight);
        n += weight & Lanes((v.open & all) == all) & Lanes((v.open & any) != 0);
    }
    return static_cast<int>(lane_sum(n));
}

// The points above p (0..24).
constexpr uint32_t points_above(int p) { return kPoints & (~0u << (p + 1)); }

int break_contact_of(const BoardView& v) {
    const int top = v.top;
    if (top == 0) return 0;
    // Sum over p > top of (p - top) * checkers, plus the bar's 25 - top.
    const int64_t pips = point_sums(v, points_above(top), top).pips;
    return saturate(pips + (25 - top) * v.bar);
}

int free_pip_of(const BoardView& v) {
    const int top = v.top;
    if (top == 0) return 0;
    return saturate(point_sums(v, points(1, top - 1), 0).pips);
}

// The expected pips lost: per roll, the most advanced blot a legal-looking
// hit reaches. A non-double (hi, lo) moves lo, hi, then hi + lo pips (one die
// of the sum must land on an open point); a double d-d moves d, 2d, 3d, 4d
// pips through open points.
int piploss_of(const BoardView& v, const RollPaths& paths) {
    if (v.theirs == 0 && v.opponent_bar <= 0) return 0;
    const int home_occupied = __builtin_popcount(v.mine & points(1, 6));
    const uint32_t blots = v.blots & (home_occupied >= 3 ? kPoints : points(3, 24));
    if (blots == 0) return 0;
    // A made home point is not broken to hit.
    const uint32_t hitters = v.mine & ~v.home_two;
    const uint32_t open = v.open;
    const int64_t on_bar = v.bar;
    const uint32_t bar = on_bar > 0 ? kBarBit : 0;

    if (on_bar == 0) {
        // The common case, only checkers on the points hitting: per roll the
        // highest blot any of its moves reaches.
        Lanes hit[3], highest_hit[3];
        reached(paths, hitters, hit);
        for (int k = 0; k < 3; ++k) lane_highest(hit[k] & blots, highest_hit[k]);
        return static_cast<int>(lane_sum(2 * (highest_hit[0] + highest_hit[1]) + highest_hit[2]));
    }

    int total = 0;
    // A checker on the bar: its hits, and with exactly one there, a single-die
    // hit from the points when the other die (for a double, its second step)
    // enters the bar checker.
    auto roll_loss = [&](uint32_t point_single0, uint32_t point_single1, uint32_t bar_single,
                         uint32_t bar_combined, int other0, int other1) {
        if (on_bar >= 2) return highest(bar_single);
        const bool first = point_single0 != 0 && ((v.blocked >> (25 - other0)) & 1u) == 0;
        const bool second = point_single1 != 0 && ((v.blocked >> (25 - other1)) & 1u) == 0;
        const int extra = first ? highest(point_single0) : second ? highest(point_single1) : 0;
        return std::max(highest(bar_single | bar_combined), extra);
    };
    for (int hi = 2; hi <= 6; ++hi) {
        for (int lo = 1; lo < hi; ++lo) {
            const uint32_t sum_path = (open >> hi) | (open >> lo);
            const uint32_t bar_single = ((bar >> lo) | (bar >> hi)) & blots;
            const uint32_t bar_combined = (bar >> (hi + lo)) & blots & sum_path;
            total += 2 * roll_loss((hitters >> lo) & blots, (hitters >> hi) & blots, bar_single, bar_combined, hi, lo);
        }
    }
    for (int d = 1; d <= 6; ++d) {
        uint32_t path = open >> d;
        uint32_t bar_combined = (bar >> (2 * d)) & path;
        path &= open >> (2 * d);
        bar_combined |= (bar >> (3 * d)) & path;
        path &= open >> (3 * d);
        bar_combined |= (bar >> (4 * d)) & path;
        total += roll_loss((hitters >> d) & blots, 0, (bar >> d) & blots, bar_combined & blots, 2 * d, 2 * d);
    }
    return total;
}

int piploss_of(const BoardView& v) {
    RollPaths paths;
    roll_paths(v.open, paths);
    return piploss_of(v, paths);
}

int timing_of(const BoardView& v) {
    const int top = v.top;
    int64_t t = 24 * v.bar;
    int64_t n = v.bar;
    // Points 7..24 with checkers: above 12 and past the opponent's rearmost
    // checker only the spares count (a lone checker is one, a point keeps
    // two); all checkers count elsewhere.
    for (uint32_t x = v.mine & points(7, 24); x != 0; x &= x - 1) {
        const int p = lowest(x);
        const int64_t c = v.count[p];
        const int64_t spare = c == 1 ? 1 : c > 2 ? c - 2 : 0;
        const int64_t counted = p >= 13 && p > top ? spare : c;
        t += (p - 1) * counted;
        n += counted;
    }
    // Home points 6..2 in order: spares above two add, a point short of two
    // takes the missing checkers from those counted so far, if there are
    // enough.
    for (int p = 6; p >= 2; --p) {
        const int64_t c = v.count[p];
        const int64_t missing = c < 2 ? 2 - c : 0;
        const int64_t change = c > 2 ? c - 2 : n >= missing ? -missing : 0;
        t += (p - 1) * change;
        n += change;
    }
    return saturate(std::max<int64_t>(t, 0));
}

float backbone_of(const BoardView& v) {
    int64_t weighted = 0, checkers = 0;
    int previous = 0;
    // The held points from 24 down to 2.
    for (uint32_t held = v.made & points(2, 24); held != 0;) {
        const int p = highest(held);
        held &= ~(1u << p);
        if (previous != 0) {
            const int d = previous - p;
            const int w = d <= 6 ? 11 : d <= 11 ? 13 - d : 0;
            const int64_t c = v.count[previous];  // a held point: its count as is
            weighted += w * c;
            checkers += c;
        }
        previous = p;
    }
    if (checkers == 0) return 0.0f;
    return 1.0f - static_cast<float>(weighted) / static_cast<float>(11 * checkers);
}

// (points the player holds on 19..24, its checkers there plus the bar).
std::pair<int, int64_t> back_game_counts(const BoardView& v) {
    const int64_t checkers = v.bar + point_sums(v, points(19, 24), 0).checkers;
    return {__builtin_popcount(v.made & points(19, 24)), checkers};
}

float backg_of(const std::pair<int, int64_t>& counts) {
    const auto [held, checkers] = counts;
    return held >= 2 ? static_cast<float>(checkers - 3) * 0.25f : 0.0f;
}

float backg1_of(const std::pair<int, int64_t>& counts) {
    const auto [held, checkers] = counts;
    return held == 1 ? static_cast<float>(checkers) * 0.125f : 0.0f;
}

// enter_loss by (two or more on the bar, the entry points blocked as bits
// die - 1).
constexpr std::array<std::array<int, 64>, 2> kEnterLoss = [] {
    std::array<std::array<int, 64>, 2> t{};
    for (int two = 0; two <= 1; ++two) {
        for (int mask = 0; mask < 64; ++mask) {
            auto entry_blocked = [&](int die) { return ((mask >> (die - 1)) & 1) != 0; };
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
            t[two][mask] = loss;
        }
    }
    return t;
}();

// The 6-bit reversal, for turning a window of points read upwards into one
// read downwards.
constexpr std::array<uint8_t, 64> kReverse6 = [] {
    std::array<uint8_t, 64> t{};
    for (int x = 0; x < 64; ++x) {
        int r = 0;
        for (int i = 0; i < 6; ++i) r |= ((x >> i) & 1) << (5 - i);
        t[x] = static_cast<uint8_t>(r);
    }
    return t;
}();

int enter_loss_of(const BoardView& v) {
    if (v.bar == 0) return 0;
    // Die i enters on point 25 - i: points 19..24 read downwards.
    const uint32_t entry = kReverse6[(v.blocked >> 19) & 63u];
    return kEnterLoss[v.bar >= 2][entry];
}

// 36 minus the fewest rolls that escape past the points the player holds
// among q + 1 .. q + 12, over q in q_from..q_to.
int containment_loss_between(const BoardView& v, const EscapeTables& tables, int q_from, int q_to) {
    int fewest = 36;
    for (int q = q_from; q <= q_to; ++q) fewest = std::min(fewest, tables.containment[(v.made >> (q + 1)) & 0xfffu]);
    return 36 - fewest;
}

int containment_loss_of(const BoardView& v, const EscapeTables& tables) {
    return containment_loss_between(v, tables, 1, 9);
}

int acontainment_loss_of(const BoardView& v, const EscapeTables& tables) {
    const int top = v.top;
    const int reach = top > 0 ? 25 - top : 24;
    if (reach <= 15) return 0;
    return containment_loss_between(v, tables, 24 - (reach - 1), 9);
}

int mobility_of(const BoardView& v, const EscapeTables& tables) {
    // Bit i of (window >> (from - 1)) is point from - 12 + i.
    const uint64_t window = uint64_t{v.blocked} << 11;
    int64_t sum = 0;
    for (uint32_t from_set = (v.mine & points(7, 24)) | (v.bar > 0 ? kBarBit : 0); from_set != 0;
         from_set &= from_set - 1) {
        const int from = lowest(from_set);
        const uint32_t up = static_cast<uint32_t>(window >> (from - 1)) & 0xfffu;
        // Bit j of the table's mask is point from - 1 - j.
        const uint32_t mask = (uint32_t{kReverse6[up & 63u]} << 6) | kReverse6[up >> 6];
        sum += tables.containment[mask] * (from - 6) * int64_t{v.count[from]};
    }
    return saturate(sum);
}

// ceil(2^32 / n): for 0 <= x < 2^16 and 0 < n < 64, x / n is x * it >> 32
// (the error x * (n * it - 2^32) / 2^32 stays below x * n / 2^32 < 1 - r / n).
constexpr std::array<uint64_t, 64> kReciprocal = [] {
    std::array<uint64_t, 64> t{};
    for (uint64_t n = 1; n < 64; ++n) t[n] = ((uint64_t{1} << 32) + n - 1) / n;
    return t;
}();

// (a + n - 1) / n for a >= 0, n > 0; the small values of real boards take a
// multiplication instead of a division.
int64_t divide_up(int64_t a, int64_t n) {
    const int64_t top = a + n - 1;
    if (n < 64 && top < (1 << 16)) return static_cast<int64_t>((static_cast<uint64_t>(top) * kReciprocal[n]) >> 32);
    return top / n;
}

int moment2_of(const BoardView& v) {
    // Positions are 0-based: point p is p - 1, the bar is 24.
    const PointSums all = point_sums(v, kPoints, 1);
    const int64_t n = v.bar + all.checkers;
    const int64_t sum = 24 * v.bar + all.pips;
    if (n == 0) return 0;
    const int64_t mean = divide_up(sum, n);
    if (mean >= 24) return 0;
    // The checkers on positions above the mean, on points m + 1 .. 24 (with
    // m = mean + 1) and the bar, and the sum of their squared distances
    // (p - m)^2 from it.
    const int m = static_cast<int>(mean) + 1;
    int64_t above = v.bar, spread = (25 - m) * (25 - m) * v.bar;
    if (v.small_counts) {
        // Sum of (p - m)^2 * c, expanded.
        const LaneSums l = lane_sums(v.lanes, points_above(m));
        above += l.c;
        spread += l.cpp - 2 * m * l.cp + int64_t{m} * m * l.c;
        if (above == 0) return 0;
        return saturate(divide_up(spread, above));
    }
    for (uint32_t x = v.mine & points_above(m); x != 0; x &= x - 1) {
        const int p = lowest(x);
        const int64_t c = v.count[p];
        above += c;
        spread += (p - m) * (p - m) * c;
    }
    if (above == 0) return 0;
    return saturate(divide_up(spread, above));
}

int back_rescue_escapes_of(const BoardView& v, const EscapeTables& tables) {
    if (v.top == 0) return 36;
    return tables.escape[(v.made >> (v.top + 1)) & 0xfffu];
}

}  // namespace

void opponent_point_counts(const Board& b, int32_t out[25]) {
    // Negated in unsigned arithmetic, so that any entry is defined (INT32_MIN
    // stays itself).
    for (int i = 0; i < 24; ++i) {
        const int32_t v = b[24 - i];
        out[i] = v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : 0;
    }
    out[24] = b[kOpponentBar];
}

RAVEK_MULTIVERSION std::pair<float, float> prob_no_enter_from_bar(const Board& b) {
    return prob_no_enter_of(BoardView(b));
}

RAVEK_MULTIVERSION std::pair<int, int> forward_anchor_points(const Board& b) {
    const BoardView v(b);
    return {player_forward_anchor(v), highest(v.blocked & points(1, 12))};
}

RAVEK_MULTIVERSION int hitting_shots(const Board& b) { return hitting_shots_of(BoardView(b)); }
RAVEK_MULTIVERSION int double_hitting_shots(const Board& b) { return double_hitting_shots_of(BoardView(b)); }
RAVEK_MULTIVERSION int back_escapes(const Board& b) { return back_escapes_of(BoardView(b)); }
RAVEK_MULTIVERSION int max_point(const Board& b) { return highest(BoardView(b).mine); }
RAVEK_MULTIVERSION int max_anchor_point(const Board& b) { return highest(BoardView(b).made); }
RAVEK_MULTIVERSION int break_contact(const Board& b) { return break_contact_of(BoardView(b)); }
RAVEK_MULTIVERSION int free_pip(const Board& b) { return free_pip_of(BoardView(b)); }
RAVEK_MULTIVERSION int compute_piploss(const Board& b) { return piploss_of(BoardView(b)); }
RAVEK_MULTIVERSION int timing_feature(const Board& b) { return timing_of(BoardView(b)); }
RAVEK_MULTIVERSION float backbone_feature(const Board& b) { return backbone_of(BoardView(b)); }
RAVEK_MULTIVERSION float backg_feature(const Board& b) { return backg_of(back_game_counts(BoardView(b))); }
RAVEK_MULTIVERSION float backg1_feature(const Board& b) {
    return backg1_of(back_game_counts(BoardView(b)));
}
RAVEK_MULTIVERSION int enter_loss(const Board& b) { return enter_loss_of(BoardView(b)); }
RAVEK_MULTIVERSION int containment_loss(const Board& b) { return containment_loss_of(BoardView(b), escape_tables()); }
RAVEK_MULTIVERSION int acontainment_loss(const Board& b) { return acontainment_loss_of(BoardView(b), escape_tables()); }
RAVEK_MULTIVERSION float containment_feature(const Board& b) {
    return static_cast<float>(containment_loss(b)) * kOneOver36;
}
RAVEK_MULTIVERSION float acontainment_feature(const Board& b) {
    return static_cast<float>(acontainment_loss(b)) * kOneOver36;
}
RAVEK_MULTIVERSION int mobility_feature(const Board& b) { return mobility_of(BoardView(b), escape_tables()); }
RAVEK_MULTIVERSION int moment2_feature(const Board& b) { return moment2_of(BoardView(b)); }
RAVEK_MULTIVERSION int back_rescue_escapes(const Board& b) {
    return back_rescue_escapes_of(BoardView(b), escape_tables());
}

namespace {

SideFeatures features_of(const BoardView& v, const EscapeTables& tables) {
    const auto back_game = back_game_counts(v);
    SideFeatures f;
    f.prob_no_enter = prob_no_enter_of(v).first;
    f.forward_anchor = player_forward_anchor(v);
    RollPaths paths;
    roll_paths(v.open, paths);
    f.hitting_shots = hitting_shots_of(v, paths);
    f.double_hitting_shots = double_hitting_shots_of(v);
    f.back_escapes = back_escapes_of(v);
    f.max_point = highest(v.mine);
    f.max_anchor_point = highest(v.made);
    f.break_contact = break_contact_of(v);
    f.free_pip = free_pip_of(v);
    f.piploss = piploss_of(v, paths);
    f.acontainment_loss = acontainment_loss_of(v, tables);
    f.containment_loss = containment_loss_of(v, tables);
    f.mobility = mobility_of(v, tables);
    f.moment2 = moment2_of(v);
    f.enter_loss = enter_loss_of(v);
    f.timing = timing_of(v);
    f.backbone = backbone_of(v);
    f.backg = backg_of(back_game);
    f.backg1 = backg1_of(back_game);
    f.back_rescue_escapes = back_rescue_escapes_of(v, tables);
    return f;
}

}  // namespace

RAVEK_MULTIVERSION SideFeatures side_features(const Board& b) { return features_of(BoardView(b), escape_tables()); }

RAVEK_MULTIVERSION void both_side_features(const Board& b, SideFeatures& player, SideFeatures& opponent) {
    BoardView mine, theirs;
    read_both_sides(b, mine, theirs);
    const EscapeTables& tables = escape_tables();
    player = features_of(mine, tables);
    opponent = features_of(theirs, tables);
}

}  // namespace ravek
