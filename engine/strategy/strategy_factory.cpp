/*
 * Builds a base strategy from a type name. The three-argument form forwards to the four-argument
 * one with load_network as the loader. The four-argument form matches the name against three exact
 * spellings and passes both lists and the loader to the chosen constructor, returning the result
 * as a shared Strategy.
 */
#include "strategy/strategy_factory.h"

#include <stdexcept>

#include "core/printable.h"
#include "strategy/game_plan_strategy.h"
#include "strategy/pair_strategies.h"

namespace ravek {

std::shared_ptr<Strategy> create_strategy(const std::string& strategy_type,
                                          const std::vector<std::string>& weight_paths,
                                          const std::vector<int>& hidden_sizes) {
    // Without an explicit loader, networks are read through load_network.
    return create_strategy(strategy_type, weight_paths, hidden_sizes, load_network);
}

std::shared_ptr<Strategy> create_strategy(const std::string& strategy_type,
                                          const std::vector<std::string>& weight_paths,
                                          const std::vector<int>& hidden_sizes, NetworkLoader loader) {
    if (strategy_type == "5nn") return std::make_shared<GamePlanStrategy>(weight_paths, hidden_sizes, loader);
    if (strategy_type == "pair") return std::make_shared<GamePlanPairStrategy>(weight_paths, hidden_sizes, loader);
    if (strategy_type == "backgame_pair") {
        return std::make_shared<BackgameAwarePairStrategy>(weight_paths, hidden_sizes, loader);
    }
    // Reached only when no spelling matched, so nothing has been constructed.
    throw std::invalid_argument("Unknown strategy type: " + printable(strategy_type) +
                                ". Valid types: 5nn, pair, backgame_pair");
}

}  // namespace ravek
