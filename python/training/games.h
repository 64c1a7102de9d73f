// The Python face of game play: GameStats and the functions that play a batch
// of games between two strategies (built from weights files, PubEval, or a
// given MultiPlyStrategy) with the interpreter lock released.
#pragma once

#include <pybind11/pybind11.h>

namespace ravek::bindings {

// GameStats, play_games_pubeval.
void register_pubeval_games(pybind11::module_& m);

// play_games_nn_vs_pubeval, play_games_multi_nn_vs_pubeval, play_games_3nn_vs_pubeval.
void register_nn_games(pybind11::module_& m);

// play_games_5nn_vs_pubeval, play_games_5nn_vs_self.
void register_game_plan_games(pybind11::module_& m);

// play_games_multipy_vs_pubeval.
void register_multipy_games(pybind11::module_& m);

// play_games_pair_vs_pubeval, play_games_pair_vs_self.
void register_pair_games(pybind11::module_& m);

}  // namespace ravek::bindings
