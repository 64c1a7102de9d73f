// Board rules and outcome helpers: change of perspective, game-over test and the
// fixed outcome of a finished game, race and crash tests, pip counts, cubeless
// equity, the other side's view of a Probs and the outcomes a board rules out.
// All pure, allocation-free and safe on any thread; none validates its board.
#pragma once

#include <utility>

#include "core/types.h"

namespace ravek {

// The same position seen from the other side: bars swap, point i takes the
// negated count of point 25 - i.
Board flip_board(const Board& b);

// 0 not over; 1, 2, 3 the player won a single game, gammon, backgammon;
// -1, -2, -3 the same for the opponent.
int check_game_over(const Board& b);

// True when no checker of either side has an opposing checker ahead of it and
// both bars are empty.
bool is_race(const Board& b);

// True when one side's position has collapsed (no midfield checkers, something
// still back, and no checker on its six point).
bool is_crashed(const Board& b);

// (player's pips, opponent's pips); a checker on a bar counts 25.
std::pair<int, int> pip_counts(const Board& b);

// Fixed outcome of a finished game by its game-over code; any other code,
// 0 included, gives {0.5, 0, 0, 0, 0} and equity 0.
Probs terminal_probs(int code);
double terminal_equity(int code);

// Cubeless equity in single precision, in the fixed order
// ((((2*win - 1) + win_gammon) - lose_gammon) + win_bg) - lose_bg.
float cubeless_equity(const Probs& p);

// The same equity computed in double precision.
double cubeless_equity_double(const Probs& p);

// The other side's view: {1 - win, lose_gammon, lose_bg, win_gammon, win_bg}.
Probs invert_probs(const Probs& p);

// Clears the entries of `probs` that `board` rules out: no gammon against a side
// that has borne off, no backgammon once the checkers have parted and the loser
// has nothing left in the winner's home board.
void sanitize_probs(Probs& probs, const Board& board);

// The same, on a copy.
inline Probs sanitized_probs(Probs probs, const Board& board) {
    sanitize_probs(probs, board);
    return probs;
}

}  // namespace ravek
