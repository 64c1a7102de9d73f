// TD(0) training: the trainer against a reference loop written from the rule
// (same seed, same weights after a few games), the terminal targets, the
// history file's number format, and scoring on the pool between training
// steps (run under the thread sanitizer too).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "check.h"
#include "core/board.h"
#include "core/encoding.h"
#include "core/movegen.h"
#include "nn/network.h"
#include "strategy/nn_strategy.h"
#include "training/benchmark.h"
#include "training/game_play.h"
#include "training/td_train.h"

using namespace ravek;

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ravek-td-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Standard output captured for the life of the object.
struct CapturedOutput {
    std::ostringstream text;
    std::streambuf* saved = std::cout.rdbuf(text.rdbuf());
    ~CapturedOutput() { std::cout.rdbuf(saved); }
};

// The TD(0) rule as written, one move at a time, for a single 196-input
// network: train the previous mover's position towards the inverted value of
// the mover's new position, or towards the result when the move ends the game.
void reference_games(NeuralNetwork& net, int n_games, uint32_t seed, float alpha) {
    const auto ignore = [](NeuralNetwork*) {};
    const NNStrategy strategy(std::shared_ptr<NeuralNetwork>(&net, ignore));
    std::mt19937 rng(seed);
    std::vector<float> in(kTesauroInputs);
    for (int game = 0; game < n_games; ++game) {
        int d1, d2;
        do {
            d1 = roll_die(rng);
            d2 = roll_die(rng);
        } while (d1 == d2);
        Board mover = d2 > d1 ? flip_board(starting_board) : starting_board;
        for (;;) {
            compute_tesauro_inputs(in.data(), flip_board(mover));
            net.forward_train(in.data());
            const BoardList moves = possible_moves(mover, d1, d2);
            const Board after = moves.size() == 1 ? moves[0] : moves[strategy.best_move_index(moves, mover)];
            const int code = check_game_over(after);
            if (code != 0) {
                // The loser's last position learns the loss, gammon and backgammon included.
                net.backprop_update({0, 0, 0, code >= 2 ? 1.0f : 0.0f, code == 3 ? 1.0f : 0.0f}, alpha);
                break;
            }
            compute_tesauro_inputs(in.data(), after);
            const Probs p = net.forward(in.data());
            net.backprop_update({1 - p[0], p[3], p[4], p[1], p[2]}, alpha);
            mover = flip_board(after);
            d1 = roll_die(rng);
            d2 = roll_die(rng);
        }
    }
}

}  // namespace

TEST(td_train_follows_the_rule_move_by_move) {
    TempDir dir;
    TDTrainConfig config;
    config.n_games = check::scaled(40);
    config.n_hidden = 10;
    config.seed = 4242;
    config.alpha = 0.05f;
    config.benchmark_interval = 7;
    config.models_dir = dir.path;
    {
        CapturedOutput out;
        const TDTrainResult r = td_train(config);
        CHECK(r.games_played == config.n_games);
        CHECK(r.history.size() == static_cast<size_t>((config.n_games + 6) / 7 + 1));
    }
    NeuralNetwork reference(10, kTesauroInputs, 0.1f, 4242);
    reference_games(reference, config.n_games, 4242, 0.05f);
    reference.save_weights(dir.file("reference.weights"));
    CHECK(read_text(dir.file("td_test.weights")) == read_text(dir.file("reference.weights")));
}

TEST(terminal_targets) {
    const std::vector<std::pair<int, Probs>> table = {
        {1, {0, 0, 0, 0, 0}},  {2, {0, 0, 0, 1, 0}},  {3, {0, 0, 0, 1, 1}}, {-1, {1, 0, 0, 0, 0}},
        {-2, {1, 1, 0, 0, 0}}, {-3, {1, 1, 1, 0, 0}}, {0, {0.5f, 0, 0, 0, 0}}, {7, {0.5f, 0, 0, 0, 0}}};
    for (const auto& [code, target] : table) CHECK(inverted_terminal_probs(code) == target);
    // The loser's view of a win is the inversion of the winner's result.
    for (int code : {1, 2, 3}) CHECK(inverted_terminal_probs(code) == invert_probs(terminal_probs(code)));
}

