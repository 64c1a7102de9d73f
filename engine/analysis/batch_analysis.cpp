#include "analysis/batch_analysis.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/board.h"
#include "core/movegen.h"
#include "cube/cube_theory.h"
#include "search/cubeful_nply.h"
#include "runtime/batch_pool.h"
#include "strategy/strategy.h"

namespace ravek {

namespace {

// The cube life is computed from each position and there is no cube limit.
CubeInfo cube_info(const ItemCube& c, bool jacoby, bool beaver) {
    return CubeInfo{c.cube_value, c.owner, c.away1, c.away2, c.is_crawford, -1.0f, jacoby, beaver, 0};
}

// The cube and match state of the side to roll next, after the mover's move.
CubeInfo opponent_cube_info(const ItemCube& c, bool jacoby, bool beaver) {
    ItemCube next = c;
    if (c.owner == CubeOwner::PLAYER) {
        next.owner = CubeOwner::OPPONENT;
    } else if (c.owner == CubeOwner::OPPONENT) {
        next.owner = CubeOwner::PLAYER;
    }
    const bool match = c.away1 != 0 || c.away2 != 0;
    next.away1 = match ? c.away2 : 0;
    next.away2 = match ? c.away1 : 0;
    next.is_crawford = match && c.is_crawford;
    return cube_info(next, jacoby, beaver);
}

// Rounded once from double precision, as the single-position move valuations do.
float cubeless_from_double(const Probs& p) { return static_cast<float>(cubeless_equity_double(p)); }

// The cubeful equity of a post-move board for the side that has moved, with
// that side's cube state and the cube life of the board itself.
float post_move_cubeful(const Board& board, const Probs& probs, bool race, const CubeInfo& info) {
    const std::pair<int, int> pips = pip_counts(board);
    return cl2cf(probs, info, cube_efficiency(probs, race, pips.first, pips.second));
}

// Highest equity first. A value that is not a number ranks last, so that
// the comparison stays a strict weak order whatever the evaluator gave.
void rank_by_equity(std::vector<ScoredMove>& moves) {
    auto key = [](const ScoredMove& m) { return std::isnan(m.equity) ? -INFINITY : m.equity; };
    std::sort(moves.begin(), moves.end(),
              [&](const ScoredMove& a, const ScoredMove& b) { return key(a) > key(b); });
}

ScoredMove screened_move(const Board& candidate, const Board& pre_move, const Strategy& strategy,
                         const CubeInfo& info) {
    ScoredMove m;
    m.board = candidate;
    m.probs = strategy.evaluate_board(candidate, pre_move);
    m.cubeless_equity = cubeless_from_double(m.probs);
    m.equity = post_move_cubeful(candidate, m.probs, is_race(candidate), info);
    m.probs_plies = 1;
    return m;
}

void rescore_probs(ScoredMove& m, const Board& pre_move, const NplyRescoring& r) {
    m.probs = r.n_ply->evaluate_board(m.board, pre_move);
    m.cubeless_equity = cubeless_from_double(m.probs);
    m.probs_plies = r.n_plies;
    m.rescored = true;
}

template <class Item, class Result, class Work>
std::vector<Result> run_items(const std::vector<Item>& items, int32_t n_threads, const Work& work) {
    std::vector<Result> results(items.size());
    run_batch(static_cast<int32_t>(items.size()), n_threads,
              [&](int32_t i) { results[static_cast<size_t>(i)] = work(items[static_cast<size_t>(i)]); });
    return results;
}

}  // namespace

Probs pre_roll_probs(const Strategy& strategy, const Board& board) {
    return invert_probs(strategy.evaluate_probs(flip_board(board), is_race(board)));
}

void check_dice(int32_t die1, int32_t die2) {
    if (die1 < 1 || die1 > 6 || die2 < 1 || die2 > 6)
        throw std::invalid_argument("die1 and die2 must be between 1 and 6");
}

PositionResult evaluate_position_item(const PositionItem& item, const Strategy& strategy, bool jacoby,
                                      bool beaver) {
    PositionResult r;
    r.probs = pre_roll_probs(strategy, item.board);
    r.cubeless_equity = cubeless_equity(r.probs);
    const std::pair<int, int> pips = pip_counts(item.board);
    const float x = cube_efficiency(r.probs, is_race(item.board), pips.first, pips.second);
    const CubeInfo info = cube_info(item.cube, jacoby, beaver);
    r.cubeful_equity = cl2cf(r.probs, info, x);
    r.decision = cube_decision_1ply(r.probs, info, x);
    return r;
}

PostMoveResult evaluate_post_move_item(const PostMoveItem& item, const Strategy& strategy, bool jacoby) {
    PostMoveResult r;
    const bool race = is_race(item.board);
    r.probs = strategy.evaluate_probs(item.board, race);
    r.cubeless_equity = cubeless_from_double(r.probs);
    const CubeInfo info = cube_info(item.cube, jacoby, false);
    r.cubeful_equity = post_move_cubeful(item.board, r.probs, race, info);
    return r;
}

std::vector<ScoredMove> checker_play_item(const CheckerPlayItem& item, const Strategy& strategy, bool jacoby,
                                          bool beaver) {
    const BoardList candidates = possible_moves(item.board, item.die1, item.die2);
    const CubeInfo info = cube_info(item.cube, jacoby, beaver);
    std::vector<ScoredMove> moves;
    moves.reserve(candidates.size());
    for (const Board& c : candidates) moves.push_back(screened_move(c, item.board, strategy, info));
    rank_by_equity(moves);
    return moves;
}

std::vector<ScoredMove> checker_play_item_nply(const CheckerPlayItem& item, const NplyRescoring& r) {
    // Screening at 1 ply, ranked by the mover's 1-ply cubeful equity.
    std::vector<ScoredMove> moves = checker_play_item(item, *r.one_ply, r.jacoby, r.beaver);

    // Survivors: a prefix of the screening order within the filter, at least one.
    size_t survivors = 0;
    const float best = moves.front().equity;
    while (static_cast<int64_t>(survivors) < r.filter.max_moves && survivors < moves.size() &&
           best - moves[survivors].equity < r.filter.threshold) {
        ++survivors;
    }
    survivors = std::max<size_t>(survivors, 1);

    // Every move's equity: the opponent's N-ply cubeful equity on roll, negated.
    const CubeInfo opponent = opponent_cube_info(item.cube, r.jacoby, r.beaver);
    for (size_t k = 0; k < moves.size(); ++k) {
        ScoredMove& m = moves[k];
        if (k < survivors) rescore_probs(m, item.board, r);
        m.equity = -cubeful_equity_nply(flip_board(m.board), opponent, *r.one_ply, r.n_plies, MoveFilter{}, 1);
    }
    rank_by_equity(moves);

    // The runner-up always carries N-ply probabilities (its equity does not
    // depend on them, so the order changes only where the sort is free to).
    while (moves.size() >= 2 && !moves[1].rescored) {
        rescore_probs(moves[1], item.board, r);
        rank_by_equity(moves);
    }
    return moves;
}

std::vector<PositionResult> batch_evaluate_positions(const std::vector<PositionItem>& items,
                                                     const Strategy& strategy, int32_t n_threads, bool jacoby,
                                                     bool beaver) {
    return run_items<PositionItem, PositionResult>(
        items, n_threads, [&](const PositionItem& it) { return evaluate_position_item(it, strategy, jacoby, beaver); });
}

std::vector<PostMoveResult> batch_evaluate_post_move(const std::vector<PostMoveItem>& items,
                                                     const Strategy& strategy, int32_t n_threads, bool jacoby) {
    return run_items<PostMoveItem, PostMoveResult>(
        items, n_threads, [&](const PostMoveItem& it) { return evaluate_post_move_item(it, strategy, jacoby); });
}

std::vector<std::vector<ScoredMove>> batch_checker_play(const std::vector<CheckerPlayItem>& items,
                                                        const Strategy& strategy, int32_t n_threads, bool jacoby,
                                                        bool beaver) {
    return run_items<CheckerPlayItem, std::vector<ScoredMove>>(
        items, n_threads, [&](const CheckerPlayItem& it) { return checker_play_item(it, strategy, jacoby, beaver); });
}

std::vector<std::vector<ScoredMove>> batch_checker_play_nply(const std::vector<CheckerPlayItem>& items,
                                                             const NplyRescoring& rescoring, int32_t n_threads) {
    return run_items<CheckerPlayItem, std::vector<ScoredMove>>(
        items, n_threads, [&](const CheckerPlayItem& it) { return checker_play_item_nply(it, rescoring); });
}

}  // namespace ravek
