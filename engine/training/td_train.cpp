/*
 * Implements the report pieces shared by the TD trainers and two of the trainers, `td_train` and
 * `td_train_multi`. Each trainer checks eps, then builds a `TrainingRun`, which checks the
 * interval and output prefix before anything is printed. It then creates and optionally resumes
 * its networks and registers their weights files in save order. Finally it wraps the networks in a
 * policy for `play_td_game` and gives `run.play` a report lambda. That lambda scores, appends the
 * history entry, prints the progress line and saves, in that order. The entry must come before
 * `save` so the rewritten CSV includes the current report.
 */
#include "training/td_train.h"

#include <cstdio>
#include <iomanip>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/board.h"
#include "core/file_io.h"
#include "nn/weights_file.h"
#include "strategy/multi_nn_strategy.h"
#include "strategy/nn_strategy.h"
#include "training/benchmark.h"
#include "training/td_selfplay.h"
#include "training/training_output.h"

namespace ravek {

// Example: code 2, a gammon for the side that just moved, gives `terminal_probs(-2)`, the same
// gammon seen from the loser's side. Code 7 gives `terminal_probs(0)`.
Probs inverted_terminal_probs(int code) {
    // The other side's result; codes that are no result stay no result.
    return terminal_probs(code >= -3 && code <= 3 ? -code : 0);
}

// Example line: game 1000, score 0.5234, 12.5 seconds gives "1000,0.5234,12.5". The whole text is
// built in memory first, so one atomic write either replaces the file or leaves it as it was.
bool write_history_csv(const std::vector<TrainingHistoryEntry>& history, const std::string& path) {
    std::string text = "game,contact_score,elapsed_seconds\n";
    char line[96];
    for (const TrainingHistoryEntry& e : history) {
        const int n = std::snprintf(line, sizeof line, "%d,%g,%g\n", static_cast<int>(e.game_number),
                                    e.contact_score, e.elapsed_seconds);
        text.append(line, static_cast<size_t>(n));
    }
    return write_file_atomically(path, text.data(), text.size());
}

namespace td_detail {

namespace {

int32_t checked_interval(int32_t benchmark_interval) {
    if (benchmark_interval <= 0)
        throw std::invalid_argument("benchmark_interval must be at least 1, got " +
                                    std::to_string(benchmark_interval));
    return benchmark_interval;
}

}  // namespace

// The comma operator runs `checked_interval` first and discards its value, so a bad interval
// throws before the output location is examined. Because members initialize in declaration order,
// `prefix_` is set before `history_path_` uses it, and `clock_` starts only after both checks
// pass.
TrainingRun::TrainingRun(int32_t benchmark_interval, const std::string& models_dir, const std::string& model_name)
    : prefix_((checked_interval(benchmark_interval), checked_output_prefix(models_dir, model_name))),
      history_path_(prefix_ + ".history.csv") {}

void TrainingRun::add_network_file(const NeuralNetwork& net, const std::string& suffix) {
    files_.emplace_back(&net, prefix_ + suffix);
}

void TrainingRun::save(int32_t game, double score, const char* snapshot_label) {
    // Every weights file of the report is attempted (each is written whole or
    // left as it was); the first that failed is named once all were tried.
    std::string failed;
    // Only the first failing path is kept; later failures are still attempted but not named.
    const auto save_weights = [&failed](const NeuralNetwork& net, const std::string& path) {
        if (!net.save_weights(path) && failed.empty()) failed = path;
    };
    for (const auto& [net, path] : files_) save_weights(*net, path);
    // Game 0 is excluded because that report comes before any training. `best_score_` moves even
    // if a snapshot write then fails. The two trainers in this file pass no label, so neither
    // writes snapshots.
    if (snapshot_label != nullptr && score >= 0 && score < best_score_ && game > 0) {
        best_score_ = score;
        for (const auto& [net, path] : files_) save_weights(*net, path + ".best");
        // In the notation the progress line left: fixed, 1 decimal.
        if (failed.empty())
            std::cout << "  ** New best (" << snapshot_label << "=" << score << ")" << '\n' << std::flush;
    }
    // The history never lists a report whose networks did not reach the disk.
    if (!failed.empty()) throw std::runtime_error("Failed to save weights: " + failed);
    if (!write_history_csv(result.history, history_path_))
        throw std::runtime_error("Failed to save the training history: " + history_path_);
}

// `n_threads` goes straight to `score_benchmarks`; both trainers here pass 0.
double benchmark_score(const Strategy& strategy, const ScenarioSet* set, int32_t n_threads) {
    if (set == nullptr || set->size() == 0) return -1.0;
    return score_benchmarks(strategy, *set, n_threads).score();
}

// Example: 10 games with 6 singles, 3 gammons and 1 backgammon print "s=60.0% g=30.0% b=10.0%".
// Resetting the counts makes the next line cover only the games played after this report.
void finish_progress_line(std::ostream& os, OutcomeCounts& counts, double elapsed, bool final_report) {
    if (counts.games > 0) {
        const double games = counts.games;
        os << std::setprecision(1) << "  out: s=" << 100.0 * counts.singles / games
           << "% g=" << 100.0 * counts.gammons / games << "% b=" << 100.0 * counts.backgammons / games << "%";
    }
    os << std::setprecision(1) << "  time=" << elapsed << "s";
    if (final_report) os << "  (final)";
    os << '\n' << std::flush;
    counts = OutcomeCounts{};
}

// The error text adds `weights_file_mismatch`'s explanation for this network's hidden and input
// sizes.
void resume_network(NeuralNetwork& net, const std::string& path, const std::string& failure_text) {
    if (!path.empty() && !net.load_weights(path))
        throw std::runtime_error(failure_text + path +
                                 weights_file_mismatch(path, net.n_hidden(), net.n_inputs()));
}

}  // namespace td_detail

using namespace td_detail;

namespace {

// One network for every position, Tesauro inputs, the strategy's batched move
// choice.
struct SingleNetworkPolicy {
    NeuralNetwork& net;
    const NNStrategy& strategy;

