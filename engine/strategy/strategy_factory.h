// Construction of a base strategy by type name, for the Python factory and the
// analysis functions that take a strategy type.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "strategy/network_eval.h"
#include "strategy/strategy.h"

namespace ravek {

// "5nn": GamePlanStrategy from the two lists; "pair": GamePlanPairStrategy;
// "backgame_pair": BackgameAwarePairStrategy (names compared exactly). Any
// other name throws std::invalid_argument "Unknown strategy type: <name>.
// Valid types: 5nn, pair, backgame_pair" and builds nothing. The
// constructors' own errors pass through.
std::shared_ptr<Strategy> create_strategy(const std::string& strategy_type,
                                          const std::vector<std::string>& weight_paths,
                                          const std::vector<int>& hidden_sizes);

// The same with the networks taken through `loader`.
std::shared_ptr<Strategy> create_strategy(const std::string& strategy_type,
                                          const std::vector<std::string>& weight_paths,
                                          const std::vector<int>& hidden_sizes, NetworkLoader loader);

}  // namespace ravek
