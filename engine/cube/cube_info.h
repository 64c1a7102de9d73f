// The cube and match state of the player on roll, and the outcome of a cube
// decision. Plain records shared by cube theory, the cubeful searches, the
// rollouts and the Python cube functions.
#pragma once

#include <cstdint>

namespace ravek {

// Who owns the cube, seen from the player on roll.
enum class CubeOwner : int32_t { CENTERED = 0, PLAYER = 1, OPPONENT = 2 };

struct CubeInfo {
    int32_t cube_value = 1;
    CubeOwner owner = CubeOwner::CENTERED;
    int32_t away1 = 0;  // points the player still needs; 0/0 is a money game
    int32_t away2 = 0;  // points the opponent still needs
    bool is_crawford = false;
    // 0 or more: the cube life to use; negative: the caller computes it with
    // cube_efficiency. The conversions take the life as an argument instead.
    float cube_x_override = -1.0f;
    bool jacoby = false;
    bool beaver = false;
    // At or above a positive cap the cube is dead; 0 or less: no cap.
    int32_t max_cube_value = 0;

    bool is_money() const { return away1 == 0 && away2 == 0; }
    bool is_dead() const { return max_cube_value > 0 && cube_value >= max_cube_value; }
};

// A money cube that can never be turned: every cubeful value is cubeless.
inline CubeInfo dead_money_cube() {
    CubeInfo s;
    s.max_cube_value = 1;
    return s;
}

// Every equity is normalised to the current cube value.
struct CubeDecision {
    float equity_nd = 0.0f;  // no double
    float equity_dt = 0.0f;  // double, take (the beavered value after a beaver)
    float equity_dp = 0.0f;  // double, pass
    bool should_double = false;
    bool should_take = false;  // what the opponent should do with a double
    float optimal_equity = 0.0f;
    bool is_beaver = false;  // money play only
};

}  // namespace ravek
