// The parameter group of a GamePlanStrategy as the factories and scorers take
// it: five weight paths and five hidden sizes, named plainly or, for the
// filter of a hybrid, with the prefix filter_; and the strategies built from
// the values.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "python/conventions.h"
#include "strategy/game_plan_strategy.h"

namespace ravek::bindings {

// The parameter types of one part of a registered signature.
template <class... T>
struct Params {};

template <class... A, class... B>
Params<A..., B...> joined(Params<A...>, Params<B...>);

using Name = const std::string&;

using GamePlanParams = Params<Name, Name, Name, Name, Name, int, int, int, int, int>;

// The leaf's group, then the filter's.
using HybridGamePlanParams = decltype(joined(GamePlanParams{}, GamePlanParams{}));

using GamePlanNames = std::array<const char*, 10>;

inline constexpr GamePlanNames kGamePlanNames{
    "purerace_weights",  "racing_weights",  "attacking_weights",  "priming_weights",  "anchoring_weights",
    "n_hidden_purerace", "n_hidden_racing", "n_hidden_attacking", "n_hidden_priming", "n_hidden_anchoring"};

inline constexpr GamePlanNames kFilterGamePlanNames{
    "filter_purerace_weights",  "filter_racing_weights",    "filter_attacking_weights",  "filter_priming_weights",
    "filter_anchoring_weights", "filter_n_hidden_purerace", "filter_n_hidden_racing",    "filter_n_hidden_attacking",
    "filter_n_hidden_priming",  "filter_n_hidden_anchoring"};

// The arguments of the group: the weight paths without defaults, then the
// hidden sizes, the pure race network's with a default of its own.
inline auto game_plan_arg_list(const GamePlanNames& names, int purerace_hidden, int other_hidden) {
    return std::make_tuple(py::arg(names[0]), py::arg(names[1]), py::arg(names[2]), py::arg(names[3]),
                           py::arg(names[4]), py::arg(names[5]) = purerace_hidden, py::arg(names[6]) = other_hidden,
                           py::arg(names[7]) = other_hidden, py::arg(names[8]) = other_hidden,
                           py::arg(names[9]) = other_hidden);
}

// The GamePlanStrategy of the ten values from First on.
template <size_t First, class Values>
std::shared_ptr<Strategy> game_plan_at(const Values& v) {
    return std::make_shared<GamePlanStrategy>(std::get<First>(v), std::get<First + 1>(v), std::get<First + 2>(v),
                                              std::get<First + 3>(v), std::get<First + 4>(v), std::get<First + 5>(v),
                                              std::get<First + 6>(v), std::get<First + 7>(v), std::get<First + 8>(v),
                                              std::get<First + 9>(v));
}

// The leaf of the first group's values and, when a second group follows, the
// filter of its values (else none), built after the leaf.
template <class... Values>
std::pair<std::shared_ptr<Strategy>, std::shared_ptr<Strategy>> leaf_and_filter(const Values&... values) {
    static_assert(sizeof...(Values) == 10 || sizeof...(Values) == 20, "one or two game-plan groups");
    const auto all = std::forward_as_tuple(values...);
    std::shared_ptr<Strategy> leaf = game_plan_at<0>(all);
    std::shared_ptr<Strategy> filter;
    if constexpr (sizeof...(Values) == 20) filter = game_plan_at<10>(all);
    return {std::move(leaf), std::move(filter)};
}

}  // namespace ravek::bindings
