// The generation-order move generator against the canonical one.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <thread>

#include "check.h"
#include "core/board.h"
#include "core/movegen.h"

using namespace ravek;

namespace {

const Board kStart = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};

Board random_board(std::mt19937& rng) {
    Board b{};
    for (int sign : {1, -1}) {
        // Each side gets 15 checkers, or in one case of four 15 minus rng() % 16, so anywhere from
        // 0 to 15.
        const int n = 15 - static_cast<int>(rng() % 4 == 0 ? rng() % 16 : 0);
        for (int c = 0; c < n; ++c) {
            for (;;) {
                // One try in 25 sends the checker to its side's bar.
                if (rng() % 25 == 0) {
                    ++b[sign > 0 ? kPlayerBar : kOpponentBar];
                    break;
                }
                const int p = 1 + static_cast<int>(rng() % 24);
                // Only an empty point or one the same side already holds takes the checker.
                if (b[p] * sign >= 0) {
                    b[p] += sign;
                    break;
                }
            }
        }
    }
    return b;
}

// Generation order by its definition: every line of the dice in order (for
// different dice, die1 first then die2 first; for doubles the longest lines
// that exist), each result kept at its first appearance.
void reference_lines(const Board& b, const int* dice, int n, BoardList& out) {
    // A player with no checker on the bar or the board has finished: the board itself is the
    // line's only result.
    bool in_play = b[kPlayerBar] > 0;
    for (int p = 1; p <= 24; ++p) in_play = in_play || b[p] > 0;
    if (!in_play) {
        if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
        return;
    }
    BoardList next;
    // Moves for the next die; a die with no move ends the line with nothing recorded, so shorter
    // lines appear only through calls with a smaller n.
    generate_single_die_moves(b, dice[0], next);
    for (const Board& m : next) {
        if (n == 1) {
            // Linear search keeps each result at its first appearance.
            if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
        } else {
            reference_lines(m, dice + 1, n - 1, out);
        }
    }
}

BoardList reference_generation_order(const Board& b, int d1, int d2) {
    BoardList out;
    if (d1 == d2) {
        const int dice[4] = {d1, d1, d1, d1};
        // Doubles: four dice, then three, two, one, stopping at the first length that yields any
        // result.
        for (int n = 4; n >= 1 && out.empty(); --n) reference_lines(b, dice, n, out);
    } else {
        const int forward[2] = {d1, d2}, backward[2] = {d2, d1};
        // All die1-first results come before die2-first ones; a result both orders reach stays
        // where die1-first put it.
        reference_lines(b, forward, 2, out);
        reference_lines(b, backward, 2, out);
        // When neither order plays both dice, the larger die alone, failing that the smaller.
        if (out.empty()) generate_single_die_moves(b, std::max(d1, d2), out);
        if (out.empty()) generate_single_die_moves(b, std::min(d1, d2), out);
    }
    // No legal move: the unchanged board is the only result.
    if (out.empty()) out.push_back(b);
    return out;
}

}  // namespace

TEST(fast_generation_follows_the_generation_order_of_every_line) {
    std::mt19937 rng(11);
    BoardList fast;
    for (int i = 0; i < check::scaled(300); ++i) {
        Board b = random_board(rng);
        if (i % 3 == 0) {
            // Bear-off races too, where lines end early and bigger dice bear off.
            b = Board{};
            // Player checkers only on points 1..6 and the opponent's only on 19..24, none on a
            // bar, so both sides are bearing off.
            for (int c = 0; c < 1 + static_cast<int>(rng() % 15); ++c) ++b[1 + rng() % 6];
            for (int c = 0; c < 1 + static_cast<int>(rng() % 15); ++c) --b[19 + rng() % 6];
        }
        for (int d1 = 1; d1 <= 6; ++d1) {
            for (int d2 = 1; d2 <= 6; ++d2) {
                possible_moves_fast(b, d1, d2, fast);
                // List equality, so order counts, for all 36 ordered rolls.
                CHECK(fast == reference_generation_order(b, d1, d2));
            }
        }
    }
}