TEST(history_file_writes_doubles_as_general_six_digits) {
    TempDir dir;
    const std::string path = dir.file("h.csv");
    CHECK(write_history_csv({{0, -1.0, 0.5}, {1000, 12.3456789, 123456789.0}, {2000, 1e-7, 0.0}}, path));
    CHECK(read_text(path) ==
          "game,contact_score,elapsed_seconds\n0,-1,0.5\n1000,12.3457,1.23457e+08\n2000,1e-07,0\n");
    // A path that cannot be written is reported and creates nothing.
    CHECK(!write_history_csv({}, dir.file("missing/h.csv")));
    CHECK(!std::filesystem::exists(dir.file("missing")));
}

TEST(scoring_between_training_steps_and_the_stream_format_given_back) {
    TempDir dir;
    ScenarioSet set;
    const Board start = starting_board;
    set.add(make_scenario(start, 3, 1, {flip_board(possible_moves(start, 3, 1)[0])}, {0.0}));
    set.add(make_scenario(start, 6, 4, {flip_board(possible_moves(start, 6, 4)[2])}, {0.0}));
    TDGamePlanTrainConfig config;
    config.n_games = 6;
    config.n_hidden_purerace = config.n_hidden_racing = config.n_hidden_attacking = 4;
    config.n_hidden_priming = config.n_hidden_anchoring = 4;
    config.benchmark_interval = 2;
    config.models_dir = dir.path;
    config.attacking_benchmark = &set;
    config.race_benchmark = &set;
    std::string text;
    {
        CapturedOutput out;
        std::cout << std::fixed << std::setprecision(3) << std::left;
        const TDTrainResult r = td_train_gameplan(config);
        CHECK(r.history.size() == 4);
        for (const TrainingHistoryEntry& e : r.history) CHECK(e.contact_score >= 0);
        std::cout << 0.5 << "|" << std::setw(4) << 7;
        text = out.text.str();
    }
    CHECK(text.substr(text.size() - 10) == "0.500|7   ");
    CHECK(text.find("  ** New best (atk=") != std::string::npos);
    CHECK(std::filesystem::exists(dir.file("td_gameplan_anchoring.weights.best")));
}

TEST(arguments_are_checked_before_anything_runs) {
    TempDir dir;
    CapturedOutput out;
    TDPairTrainConfig pair;
    pair.hidden_sizes.fill(3);
    pair.models_dir = dir.path;
    pair.canonical_map[5] = 6;
    CHECK_THROWS(td_train_gameplan_pair(pair), std::invalid_argument);
    pair.canonical_map[5] = 0;
    CHECK_THROWS(td_train_gameplan_pair(pair), std::invalid_argument);
    TDTrainConfig single;
    single.models_dir = dir.path;
    single.benchmark_interval = 0;
    CHECK_THROWS(td_train(single), std::invalid_argument);
    single.benchmark_interval = 1;
    single.models_dir = dir.file("missing");
    CHECK_THROWS(td_train(single), std::invalid_argument);
    CHECK(out.text.str().empty());
    CHECK(std::filesystem::is_empty(dir.path));
}

TEST(training_keeps_the_evaluation_cache_in_step) {
    // Evaluation after each step (through the cache the step updated) against a
    // network given the same weights afresh.
    NeuralNetwork net(16, kExtendedInputs, 0.1f, 7);
    std::mt19937 rng(3);
    std::vector<float> in(kExtendedInputs), probe(kExtendedInputs);
    for (int step = 0; step < 50; ++step) {
        for (float& x : in) x = rng() % 3 == 0 ? static_cast<float>(rng() % 4) : 0.0f;
        for (float& x : probe) x = rng() % 2 == 0 ? static_cast<float>(rng() % 3) : 0.0f;
        net.forward(probe.data());  // the cache is ready before the step
        net.forward_train(in.data());
        net.backprop_update({0.3f, 0.1f, 0, 0.2f, 0}, 0.5f);
        NeuralNetwork fresh(16, kExtendedInputs, 0.1f, 1);
        fresh.set_weights(net.hidden_weights(), net.output_weights());
        CHECK(net.forward(probe.data()) == fresh.forward(probe.data()));
        CHECK(net.forward(in.data()) == fresh.forward(in.data()));
    }
}

CHECK_MAIN()
