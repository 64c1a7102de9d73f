// Batch analysis: many independent positions evaluated, analysed for the cube
// or played (every move of a roll ranked) in one call on the threads of
// runtime/batch_pool.h. Each item gives exactly what the single-position
// functions give for it (pre-roll probabilities with cl2cf and
// cube_decision_1ply, possible_moves, cubeful_equity_nply), whichever thread
// works it off; results come back in item order.
//
// The strategies are shared, unlocked, by every worker of a call: their
// evaluation operations must be safe to call on one object from several
// threads at once (every Strategy of the engine is).
#pragma once

#include <cstdint>
#include <vector>

#include "core/types.h"
#include "cube/cube_info.h"
#include "search/move_filter.h"

namespace ravek {

class Strategy;

// The cube and match state of an item, seen from the side the item's board
// belongs to.
struct ItemCube {
    int32_t cube_value = 0;
    CubeOwner owner = CubeOwner::CENTERED;
    int32_t away1 = 0;  // points that side still needs; 0/0 is a money game
    int32_t away2 = 0;  // points the other side still needs
    bool is_crawford = false;
};

// A pre-roll position with the cube and match state of the side on roll.
struct PositionItem {
    Board board{};
    ItemCube cube;
};

struct PositionResult {
    Probs probs{};  // of the side on roll
    float cubeless_equity = 0.0f;
    float cubeful_equity = 0.0f;
    CubeDecision decision{};
};

// A post-move board with the cube and match state of the side that has just
// moved (the owner is seen from that side too).
struct PostMoveItem {
    Board board{};
    ItemCube cube;
};

struct PostMoveResult {
    Probs probs{};  // of the side that has just moved
    float cubeless_equity = 0.0f;
    float cubeful_equity = 0.0f;
};

// A position before the move, its roll and the mover's cube and match state.
struct CheckerPlayItem {
    Board board{};
    int32_t die1 = 0;
    int32_t die2 = 0;
    ItemCube cube;
};

// One legal move of a roll, valued for the side that has moved.
struct ScoredMove {
    Board board{};  // the post-move board
    Probs probs{};
    float cubeless_equity = 0.0f;
    float equity = 0.0f;  // cubeful: the ranking key
    // The depth `probs` and `cubeless_equity` were computed at. Under N-ply
    // rescoring `equity` is always the N-ply value, while a move outside the
    // survivors keeps its 1-ply probabilities.
    int32_t probs_plies = 1;
    bool rescored = false;  // probs from the N-ply strategy
};

// What N-ply rescoring of checker play works with.
struct NplyRescoring {
    const Strategy* one_ply;  // screening, and leaf evaluator of the cubeful searches
    const Strategy* n_ply;    // probabilities of the survivors
    int32_t n_plies;          // depth of n_ply and of the cubeful searches
    MoveFilter filter;        // chooses the survivors of the screening
    bool jacoby;
    bool beaver;
};

// The Probs of the side on roll at a pre-roll board from a 1-ply evaluator:
// the flipped board evaluated for the opponent (race flag from the board
// itself), inverted.
Probs pre_roll_probs(const Strategy& strategy, const Board& board);

// Throws std::invalid_argument "die1 and die2 must be between 1 and 6";
// move generation is defined for those dice only.
void check_dice(int32_t die1, int32_t die2);

// The single items.
PositionResult evaluate_position_item(const PositionItem& item, const Strategy& strategy, bool jacoby,
                                      bool beaver);
PostMoveResult evaluate_post_move_item(const PostMoveItem& item, const Strategy& strategy, bool jacoby);
// Every legal move, best cubeful equity first (equal equities in no defined
// order). The dice must have passed check_dice.
std::vector<ScoredMove> checker_play_item(const CheckerPlayItem& item, const Strategy& strategy, bool jacoby,
                                          bool beaver);
// Every legal move screened at 1 ply, the survivors of the filter given N-ply
// probabilities, every move an N-ply cubeful equity (from the opponent's side,
// with one thread), best first; the second-ranked move always carries N-ply
// probabilities, the first only when it survived the screening.
std::vector<ScoredMove> checker_play_item_nply(const CheckerPlayItem& item, const NplyRescoring& rescoring);

// The batches: item i's result in slot i, items worked off as run_batch says
// for n_threads.
std::vector<PositionResult> batch_evaluate_positions(const std::vector<PositionItem>& items,
                                                     const Strategy& strategy, int32_t n_threads, bool jacoby,
                                                     bool beaver);
std::vector<PostMoveResult> batch_evaluate_post_move(const std::vector<PostMoveItem>& items,
                                                     const Strategy& strategy, int32_t n_threads, bool jacoby);
std::vector<std::vector<ScoredMove>> batch_checker_play(const std::vector<CheckerPlayItem>& items,
                                                        const Strategy& strategy, int32_t n_threads, bool jacoby,
                                                        bool beaver);
std::vector<std::vector<ScoredMove>> batch_checker_play_nply(const std::vector<CheckerPlayItem>& items,
                                                             const NplyRescoring& rescoring, int32_t n_threads);

}  // namespace ravek