TEST(fast_generation_gives_the_canonical_set_without_repeats) {
    std::mt19937 rng(7);
    BoardList canonical, fast;
    for (int i = 0; i < check::scaled(600); ++i) {
        const Board b = random_board(rng);
        for (int d1 = 1; d1 <= 6; ++d1) {
            for (int d2 = 1; d2 <= 6; ++d2) {
                possible_moves(b, d1, d2, canonical);
                possible_moves_fast(b, d1, d2, fast);
                CHECK(fast.size() == canonical.size());
                BoardList sorted = fast;
                std::sort(sorted.begin(), sorted.end());
                // No equal neighbours after sorting means no repeated result.
                CHECK(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
                // The canonical list is compared unsorted, so it already comes out sorted.
                CHECK(sorted == canonical);
                CHECK(possible_moves(b, d1, d2) == canonical);
            }
        }
    }
}

TEST(fast_generation_order_of_3_1) {
    BoardList fast;
    possible_moves_fast(kStart, 3, 1, fast);
    CHECK(fast.size() == 16);
    Board first = kStart;
    // First result: one checker from 6 to 2.
    --first[6];
    ++first[2];
    Board last = kStart;
    // Last result: both checkers leave 24, one by 1 to 23 and one by 3 to 21.
    last[24] -= 2;
    ++last[23];
    ++last[21];
    CHECK(fast.front() == first);
    CHECK(fast.back() == last);
}

TEST(generators_are_independent_per_thread) {
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &mismatches] {
            std::mt19937 rng(100 + t);
            BoardList a, b;
            for (int i = 0; i < check::scaled(1000); ++i) {
                const Board board = random_board(rng);
                const int d1 = 1 + static_cast<int>(rng() % 6), d2 = 1 + static_cast<int>(rng() % 6);
                possible_moves(board, d1, d2, a);
                possible_moves_fast(board, d1, d2, b);
                // Only the fast list is sorted before comparing; the canonical one already is.
                std::sort(b.begin(), b.end());
                if (a != b) ++mismatches[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int m : mismatches) CHECK(m == 0);
}

// Depth-first lines of four dice of one value, kept at their first appearance:
// the generation order, written plainly.
static void four_dice_lines(const Board& b, int die, int left, std::set<Board>& seen, BoardList& order) {
    // Only full four-die lines are kept; the set drops repeats while order records first
    // appearances.
    if (left == 0) {
        if (seen.insert(b).second) order.push_back(b);
        return;
    }
    BoardList next;
    generate_single_die_moves(b, die, next);
    for (const Board& n : next) four_dice_lines(n, die, left - 1, seen, order);
}

TEST(rolls_with_more_results_than_the_table_keep_content_and_order) {
    // Dense malformed boards: far more than 2048 distinct results for 1-1.
    for (int count : {2, 5}) {
        Board b{};
        // Every point holds count player checkers and the opponent has none, far beyond 15
        // checkers.
        for (int p = 1; p <= 24; ++p) b[p] = count;
        std::set<Board> seen;
        BoardList expected, fast;
        four_dice_lines(b, 1, 4, seen, expected);
        possible_moves_fast(b, 1, 1, fast);
        CHECK(expected.size() > 4096);
        // Past the table's capacity the results keep both content and order.
        CHECK(fast == expected);
        // The next ordinary call is unaffected by the spill.
        possible_moves_fast(kStart, 3, 1, fast);
        CHECK(fast.size() == 16);
    }
}

// Counts at the ends of the int32 range: no arithmetic overflows (the
// sanitizer builds trap it), and no count changes sign; a point or bar full to
// the largest int32 takes no more.
TEST(extreme_counts_never_overflow) {
    constexpr int32_t kValues[] = {INT32_MIN, INT32_MIN + 1, -2, -1, 0, 1, 2, INT32_MAX - 1, INT32_MAX};
    std::mt19937 rng(7);
    BoardList fast, sorted;
    for (int trial = 0; trial < check::scaled(150); ++trial) {
        Board b;
        for (int32_t& v : b) v = kValues[rng() % std::size(kValues)];
        for (int d1 = 1; d1 <= 6; ++d1) {
            // d2 starts at d1, so each unordered roll is tried once.
            for (int d2 = d1; d2 <= 6; ++d2) {
                possible_moves_fast(b, d1, d2, fast);
                possible_moves(b, d1, d2, sorted);
                CHECK(std::set<Board>(fast.begin(), fast.end()) == std::set<Board>(sorted.begin(), sorted.end()));
                for (const Board& r : sorted) {
                    for (int p = 0; p < kBoardSize; ++p)
                        if (b[p] >= 0) CHECK(r[p] >= 0);
                    // No result takes checkers from an opponent's bar that started non-negative.
                    if (b[kOpponentBar] >= 0) CHECK(r[kOpponentBar] >= b[kOpponentBar]);
                }
            }
        }
    }
    Board full{};
    full[6] = INT32_MAX;
    full[8] = 1;
    BoardList twos;
    generate_single_die_moves(full, 2, twos);
    // The 2 from 8 lands on point 6, already INT32_MAX: that result must exist with 8 emptied and
    // 6 held at INT32_MAX.
    CHECK(std::any_of(twos.begin(), twos.end(), [](const Board& r) { return r[8] == 0 && r[6] == INT32_MAX; }));
}

CHECK_MAIN()
