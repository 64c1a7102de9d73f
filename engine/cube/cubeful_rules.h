// The cube rules the cubeful searches share: cube-state lists and their
// expansion into no-double and double/take slots, the value of a state for
// given probabilities (live, dead, finished game), the side on roll's cube
// action over an expanded list, and the decision from the two branch values.
//
// Units: a money state's value is the equity of the side on roll per unit of
// that state's cube; a match state's value is the side on roll's match-winning
// chance. A state whose cube_value is 0 or less is an empty slot worth 0.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "cube/cube_info.h"

namespace ravek {

inline bool is_empty_state(const CubeInfo& s) { return s.cube_value <= 0; }

// An empty slot (cube_value -1).
CubeInfo empty_state();

// Twice the cube value, saturating, so no depth can overflow it.
inline int32_t doubled_cube(int32_t cube_value) { return cube_value > INT32_MAX / 2 ? INT32_MAX : cube_value * 2; }

// The cube life of a position: 0.68 in contact, from both pip counts in a race.
float position_cube_x(const Board& b);

// std::invalid_argument for an infinite cube_x_override, which no cube life
// can be (NaN, like any negative value, asks for the position's life).
void check_cube_life(const CubeInfo& s);

// The cube life a state is valued with: its cube_x_override when that is 0
// or more, else the position's.
inline float state_cube_x(const CubeInfo& s, float position_x) {
    return s.cube_x_override >= 0.0f ? s.cube_x_override : position_x;
}

// Cubeless value of p for the state's kind (money equity or match MWC).
float cubeless_state_value(const Probs& p, const CubeInfo& s);

// Value of state s for probabilities p of the side on roll, cube life x:
// empty 0, dead cubeless, live money and match by the cube formulas.
float cube_rule_value(const Probs& p, const CubeInfo& s, float x);

// Value of state s in a finished game with terminal probabilities p: empty 0,
// match and dead cubeless, live money cubeless except 2 * win - 1 under the
// Jacoby rule with a centred cube.
float finished_state_value(const Probs& p, const CubeInfo& s);

// Slot 2i: state i (seen from the opponent with `flip`); slot 2i + 1: its
// double/take state when the side on roll may double it (never with
// no_double, never a dead or empty state, money only from the centre or its
// own side, match by can_double_match), else empty. The doubled cube goes to
// the taker.
void expand_cube_states(const CubeInfo* states, int32_t n, bool no_double, CubeInfo* out, bool flip);

// Folds 2n slot values (seen from the side on roll) into n state values by
// that side's cube action; equal values count as doubling.
void apply_cube_actions(float* out, int32_t n, const float* values, const CubeInfo* expanded);

// The decision for state s from h, the no-double value, and l, the value of
// the doubled state owned by the opponent (both in the units above).
CubeDecision decide_from_branches(const CubeInfo& s, float h, float l);

}  // namespace ravek
