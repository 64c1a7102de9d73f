// The self-play loop the TD trainers share, and the pieces of their reports
// that read the same in every trainer. Internal to engine/training.
//
// A trainer supplies a policy:
//   int slot_of(const Board& b)          the network slot that values b;
//   NeuralNetwork& network(int slot);
//   Encoding encoding(int slot) const;
//   int choose(const BoardList& candidates, const Board& pre_move);
//   void count_update(int slot);
#pragma once

#include <chrono>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/board.h"
#include "core/movegen.h"
#include "core/stop.h"
#include "nn/network.h"
#include "strategy/network_eval.h"
#include "training/game_play.h"
#include "training/td_train.h"
#include "training/training_output.h"

namespace ravek::td_detail {

// Games since the last report and how they ended (whichever side won).
struct OutcomeCounts {
    int32_t games = 0;
    int32_t singles = 0;
    int32_t gammons = 0;
    int32_t backgammons = 0;

    void add(int code) {
        ++games;
        const int kind = code < 0 ? -code : code;
        if (kind == 1) ++singles;
        if (kind == 2) ++gammons;
        if (kind == 3) ++backgammons;
    }
};

class Clock {
public:
    Clock() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
        return static_cast<double>(ns) / 1e9;
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// One game of self-play with TD(0) updates; returns the final
// check_game_over code (1, 2 or 3: always the mover's win).
template <class Policy>
int play_td_game(Policy& policy, std::mt19937& rng, BoardList& candidates, float alpha) {
    alignas(32) float inputs[kExtendedInputs];
    Board g = starting_board;
    int d1 = roll_die(rng);
    int d2 = roll_die(rng);
    while (d1 == d2) {
        d1 = roll_die(rng);
        d2 = roll_die(rng);
    }
    if (d2 > d1) g = flip_board(g);
    for (;;) {
        const Board prev = flip_board(g);
        const int trained_slot = policy.slot_of(prev);
        NeuralNetwork& trained = policy.network(trained_slot);
        encode_board(policy.encoding(trained_slot), prev, inputs);
        trained.forward_train(inputs);

        possible_moves(g, d1, d2, candidates);
        const size_t chosen = candidates.size() == 1 ? 0 : static_cast<size_t>(policy.choose(candidates, g));
        g = candidates[chosen];

        const int r = check_game_over(g);
        if (r != 0) {
            trained.backprop_update(inverted_terminal_probs(r), alpha);
            policy.count_update(trained_slot);
            return r;
        }
        const int target_slot = policy.slot_of(g);
        encode_board(policy.encoding(target_slot), g, inputs);
        const Probs p = policy.network(target_slot).forward(inputs);
        trained.backprop_update(invert_probs(p), alpha);
        policy.count_update(trained_slot);
        g = flip_board(g);
        d1 = roll_die(rng);
        d2 = roll_die(rng);
    }
}

// A set's score with `strategy`, or -1 for no set or an empty one.
double benchmark_score(const Strategy& strategy, const ScenarioSet* set, int32_t n_threads);

// The end of every progress line: the outcome shares of the games since the
// last report (when there were any; the stream must be in fixed notation),
// the elapsed time, the final mark, the newline and the flush. Clears counts.
void finish_progress_line(std::ostream& os, OutcomeCounts& counts, double elapsed, bool final_report);

// Loads `path` into `net` unless it is empty; std::runtime_error
// failure_text + path when the file does not load.
void resume_network(NeuralNetwork& net, const std::string& path, const std::string& failure_text);

// One trainer call from its checks to its result: the output prefix, the
// standard output's format (given back at the end), the clock, the result,
// the outcome counters, and the files each report writes.
class TrainingRun {
public:
    // Refuses a report interval below 1 and an output location that cannot
    // take the files (std::invalid_argument), then starts the clock.
    TrainingRun(int32_t benchmark_interval, const std::string& models_dir, const std::string& model_name);

    const std::string& prefix() const { return prefix_; }
    double elapsed() const { return clock_.seconds(); }

    // A network saved at every report to prefix + suffix (and, with
    // snapshots, to that path + ".best"), in the order added.
    void add_network_file(const NeuralNetwork& net, const std::string& suffix);

    // The end of a report: saves the weights files; with a snapshot label, a
    // score of at least 0 below the best so far after game 0 becomes the best,
    // and the snapshots are saved and announced ("  ** New best (<label>=",
    // the score, ")"); then rewrites the history file. std::runtime_error
    // naming the first file that could not be written, after every weights
    // file was tried (the history is then left as it was).
    void save(int32_t game, double score, const char* snapshot_label);

    // Plays games 0 .. n_games - 1 with a report before every game whose
    // number is a multiple of the interval, then the final report;
    // report(game_number, is_final) records and prints it. A stopped call
    // (core/stop.h) ends between games or while a report scores, before it
    // writes anything, so the files of the last completed report stay.
    template <class Config, class Policy, class Report>
    TDTrainResult play(const Config& config, Policy& policy, Report&& report) {
        std::mt19937 rng(config.seed);
        BoardList candidates;
        candidates.reserve(32);
        for (int32_t k = 0; k < config.n_games; ++k) {
            poll_stop();
            if (k % config.benchmark_interval == 0) report(k, false);
            counts.add(play_td_game(policy, rng, candidates, config.alpha));
        }
        report(config.n_games, true);
        result.games_played = config.n_games;
        result.total_seconds = clock_.seconds();
        return std::move(result);
    }

    OutcomeCounts counts;
    TDTrainResult result;

private:
    std::string prefix_;
    StreamFormatGuard format_{std::cout};
    Clock clock_;
    std::string history_path_;
    std::vector<std::pair<const NeuralNetwork*, std::string>> files_;
    double best_score_ = 1e9;
};

}  // namespace ravek::td_detail
