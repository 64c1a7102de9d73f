// The cube decision from the two rolled-out branches of a cube rollout (no
// double, double/take), in money play or at a match score.
#pragma once

#include "cube/cube_info.h"
#include "rollout/rollout_config.h"

namespace ravek {

struct RolloutCubeDecision {
    CubeDecision decision;  // equities as equity at the current cube (money: double/pass 1.0)
    float equity_nd_se = 0.0f;
    float equity_dt_se = 0.0f;
};

// May the side on roll double with this cube: not when it is dead; in match
// play by can_double_match; in money play from the centre or its own side.
bool may_double(const CubeInfo& info);

// The decision in single precision. Money: a beaver (when allowed and the
// double/take branch is below 0) doubles that branch; double when
// min(1, dt) > nd; take when dt <= 1. Match (values as MWC): the trailer
// after the Crawford game always doubles, else double when
// min(pass, dt) > nd; take when dt <= pass; equities converted with mwc2eq
// and their errors by the delta method. std::domain_error when a branch value
// or error is not finite.
RolloutCubeDecision decide_from_cube_rollout(const CubeRolloutResult& result, const CubeInfo& info);

}  // namespace ravek
