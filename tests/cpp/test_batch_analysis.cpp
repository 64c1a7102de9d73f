// Batch analysis in the engine, run under the sanitizers too: threaded
// batches give what the single items give, with one strategy object shared
// by every worker (N-ply searches with per-thread caches included).
#include <unistd.h>

#include <memory>
#include <random>
#include <vector>

#include "check.h"
#include "core/board.h"
#include "core/movegen.h"
#include "analysis/batch_analysis.h"
#include "search/cubeful_nply.h"
#include "search/multiply_strategy.h"
#include "strategy/pubeval.h"

using namespace ravek;

namespace {

[[maybe_unused]] const unsigned kWatchdog = alarm(600);

// Each side has 15 checkers here (positive 5+3+5+2, negative 2+5+3+5), and the first and last
// entries are empty.
const Board kStart = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};

// Pre-move boards of seeded random play with a roll of several moves, and
// cube states cycling through money and match play.
std::vector<CheckerPlayItem> play_items(int count, uint32_t seed) {
    // A fixed seed makes every run build the same items, so a failure can be reproduced.
    std::mt19937 rng(seed);
    std::vector<CheckerPlayItem> out;
    Board b = kStart;
    while (static_cast<int>(out.size()) < count) {
        // A finished game restarts from kStart, so the walk can go on for as many items as are
        // asked.
        if (check_game_over(b) != 0) b = kStart;
        const int d1 = static_cast<int>(rng() % 6) + 1, d2 = static_cast<int>(rng() % 6) + 1;
        const BoardList moves = possible_moves(b, d1, d2);
        // Only rolls with three or more legal moves become items; the n-ply test relies on this
        // when it reads batch[i][1] and expects at least three scored moves.
        if (moves.size() >= 3) {
            CheckerPlayItem item;
            item.board = b;
            item.die1 = d1;
            item.die2 = d2;
            // The cube value cycles 1, 2, 4 and the owner cycles through the first three enum
            // values, both keyed on the item's index.
            item.cube.cube_value = 1 << (out.size() % 3);
            item.cube.owner = static_cast<CubeOwner>(out.size() % 3);
            // Odd items get away scores 3 and 5, and even items keep the cube defaults. Over six
            // items, each value and owner pair appears once with each kind of cube.
            if (out.size() % 2 == 1) {
                item.cube.away1 = 3;
                item.cube.away2 = 5;
            }
            out.push_back(item);
        }
        // The move played is drawn uniformly, and the board is flipped so the next roll is seen
        // from the other side.
        b = flip_board(moves[rng() % moves.size()]);
    }
    return out;
}

// The comparison uses exact ==, not a tolerance, because a threaded result must be bit-identical
// to the single-item one.
bool same(const ScoredMove& a, const ScoredMove& b) {
    return a.board == b.board && a.probs == b.probs && a.cubeless_equity == b.cubeless_equity &&
           a.equity == b.equity && a.probs_plies == b.probs_plies && a.rescored == b.rescored;
}

// Elements are compared in order, so the moves must also come back in the same order.
bool same(const std::vector<ScoredMove>& a, const std::vector<ScoredMove>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        if (!same(a[k], b[k])) return false;
    }
    return true;
}

}  // namespace

TEST(threaded_one_ply_batches_equal_the_single_items) {
    PubEval pubeval;
    const auto items = play_items(check::scaled(200), 1);
    std::vector<PositionItem> positions;
    for (const auto& it : items) positions.push_back({it.board, it.cube});
    // One thread takes the serial path and three take the threaded one; both must match the
    // single-item calls index by index.
    for (int32_t threads : {1, 3}) {
        const auto pre = batch_evaluate_positions(positions, pubeval, threads, true, true);
        const auto play = batch_checker_play(items, pubeval, threads, true, false);
        CHECK(pre.size() == positions.size() && play.size() == items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            const PositionResult one = evaluate_position_item(positions[i], pubeval, true, true);
            CHECK(pre[i].probs == one.probs && pre[i].cubeful_equity == one.cubeful_equity &&
                  pre[i].decision.equity_dt == one.decision.equity_dt);
            CHECK(same(play[i], checker_play_item(items[i], pubeval, true, false)));
            // Every legal move of the roll is scored, so the list is exactly as long as
            // possible_moves.
            CHECK(play[i].size() == possible_moves(items[i].board, items[i].die1, items[i].die2).size());
        }
    }
}

TEST(threaded_nply_rescoring_equals_the_single_items_and_the_searches) {
    auto base = std::make_shared<PubEval>();
    MultiPlyStrategy two(base, 2, MoveFilter{2, 0.05f}, false, true, 2);
    // The single MultiPlyStrategy two, built on base, is reached by every worker through r.
    const NplyRescoring r{base.get(), &two, 2, MoveFilter{2, 0.05f}, true, true};
    // Two-ply searches are slow under the sanitizers, so that run uses only 3 items.
    const auto items = play_items(check::kSanitized ? 3 : 12, 2);
    const auto batch = batch_checker_play_nply(items, r, 3);
    for (size_t i = 0; i < items.size(); ++i) {
        CHECK(same(batch[i], checker_play_item_nply(items[i], r)));
        // The second move must have been rescored at two plies.
        CHECK(batch[i].size() >= 3 && batch[i][1].rescored && batch[i][1].probs_plies == 2);
        // Moves come back in non-increasing equity.
        for (size_t k = 0; k + 1 < batch[i].size(); ++k) CHECK(batch[i][k].equity >= batch[i][k + 1].equity);
        // Every equity is the opponent's search from the other side, negated.
        const ItemCube& c = items[i].cube;
        // The opponent sees the same cube with the away scores swapped.
        CubeInfo opp{c.cube_value, c.owner, c.away2, c.away1, false, -1.0f, true, true, 0};
        // A centered cube stays centered; an owned cube changes hands.
        if (c.owner != CubeOwner::CENTERED)
            opp.owner = c.owner == CubeOwner::PLAYER ? CubeOwner::OPPONENT : CubeOwner::PLAYER;
        const ScoredMove& last = batch[i].back();
        // The last move's equity must exactly equal the negated one-thread search from the flipped
        // board.
        CHECK(last.equity == -cubeful_equity_nply(flip_board(last.board), opp, *base, 2, MoveFilter{}, 1));
        // The shared cache is emptied after each item, so the next item's batch and single runs
        // begin from the same empty cache.
        MultiPlyStrategy::clear_cache();
    }
}

CHECK_MAIN()
