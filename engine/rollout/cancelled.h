// The exception a cancelled rollout throws once all its workers have stopped.
#pragma once

#include <stdexcept>

namespace ravek {

class RolloutCancelled : public std::runtime_error {
public:
    RolloutCancelled() : std::runtime_error("Rollout cancelled") {}
};

}  // namespace ravek
