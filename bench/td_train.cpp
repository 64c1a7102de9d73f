// TD(0) training speed: games per second of each trainer on one core (no
// benchmark scoring, one report at the start and one at the end), then where
// the time of a td_train move goes (196 inputs, 120 hidden), measured on a
// copy of its loop with a clock around each step, and what a candidate costs
// the other trainers' move choices (encoding, network pass, plan). The first
// line is a checksum of the weights td_train writes for a fixed seed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include <unistd.h>

#include "core/board.h"
#include "core/encoding.h"
#include "core/game_plan.h"
#include "core/movegen.h"
#include "corpus.h"
#include "nn/network.h"
#include "strategy/nn_strategy.h"
#include "training/game_play.h"
#include "training/td_train.h"

using namespace ravek;

namespace {

// Sends std::cout to an in-memory stream for the object's lifetime, and the destructor restores
// it. sink is declared before saved, so the stream exists when saved's initializer swaps its
// buffer in.
struct Quiet {
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    ~Quiet() { std::cout.rdbuf(saved); }
};

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // Reads the whole file as bytes. If the file cannot be opened, the result is an empty string.
    return std::string(std::istreambuf_iterator<char>(f), {});
}

template <class Config, class Train>
void rate(const char* label, Config config, int32_t n_games, const std::string& dir, Train train) {
    config.n_games = n_games;
    // The benchmark interval is set to the game count, so one interval spans the whole run. The
    // timing covers only the train call, and its console output is swallowed by Quiet.
    config.benchmark_interval = n_games;
    config.models_dir = dir;
    const auto t0 = std::chrono::steady_clock::now();
    {
        Quiet quiet;
        train(config);
    }
    const double s = bench::seconds_since(t0);
    std::printf("%-44s %8.0f games/s  (%d games, %.1f s)\n", label, n_games / s, n_games, s);
}

// The td_train loop with a clock around each step.
void breakdown(int32_t n_games) {
    using clock = std::chrono::steady_clock;
    auto net = std::make_shared<NeuralNetwork>(120, kTesauroInputs, 0.1f, 42);
    const NNStrategy strategy(net);
    std::mt19937 rng(42);
    BoardList candidates;
    candidates.reserve(32);
    float in[kTesauroInputs];
    double t_movegen = 0, t_encode = 0, t_forward_train = 0, t_choice = 0, t_target = 0, t_update = 0, t_cache = 0;
    long moves = 0, candidate_count = 0;
    // Adds the time since t to into, then restarts t at now. Back-to-back laps therefore split a
    // move's time with no gaps, and each clock read is charged to the next bucket.
    const auto lap = [](clock::time_point& t, double& into) {
        const auto now = clock::now();
        into += std::chrono::duration<double>(now - t).count();
        t = now;
    };
    const auto all0 = clock::now();
    for (int32_t game = 0; game < n_games; ++game) {
        int d1, d2;
        // Doubles are redrawn for the first roll. When the second die is higher, the game starts
        // from the flipped starting board.
        do {
            d1 = roll_die(rng);
            d2 = roll_die(rng);
        } while (d1 == d2);
        Board g = d2 > d1 ? flip_board(starting_board) : starting_board;
        for (;;) {
            auto t = clock::now();
            // The weight cache the last update made stale, rebuilt here rather
            // than inside the first evaluation.
            net->ensure_transposed();
            lap(t, t_cache);
            // The board trained on this move is g flipped, taken before the move is made.
            // forward_train runs once per move, before that move's single backprop_update.
            compute_tesauro_inputs(in, flip_board(g));
            lap(t, t_encode);
            net->forward_train(in);
            lap(t, t_forward_train);
            possible_moves(g, d1, d2, candidates);
            lap(t, t_movegen);
            // A single candidate skips the strategy call, so t_choice counts only real choices.
            g = candidates[candidates.size() == 1 ? 0 : static_cast<size_t>(strategy.best_move_index(candidates, g))];
            lap(t, t_choice);
            ++moves;
            candidate_count += static_cast<long>(candidates.size());
            const int r = check_game_over(g);
            if (r != 0) {
                // A finished game is trained toward a terminal target built from the result r, and
                // the game loop ends.
                net->backprop_update(inverted_terminal_probs(r), 0.1f);
                lap(t, t_update);
                break;
            }
            // The target is the network's own output on the board after the move, inverted. Then
            // the board is flipped so the next roll belongs to the other side.
            compute_tesauro_inputs(in, g);
            lap(t, t_encode);
            const Probs p = net->forward(in);
            lap(t, t_target);
            net->backprop_update(invert_probs(p), 0.1f);
            lap(t, t_update);
            g = flip_board(g);
            d1 = roll_die(rng);
            d2 = roll_die(rng);
        }
    }
    const double all = bench::seconds_since(all0);
    // Turns total seconds into microseconds per move. For example, 2 s over 100000 moves gives 20
    // us.
    const double us = 1e6 / static_cast<double>(moves);
    std::printf("td_train 196x120 per move (%ld moves, %.1f moves/game, %.1f candidates/move, %.0f games/s):\n",
                moves, static_cast<double>(moves) / n_games, static_cast<double>(candidate_count) / moves,
                n_games / all);
    const struct {
        const char* name;
        double seconds;
    } parts[] = {{"move generation", t_movegen},
                 {"encoding (trained and target boards)", t_encode},
                 {"forward_train (trained board)", t_forward_train},
                 {"move choice (encode + forward every candidate)", t_choice},
                 {"forward (target board)", t_target},
                 {"backprop_update", t_update},
                 {"weight-cache rebuild", t_cache}};
    double sum = 0;
    for (const auto& p : parts) {
        // Shares are of the whole wall time. Time outside the laps, such as game setup, appears
        // only in the total, so the parts can add up to less than 100%.
        std::printf("  %-48s %7.2f us  %5.1f%%\n", p.name, p.seconds * us, 100 * p.seconds / all);
        sum += p.seconds;
    }
    std::printf("  %-48s %7.2f us  %5.1f%%\n", "total (clock reads included)", all * us, 100.0);
    (void)sum;
}

