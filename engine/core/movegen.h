// Move generation: every distinct legal post-move board of a roll.
//
// possible_moves gives the candidates in canonical (ascending lexicographic)
// order; possible_moves_fast gives the same set in generation order and is the
// allocation-free form for the innermost loops. Neither list is ever empty: a
// roll without a legal play gives the unchanged board. Dice must be 1..6.
// Any number of threads may generate at once; scratch storage is per thread.
#pragma once

#include "core/types.h"

namespace ravek {

// Appends one board per legal move of one checker by `die`, in increasing order
// of the source point (the bar entry alone when the player is on the bar).
void generate_single_die_moves(const Board& board, int die, BoardList& out);

// Replaces `out` by the candidates of the roll, in canonical order.
void possible_moves(const Board& board, int die1, int die2, BoardList& out);
BoardList possible_moves(const Board& board, int die1, int die2);

// Replaces `out` by the candidates in generation order (lines starting with
// die1 first); each board appears at the place of its first appearance.
void possible_moves_fast(const Board& board, int die1, int die2, BoardList& out);

}  // namespace ravek
