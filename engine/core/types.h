// Value types every part of the engine speaks: positions, lists of positions
// and the five outcome probabilities.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ravek {

// 26 entries seen from the board's player: [0] opponent's bar (positive count),
// [1..24] points numbered from the player's bear-off side (positive = player's
// checkers, negative = opponent's), [25] player's bar.
using Board = std::array<int32_t, 26>;

// Ordered list of boards; a move is named by its index in a candidate list.
using BoardList = std::vector<Board>;

// Outcome probabilities for the board's player: win, win gammon, win backgammon,
// lose gammon, lose backgammon. Gammon entries include backgammons.
using Probs = std::array<float, 5>;

constexpr int kBoardSize = 26;
constexpr int kPlayerBar = 25;
constexpr int kOpponentBar = 0;
constexpr int kCheckersPerSide = 15;

}  // namespace ravek