// What one candidate costs the move choice of each trainer: its encoding and
// one network pass, on positions of PubEval self-play.
void candidate_costs() {
    const BoardList corpus = bench::pubeval_corpus(20000);
    const NeuralNetwork tesauro_net(120, kTesauroInputs, 0.1f, 1), extended_net(120, kExtendedInputs, 0.1f, 2);
    // The transposed weight caches are built before any timing, so the first timed forward pass
    // does not pay for them.
    tesauro_net.ensure_transposed();
    extended_net.ensure_transposed();
    std::vector<float> in(kExtendedInputs);
    double sink = 0;
    const auto time_per_board = [&](const char* label, auto step) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const Board& b : corpus) step(b);
        std::printf("  %-48s %7.2f us\n", label, bench::seconds_since(t0) * 1e6 / static_cast<double>(corpus.size()));
    };
    std::printf("per candidate:\n");
    time_per_board("Tesauro encoding (196)", [&](const Board& b) { sink += compute_tesauro_inputs(in.data(), b)[3]; });
    time_per_board("extended encoding (244)", [&](const Board& b) {
        sink += compute_extended_contact_inputs(in.data(), b)[3];
    });
    // Each forward timing reuses one fixed encoding, of corpus[7], once per corpus board, so only
    // the network pass is measured.
    compute_tesauro_inputs(in.data(), corpus[7]);
    time_per_board("forward 196x120", [&](const Board&) { sink += tesauro_net.forward(in.data())[0]; });
    compute_extended_contact_inputs(in.data(), corpus[7]);
    time_per_board("forward 244x120", [&](const Board&) { sink += extended_net.forward(in.data())[0]; });
    time_per_board("classify_game_plan", [&](const Board& b) { sink += classify_game_plan(b); });
    // The comparison reads sink, so the timed loops are not optimized away.
    if (sink == 0.123) std::printf("\n");
}

}  // namespace

int main() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ravek-td-bench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory, which is why it is
    // given the writable buffer of tmpl.
    const std::string dir = mkdtemp(tmpl.data());
    {
        TDTrainConfig c;
        c.n_games = 200;
        c.benchmark_interval = 200;
        c.models_dir = dir;
        {
            Quiet quiet;
            td_train(c);
        }
        // Hashes the raw bytes of the weights td_train wrote into dir for its fixed configuration.
        const std::string w = read_text(dir + "/td_test.weights");
        uint64_t h = 0xcbf29ce484222325ULL;
        for (unsigned char ch : w) h = (h ^ ch) * 0x100000001b3ULL;
        std::printf("checksum %016llx\n", static_cast<unsigned long long>(h));
    }

    TDTrainConfig single;
    rate("td_train 196x120", single, 3000, dir, [](const TDTrainConfig& c) { td_train(c); });
    TDMultiTrainConfig multi;
    rate("td_train_multi 244x120, 244x120, 196x80", multi, 2000, dir,
         [](const TDMultiTrainConfig& c) { td_train_multi(c); });
    TDGamePlanTrainConfig plan;
    rate("td_train_gameplan 196x80, 4 x 244x120", plan, 2000, dir,
         [](const TDGamePlanTrainConfig& c) { td_train_gameplan(c); });
    TDPairTrainConfig pair;
    // Every hidden size is 120 except network 0, which has 80, matching the label.
    pair.hidden_sizes.fill(120);
    pair.hidden_sizes[0] = 80;
    rate("td_train_gameplan_pair 196x80, 16 x 244x120", pair, 2000, dir,
         [](const TDPairTrainConfig& c) { td_train_gameplan_pair(c); });

    breakdown(3000);
    candidate_costs();
    // Deletes the temporary directory together with every weights file the trainers wrote to it.
    std::filesystem::remove_all(dir);
}
