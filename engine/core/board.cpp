/*
 * Board rules on a 26-entry view of the position in which the player's checkers are positive
 * counts moving toward point 1, the opponent's are negative counts moving toward 24, and the two
 * bars hold their own counts. The game-over code chooses the fixed outcome (terminal_probs,
 * terminal_equity), and sanitize_probs uses the same checker counts and contact test as is_race to
 * clear outcomes the board rules out. Every function reads only its arguments.
 */
#include "core/board.h"

#include <algorithm>
#include <cstdint>

namespace ravek {

Board flip_board(const Board& b) {
    Board f;
    f[kOpponentBar] = b[kPlayerBar];
    f[kPlayerBar] = b[kOpponentBar];
    // Negated through unsigned so a malformed INT32_MIN entry wraps instead of overflowing.
    for (int i = 1; i <= 24; ++i) f[i] = static_cast<int32_t>(0u - static_cast<uint32_t>(b[25 - i]));
    return f;
}

// Player's total is the positive points plus the bar; zero means all 15 are off.
int check_game_over(const Board& b) {
    // Counts may be anything a caller passes; sum in 64 bits so no input overflows.
    int64_t player = b[kPlayerBar];
    int64_t opponent = b[kOpponentBar];
    for (int i = 1; i <= 24; ++i) {
        if (b[i] > 0) player += b[i];
        else opponent -= b[i];
    }
    if (player == 0 && opponent > 0) {
        // The loser had borne off at least one checker, so only a single game.
        if (opponent < kCheckersPerSide) return 1;
        if (b[kOpponentBar] > 0) return 3;
        // With no checker of the loser borne off, one still on the bar or in the winner's home
        // board (points 1 to 6 for the opponent) makes it a backgammon, otherwise a gammon.
        for (int i = 1; i <= 6; ++i)
            if (b[i] < 0) return 3;
        return 2;
    }
    if (opponent == 0 && player > 0) {
        if (player < kCheckersPerSide) return -1;
        if (b[kPlayerBar] > 0) return -3;
        for (int i = 19; i <= 24; ++i)
            if (b[i] > 0) return -3;
        return -2;
    }
    // Both sides still on the board, or a board with neither side's checkers, counts as not over.
    return 0;
}

bool is_race(const Board& b) {
    if (b[kOpponentBar] > 0 || b[kPlayerBar] > 0) return false;
    int highest_player = 0;
    for (int i = 24; i >= 1; --i) {
        if (b[i] > 0) { highest_player = i; break; }
    }
    int lowest_opponent = 25;
    for (int i = 1; i <= 24; ++i) {
        if (b[i] < 0) { lowest_opponent = i; break; }
    }
    // A side with no checkers leaves 0 or 25, so a board where either side has none counts as a
    // race.
    return highest_player < lowest_opponent;
}

bool is_crashed(const Board& b) {
    bool player_midfield = false, opponent_midfield = false;
    for (int i = 7; i <= 18; ++i) {
        player_midfield |= b[i] > 0;
        opponent_midfield |= b[i] < 0;
    }
    bool player_back = b[kPlayerBar] > 0;
    for (int i = 19; i <= 24; ++i) player_back |= b[i] > 0;
    bool opponent_back = b[kOpponentBar] > 0;
    for (int i = 1; i <= 6; ++i) opponent_back |= b[i] < 0;

    // The player's six point is 6, the opponent's is 19; a held six point keeps a side from
    // counting as crashed.
    const bool player_crashed = !player_midfield && player_back && !(b[6] > 0);
    const bool opponent_crashed = !opponent_midfield && opponent_back && !(b[19] < 0);
    return player_crashed || opponent_crashed;
}

std::pair<int, int> pip_counts(const Board& b) {
    // Summed in 64 bits: a malformed board must not overflow.
    int64_t player = 25 * int64_t{b[kPlayerBar]};
    int64_t opponent = 25 * int64_t{b[kOpponentBar]};
    for (int i = 1; i <= 24; ++i) {
        if (b[i] > 0) player += i * int64_t{b[i]};
        else if (b[i] < 0) opponent += (25 - i) * -int64_t{b[i]};
    }
    return {static_cast<int>(player), static_cast<int>(opponent)};
}

Probs terminal_probs(int code) {
    switch (code) {
        case 1: return {1, 0, 0, 0, 0};
        case 2: return {1, 1, 0, 0, 0};
        case 3: return {1, 1, 1, 0, 0};
        case -1: return {0, 0, 0, 0, 0};
        case -2: return {0, 0, 0, 1, 0};
        case -3: return {0, 0, 0, 1, 1};
        // Probs order is win, win gammon, win backgammon, lose gammon, lose backgammon; code 2
        // gives {1, 1, 0, 0, 0}.
        default: return {0.5f, 0, 0, 0, 0};
    }
}

double terminal_equity(int code) {
    return (code >= -3 && code <= 3) ? static_cast<double>(code) : 0.0;
}

float cubeless_equity(const Probs& p) {
    // Example: win 0.6, win gammon 0.1 and nothing else give (1.2 - 1) + 0.1 = 0.3.
    return ((((2.0f * p[0] - 1.0f) + p[1]) - p[3]) + p[2]) - p[4];
}

double cubeless_equity_double(const Probs& p) {
    const double win = p[0], wg = p[1], wbg = p[2], lg = p[3], lbg = p[4];
    return ((((2.0 * win - 1.0) + wg) - lg) + wbg) - lbg;
}

Probs invert_probs(const Probs& p) {
    return {1.0f - p[0], p[3], p[4], p[1], p[2]};
}

void sanitize_probs(Probs& probs, const Board& board) {
    int64_t player = board[kPlayerBar], opponent = board[kOpponentBar];
    for (int p = 1; p <= 24; ++p) {
        if (board[p] > 0) player += board[p];
        if (board[p] < 0) opponent -= board[p];
    }
    // Fewer than 15 on the board means some have been borne off, so that side cannot lose a
    // gammon.
    if (player < kCheckersPerSide) probs[3] = probs[4] = 0.0f;  // the player has borne off
    if (opponent < kCheckersPerSide) probs[1] = probs[2] = 0.0f;
    // Nothing left to clear once both backgammon entries are zero.
    if (probs[2] == 0.0f && probs[4] == 0.0f) return;
    if (board[kPlayerBar] > 0 || board[kOpponentBar] > 0) return;

    int back = 0;  // the player's rearmost checker
    for (int p = 24; p >= 1; --p) {
        if (board[p] > 0) {
            back = p;
            break;
        }
    }
    int front = 25;  // the opponent's rearmost checker, in the player's numbering
    for (int p = 1; p <= 24; ++p) {
        if (board[p] < 0) {
            front = p;
            break;
        }
    }
    // A side with no checkers leaves back at 0 or front at 25, so contact is never found there.
    if (back > front) return;  // still in contact: anything can happen

    // The range ends before entry 25, covering points 19 to 24, the opponent's home board.
    if (probs[4] != 0.0f && !std::any_of(&board[19], &board[25], [](int32_t n) { return n > 0; }))
        probs[4] = 0.0f;
    if (probs[2] != 0.0f && !std::any_of(&board[1], &board[7], [](int32_t n) { return n < 0; }))
        probs[2] = 0.0f;
}

}  // namespace ravek
