// The two fixed input layouts of the networks. A trained network's weights
// mean something only for the exact order, scaling and rounding below, so
// every input is part of the stored weight files' meaning.
//
// Both encoders are pure, write every entry of their range into a caller's
// array and allocate nothing (they run in the evaluators' hot loops). Any
// number of threads may encode at once.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace ravek {

constexpr int kTesauroInputs = 196;
constexpr int kExtendedInputs = 244;

// 196 inputs: for each side, four units per point (in the player's numbering),
// half the bar count and the borne-off fraction. Used by the race networks.
//   [0, 96)    player's point units, 4*(p-1) + u
//   96         player's bar * 0.5
//   97         (15 - player's checkers on the points and bar) / 15
//   [98, 194)  opponent's point units at 98 + 4*(p-1) + u
//   194, 195   opponent's bar and borne-off fraction
// Returns out.
float* compute_tesauro_inputs(float* out, const Board& b);

// 244 inputs: two blocks of 122, the player's at 0 and the opponent's at 122.
// A block holds the side's point units (in the player's numbering), half its
// bar, three borne-off units and 22 position features computed with that
// side as the board's player. Used by the contact networks. Returns out.
float* compute_extended_contact_inputs(float* out, const Board& b);

// Encodes `rows` boards, stored as consecutive runs of 26 ints, into
// consecutive rows of n_inputs floats: the 196 inputs when n_inputs is 196,
// otherwise the first n_inputs of the 244 inputs (zeros beyond 244). Reads
// and writes nothing outside those rows.
void encode_board_rows(const int32_t* boards, int64_t rows, int n_inputs, float* out);

}  // namespace ravek
