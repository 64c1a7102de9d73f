// Hand-made position features: shots at blots, escapes past a blockade,
// containment, timing and pip losses, each a pure function of one board for
// the board's player. They are exposed to Python under the same names and,
// computed for both sides, form the feature inputs of the extended network
// encoding, so every definition is exact (point ranges, orientation,
// rounding); a trained network depends on it.
//
// Conventions: the player moves from 24 towards 1; a point is blocked when the
// opponent holds it (2 or more checkers) and open otherwise; rolls are counted
// as the 36 ordered outcomes (a double once, other rolls twice). "opp_top" is
// the highest point with an opponent checker, 0 when none.
//
// Boards with impossible counts (negative bars, more than 15 checkers) are
// answered without reading outside any table; a negative bar is taken as
// empty, and integer results that would overflow saturate at the int range.
// Any number of threads may compute features at once.
#pragma once

#include <cstdint>
#include <utility>

#include "core/types.h"

namespace ravek {

// out[i] = the opponent's checkers on its own point i + 1 (i = 0..23), that is
// max(-b[24 - i], 0); out[24] = the opponent's bar b[0].
void opponent_point_counts(const Board& b, int32_t out[25]);

// (chance that one player checker on the bar stays out, the same for the
// opponent): n*n/36 with n the points the other side holds in its home board.
std::pair<float, float> prob_no_enter_from_bar(const Board& b);

// (25 - the player's lowest held point in 13..24, or 0; the opponent's highest
// held point in 1..12, or 0).
std::pair<int, int> forward_anchor_points(const Board& b);

// Rolls that hit at least one opponent blot with checkers on the points (the
// bar is not a hitter here).
int hitting_shots(const Board& b);

// Rolls that hit two opponent blots (hitters on the bar included).
int double_hitting_shots(const Board& b);

// Rolls with which the player's rearmost checker on 19..24, moving alone,
// reaches point 15 or lower; 36 when the player has none there.
int back_escapes(const Board& b);

// Highest point with a player checker / highest point the player holds; 0 when
// none.
int max_point(const Board& b);
int max_anchor_point(const Board& b);

// Pips the player's checkers behind opp_top (bar included) need to pass it.
int break_contact(const Board& b);

// Pips of the player's checkers already past opp_top.
int free_pip(const Board& b);

// Expected pips the opponent loses to the player's hits on the next roll,
// times 36.
int compute_piploss(const Board& b);

// Spare pips the player can play before breaking its home board; never
// negative.
int timing_feature(const Board& b);

// How well the player's held points connect, 0..1 (1 = no links).
float backbone_feature(const Board& b);

// Back-game measures from the checkers on 19..24 and the bar, by the number
// of points held there (two or more / exactly one).
float backg_feature(const Board& b);
float backg1_feature(const Board& b);

// Pips lost by the rolls that leave player checkers on the bar, times 36.
int enter_loss(const Board& b);

// How well the player's points contain an opponent checker anywhere from the
// player's home board to its outfield, 0..1.
float containment_feature(const Board& b);

// The same, only for blockades in front of the opponent's rearmost checker;
// 0 when that checker stands on point 10 or higher.
float acontainment_feature(const Board& b);

// The integers behind the two containment features: 36 minus the fewest
// escaping rolls; the feature is this value times 1/36 (acontainment_loss is
// 0 when acontainment_feature returns early).
int containment_loss(const Board& b);
int acontainment_loss(const Board& b);

// Escapes of the player's checkers on 7..24 and the bar from the opponent's
// points ahead of them, weighted by distance from home and checker count.
int mobility_feature(const Board& b);

// Second moment of the player's checkers above their mean position.
int moment2_feature(const Board& b);

// Rolls with which the opponent's rearmost checker passes the nearest point
// the player holds ahead of it; 36 when the opponent has no checker on the
// points.
int back_rescue_escapes(const Board& b);

// Every feature the extended encoding reads, for the board's player, computed
// together from one reading of the board; each value is exactly what the
// function of the same name returns.
struct SideFeatures {
    float prob_no_enter;  // prob_no_enter_from_bar(b).first
    int forward_anchor;   // forward_anchor_points(b).first
    int hitting_shots;
    int double_hitting_shots;
    int back_escapes;
    int max_point;
    int max_anchor_point;
    int break_contact;
    int free_pip;
    int piploss;  // compute_piploss
    int acontainment_loss;
    int containment_loss;
    int mobility;  // mobility_feature
    int moment2;   // moment2_feature
    int enter_loss;
    int timing;      // timing_feature
    float backbone;  // backbone_feature
    float backg;     // backg_feature
    float backg1;    // backg1_feature
    int back_rescue_escapes;
};

SideFeatures side_features(const Board& b);

// side_features(b) and side_features(flip_board(b)), from one reading of the
// board.
void both_side_features(const Board& b, SideFeatures& player, SideFeatures& opponent);

}  // namespace ravek