    // Every position goes to slot 0, so one network is both trained and used as the target, and
    // there are no per-slot counts.
    int slot_of(const Board&) const { return 0; }
    NeuralNetwork& network(int) { return net; }
    Encoding encoding(int) const { return Encoding::TESAURO; }
    int choose(const BoardList& candidates, const Board& pre_move) const {
        return strategy.best_move_index(candidates, pre_move);
    }
    void count_update(int) {}
};

// Contact (0), crashed (1) and race (2) networks, picked by the valued board.
struct MultiNetworkPolicy {
    std::shared_ptr<NeuralNetwork> nets[3];
    const MultiNNStrategy& strategy;
    int32_t updates[3] = {0, 0, 0};

    // Race is tested first, so a board that is both race and crashed goes to the race network.
    int slot_of(const Board& b) const { return is_race(b) ? 2 : is_crashed(b) ? 1 : 0; }
    NeuralNetwork& network(int slot) { return *nets[slot]; }
    // These match the input counts the race (196) and contact/crashed (244) networks are built
    // with in `td_train_multi`.
    Encoding encoding(int slot) const { return slot == 2 ? Encoding::TESAURO : Encoding::EXTENDED; }
    int choose(const BoardList& candidates, const Board& pre_move) const {
        return strategy.best_move_index(candidates, pre_move);
    }
    // Counts TD steps per slot for the "upd%" shares in the progress line.
    void count_update(int slot) { ++updates[slot]; }
};

}  // namespace

TDTrainResult td_train(const TDTrainConfig& config) {
    checked_eps(config.eps);
    TrainingRun run(config.benchmark_interval, config.models_dir, config.model_name);

    // The strategy shares this network, so its move choices always use the weights as trained so
    // far.
    auto net = std::make_shared<NeuralNetwork>(config.n_hidden, kTesauroInputs, config.eps, config.seed);
    resume_network(*net, config.resume_from, "Failed to load weights: ");
    const NNStrategy strategy(net);
    run.add_network_file(*net, ".weights");
    SingleNetworkPolicy policy{*net, strategy};

    return run.play(config, policy, [&](int32_t game, bool final_report) {
        const double elapsed = run.elapsed();
        const double score = benchmark_score(strategy, config.scenarios, 0);
        run.result.history.push_back({game, score, elapsed});
        std::cout << "Game " << std::setw(6) << game << std::fixed << std::setprecision(2) << "  contact=" << score;
        finish_progress_line(std::cout, run.counts, elapsed, final_report);
        // With no snapshot label, no ".best" files are written.
        run.save(game, score, nullptr);
    });
}

TDTrainResult td_train_multi(const TDMultiTrainConfig& config) {
    checked_eps(config.eps);
    TrainingRun run(config.benchmark_interval, config.models_dir, config.model_name);

    std::ostream& os = std::cout;
    // Printed only after `checked_eps` and the `TrainingRun` checks have passed.
    os << "=== Multi-Network TD Training ===" << '\n' << std::flush;
    os << "  Contact: " << config.n_hidden_contact << " hidden, " << kExtendedInputs << " inputs" << '\n'
       << std::flush;
    os << "  Crashed: " << config.n_hidden_crashed << " hidden, " << kExtendedInputs << " inputs" << '\n'
       << std::flush;
    os << "  Race:    " << config.n_hidden_race << " hidden, " << kTesauroInputs << " inputs" << '\n' << std::flush;
    os << "  Alpha:   " << config.alpha << '\n' << std::flush;
    os << "  Games:   " << config.n_games << '\n' << std::flush;
    os << "  Seed:    " << config.seed << '\n' << std::flush;
    os << '\n' << std::flush;

    auto contact = std::make_shared<NeuralNetwork>(config.n_hidden_contact, kExtendedInputs, config.eps, config.seed);
    // The seed offsets start the three networks from different weights; `config.seed + 3u` wraps
    // as unsigned.
    auto crashed =
        std::make_shared<NeuralNetwork>(config.n_hidden_crashed, kExtendedInputs, config.eps, config.seed + 3u);
    auto race = std::make_shared<NeuralNetwork>(config.n_hidden_race, kTesauroInputs, config.eps, config.seed + 7u);
    const struct {
        NeuralNetwork& net;
        const std::string& path;
        const char* name;
    } resumes[] = {{*contact, config.resume_contact, "contact"},
                   {*crashed, config.resume_crashed, "crashed"},
                   {*race, config.resume_race, "race"}};
    // A load that fails throws after the "Resumed" lines already printed for the networks before
    // it.
    for (const auto& r : resumes) {
        if (r.path.empty()) continue;
        resume_network(r.net, r.path, std::string("Failed to load ") + r.name + " weights: ");
        os << "  Resumed " << r.name << " from: " << r.path << '\n' << std::flush;
    }
    const MultiNNStrategy strategy(contact, crashed, race);

    // Registration order fixes the save order, and so which file a failure message names first.
    run.add_network_file(*contact, "_contact.weights");
    run.add_network_file(*crashed, "_crashed.weights");
    run.add_network_file(*race, "_race.weights");
    MultiNetworkPolicy policy{{contact, crashed, race}, strategy};

    return run.play(config, policy, [&](int32_t game, bool final_report) {
        const double elapsed = run.elapsed();
        const double score = benchmark_score(strategy, config.contact_benchmark, 0);
        run.result.history.push_back({game, score, elapsed});
        // At game 0 no updates have happened yet, so `total` is 0 and every share prints as 0.
        const double total = static_cast<double>(policy.updates[0]) + policy.updates[1] + policy.updates[2];
        const auto share = [&](int i) { return total > 0 ? 100.0 * policy.updates[i] / total : 0.0; };
        // The shares print with no decimals; `finish_progress_line` then sets one decimal for the
        // rest of the line.
        os << "Game " << std::setw(6) << game << std::fixed << std::setprecision(2) << "  contact=" << score
           << std::setprecision(0) << "  upd%: c=" << share(0) << " x=" << share(1) << " r=" << share(2);
        finish_progress_line(os, run.counts, elapsed, final_report);
        run.save(game, score, nullptr);
    });
}

}  // namespace ravek
