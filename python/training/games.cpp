/*
 * Registers GameStats and the play_games_* functions, which play a number of games between two
 * strategies and return the tallies. Each function builds its players on the stack from its
 * arguments, or takes a MultiPlyStrategy object, and passes them to play. play runs play_games
 * with the interpreter lock released and returns the filled GameStats. The self-play variants pass
 * one strategy object as both players. Unless given otherwise, the seed is 42u and PubEval
 * opponents use Weights::TESAURO.
 */
#include "python/training/games.h"

#include <memory>
#include <string>
#include <vector>

#include "python/conventions.h"
#include "search/multiply_strategy.h"
#include "strategy/game_plan_strategy.h"
#include "strategy/multi_nn_strategy.h"
#include "strategy/nn_strategy.h"
#include "strategy/pair_strategies.h"
#include "strategy/pubeval.h"
#include "training/game_play.h"

namespace ravek::bindings {

namespace {

using Weights = PubEval::WeightSource;
using Paths = const std::vector<std::string>&;
using Sizes = const std::vector<int>&;

// Plays with the interpreter lock released; the strategies stay alive through
// the caller's references.
GameStats play(const Strategy& p1, const Strategy& p2, int32_t n_games, uint32_t seed, int32_t n_threads) {
    // The stats start default-constructed and play_games fills them in. They are returned by value
    // only after every game has finished.
    GameStats stats;
    // The lambda captures the strategies by reference. This holds because play does not return
    // until play_games is done, while the strategies still live in the caller's frame.
    without_gil([&] { play_games(stats, p1, p2, n_games, seed, n_threads); });
    return stats;
}

}  // namespace

void register_pubeval_games(py::module_& m) {
    // No constructor is registered, so Python cannot create a GameStats. Instances come only from
    // the play functions, with every field read-only.
    py::class_<GameStats>(m, "GameStats")
        .def_readonly("n_games", &GameStats::n_games)
        .def_readonly("p1_wins", &GameStats::p1_wins)
        .def_readonly("p1_gammons", &GameStats::p1_gammons)
        .def_readonly("p1_backgammons", &GameStats::p1_backgammons)
        .def_readonly("p2_wins", &GameStats::p2_wins)
        .def_readonly("p2_gammons", &GameStats::p2_gammons)
        .def_readonly("p2_backgammons", &GameStats::p2_backgammons)
        .def("avg_ppg", [](const GameStats& s) { return s.avg_ppg(); });

    m.def(
        "play_games_pubeval",
        [](int32_t n_games, uint32_t seed, Weights weights1, Weights weights2, int32_t n_threads) {
            // Each side may use a different weight source; both default to Weights::TESAURO.
            const PubEval p1(weights1), p2(weights2);
            return play(p1, p2, n_games, seed, n_threads);
        },
        py::arg("n_games"), py::arg("seed") = 42u, py::arg("weights1") = Weights::TESAURO,
        py::arg("weights2") = Weights::TESAURO, py::arg("n_threads") = 0, "Play games between two PubEval strategies");
}

void register_nn_games(py::module_& m) {
    m.def(
        "play_games_nn_vs_pubeval",
        [](const std::string& weights_path, int n_hidden, int32_t n_games, uint32_t seed, Weights pe_weights,
           int32_t n_threads) {
            // The input count is fixed at 196 here, while score_benchmarks_nn takes it as an
            // argument.
            const NNStrategy p1(weights_path, n_hidden, 196);
            const PubEval p2(pe_weights);
            return play(p1, p2, n_games, seed, n_threads);
        },
        py::arg("weights_path"), py::arg("n_hidden") = 120, py::arg("n_games") = 1000, py::arg("seed") = 42u,
        py::arg("pe_weights") = Weights::TESAURO, py::arg("n_threads") = 0, "Play games: NN (p1) vs PubEval (p2)");

    m.def(
        "play_games_multi_nn_vs_pubeval",
        [](const std::string& contact_weights, const std::string& race_weights, int n_hidden, int32_t n_games,
           uint32_t seed, Weights pe_weights, int32_t n_threads) {
            // The two-network form; the PubEval opponent is always p2.
            const MultiNNStrategy p1(contact_weights, race_weights, n_hidden);
            const PubEval p2(pe_weights);
            return play(p1, p2, n_games, seed, n_threads);
        },
        py::arg("contact_weights"), py::arg("race_weights"), py::arg("n_hidden") = 120, py::arg("n_games") = 1000,
        py::arg("seed") = 42u, py::arg("pe_weights") = Weights::TESAURO, py::arg("n_threads") = 0,
        "Play games: MultiNN (p1) vs PubEval (p2)");

    m.def(
        "play_games_3nn_vs_pubeval",
        [](const std::string& contact_weights, const std::string& crashed_weights, const std::string& race_weights,
           int n_hidden_contact, int n_hidden_crashed, int n_hidden_race, int32_t n_games, uint32_t seed,
           Weights pe_weights, int32_t n_threads) {
            // Takes a separate hidden size for each network; by default the race network gets 80
            // and the others 120.
            const MultiNNStrategy p1(contact_weights, crashed_weights, race_weights, n_hidden_contact,
                                     n_hidden_crashed, n_hidden_race);
            const PubEval p2(pe_weights);
            return play(p1, p2, n_games, seed, n_threads);
        },
        py::arg("contact_weights"), py::arg("crashed_weights"), py::arg("race_weights"),
        py::arg("n_hidden_contact") = 120, py::arg("n_hidden_crashed") = 120, py::arg("n_hidden_race") = 80,
        py::arg("n_games") = 1000, py::arg("seed") = 42u, py::arg("pe_weights") = Weights::TESAURO,
        py::arg("n_threads") = 0, "Play games: 3-NN (p1) vs PubEval (p2), separate hidden sizes");
}

void register_game_plan_games(py::module_& m) {
    m.def(
        "play_games_5nn_vs_pubeval",
        [](const std::string& purerace, const std::string& racing, const std::string& attacking,
           const std::string& priming, const std::string& anchoring, int a, int b, int c, int d, int e,
           int32_t n_games, uint32_t seed, Weights pe_weights, int32_t n_threads) {
            // a to e are the hidden sizes in py::arg order: purerace, racing, attacking, priming,
            // anchoring. Their defaults are 80 for purerace and 120 for the other four.
            const GamePlanStrategy p1(purerace, racing, attacking, priming, anchoring, a, b, c, d, e);
            const PubEval p2(pe_weights);
            return play(p1, p2, n_games, seed, n_threads);
        },
        py::arg("purerace_weights"), py::arg("racing_weights"), py::arg("attacking_weights"),
        py::arg("priming_weights"), py::arg("anchoring_weights"), py::arg("n_hidden_purerace") = 80,
        py::arg("n_hidden_racing") = 120, py::arg("n_hidden_attacking") = 120, py::arg("n_hidden_priming") = 120,
        py::arg("n_hidden_anchoring") = 120, py::arg("n_games") = 1000, py::arg("seed") = 42u,
        py::arg("pe_weights") = Weights::TESAURO, py::arg("n_threads") = 0,
        "Play games: 5-NN GamePlan (p1) vs PubEval (p2)");

    m.def(
        "play_games_5nn_vs_self",
        [](const std::string& purerace, const std::string& racing, const std::string& attacking,
           const std::string& priming, const std::string& anchoring, int a, int b, int c, int d, int e,
           int32_t n_games, uint32_t seed, int32_t n_threads) {
            // The one strategy object plays both sides, so both players share its networks and
            // settings.
            const GamePlanStrategy both(purerace, racing, attacking, priming, anchoring, a, b, c, d, e);
            return play(both, both, n_games, seed, n_threads);
        },
        py::arg("purerace_weights"), py::arg("racing_weights"), py::arg("attacking_weights"),
        py::arg("priming_weights"), py::arg("anchoring_weights"), py::arg("n_hidden_purerace") = 80,
        py::arg("n_hidden_racing") = 120, py::arg("n_hidden_attacking") = 120, py::arg("n_hidden_priming") = 120,
        py::arg("n_hidden_anchoring") = 120, py::arg("n_games") = 1000, py::arg("seed") = 42u,
        py::arg("n_threads") = 0, "Play games: 5-NN GamePlan vs itself (self-play outcome distribution)");
}

void register_multipy_games(py::module_& m) {
    m.def(
        "play_games_multipy_vs_pubeval",
        [](std::shared_ptr<MultiPlyStrategy> strategy, int32_t n_games, uint32_t seed, Weights pe_weights,
           int32_t n_threads) {
            const PubEval p2(pe_weights);
            // The cache is cleared after the opponent is built and just before play starts, as in
            // score_benchmarks_multipy. none(false) guarantees that the strategy is not None.
            MultiPlyStrategy::clear_cache();
            return play(*strategy, p2, n_games, seed, n_threads);
        },
        py::arg("strategy").none(false), py::arg("n_games") = 1000, py::arg("seed") = 42u,
        py::arg("pe_weights") = Weights::TESAURO, py::arg("n_threads") = 0,
        "Play games: multi-ply strategy (p1) vs PubEval (p2)");
}

void register_pair_games(py::module_& m) {
    m.def(
        "play_games_pair_vs_pubeval",
        [](Paths weight_paths, Sizes hidden_sizes, int32_t n_games, uint32_t seed, Weights pe_weights,
           int32_t n_threads) {
            // The pair strategy is built from the two lists alone; the PubEval opponent plays as
            // p2.
            const GamePlanPairStrategy p1(weight_paths, hidden_sizes);
            const PubEval p2(pe_weights);
            return play(p1, p2, n_games, seed, n_threads);
        },
        py::arg("weight_paths"), py::arg("hidden_sizes"), py::arg("n_games") = 1000, py::arg("seed") = 42u,
        py::arg("pe_weights") = Weights::TESAURO, py::arg("n_threads") = 0,
        "Play games: 17-NN Pair (p1) vs PubEval (p2)");

    m.def(
        "play_games_pair_vs_self",
        [](Paths weight_paths, Sizes hidden_sizes, int32_t n_games, uint32_t seed, int32_t n_threads) {
            // As with the 5-NN self-play, one object is passed as both p1 and p2.
            const GamePlanPairStrategy both(weight_paths, hidden_sizes);
            return play(both, both, n_games, seed, n_threads);
        },
        py::arg("weight_paths"), py::arg("hidden_sizes"), py::arg("n_games") = 1000, py::arg("seed") = 42u,
        py::arg("n_threads") = 0, "Play games: 17-NN Pair vs itself (self-play outcome distribution)");
}

}  // namespace ravek::bindings
