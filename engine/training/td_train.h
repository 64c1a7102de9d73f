// TD(0) self-play training. One strategy plays both sides; after every move
// the network that valued the previous position takes one gradient step
// towards the value of the position that followed it, or towards the game's
// result when the move ended the game. Four trainers share that loop and
// differ in how many networks they train and how a position picks its
// network:
//
// - td_train: one 196-input network;
// - td_train_multi: contact and crashed (244 inputs) and race (196) networks;
// - td_train_gameplan: one network per game plan;
// - td_train_gameplan_pair: 17 networks by pair of plans, slots optionally
//   sharing a network.
//
// Every benchmark_interval games (and after the last) a trainer reports: it
// scores its benchmark sets, prints a progress line to standard output, saves
// its weights files (each whole or not at all) and rewrites the history file.
// A file that cannot be written stops the run at that report with
// std::runtime_error naming it; the files written before stay whole, and the
// history is not rewritten when a weights file failed.
// Arguments are checked before anything is printed or trained
// (std::invalid_argument). The same arguments give the same games and the same
// files, whatever the thread count.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/game_plan.h"
#include "core/types.h"

class ScenarioSet;

namespace ravek {

struct TrainingHistoryEntry {
    int32_t game_number = 0;     // games played before the report
    double contact_score = -1;   // the report's headline score, -1 when none was scored
    double elapsed_seconds = 0;  // from the start, taken before any scoring
};

struct TDTrainResult {
    int32_t games_played = 0;  // n_games as given
    double total_seconds = 0;
    std::vector<TrainingHistoryEntry> history;  // one entry per report
};

struct TDTrainConfig {
    int32_t n_games = 5000;
    float alpha = 0.1f;
    int32_t n_hidden = 120;
    float eps = 0.1f;
    uint32_t seed = 42;
    int32_t benchmark_interval = 1000;
    std::string model_name = "td_test";
    std::string models_dir = "models";
    std::string resume_from;
    const ScenarioSet* scenarios = nullptr;  // not owned; null for none
};

struct TDMultiTrainConfig {
    int32_t n_games = 5000;
    float alpha = 0.1f;
    int32_t n_hidden_contact = 120;
    int32_t n_hidden_crashed = 120;
    int32_t n_hidden_race = 80;
    float eps = 0.1f;
    uint32_t seed = 42;
    int32_t benchmark_interval = 1000;
    std::string model_name = "td_multi";
    std::string models_dir = "models";
    std::string resume_contact;
    std::string resume_crashed;
    std::string resume_race;
    const ScenarioSet* contact_benchmark = nullptr;
};

struct TDGamePlanTrainConfig {
    int32_t n_games = 5000;
    float alpha = 0.1f;
    int32_t n_hidden_purerace = 80;
    int32_t n_hidden_racing = 120;
    int32_t n_hidden_attacking = 120;
    int32_t n_hidden_priming = 120;
    int32_t n_hidden_anchoring = 120;
    float eps = 0.1f;
    uint32_t seed = 42;
    int32_t benchmark_interval = 1000;
    std::string model_name = "td_gameplan";
    std::string models_dir = "models";
    std::string resume_purerace;
    std::string resume_racing;
    std::string resume_attacking;
    std::string resume_priming;
    std::string resume_anchoring;
    const ScenarioSet* purerace_benchmark = nullptr;
    const ScenarioSet* attacking_benchmark = nullptr;
    const ScenarioSet* priming_benchmark = nullptr;
    const ScenarioSet* anchoring_benchmark = nullptr;
    const ScenarioSet* race_benchmark = nullptr;
};

struct TDPairTrainConfig {
    int32_t n_games = 5000;
    float alpha = 0.1f;
    std::array<int32_t, kPairNetworks> hidden_sizes{};
    float eps = 0.1f;
    uint32_t seed = 42;
    int32_t benchmark_interval = 1000;
    std::string model_name = "td_s7";
    std::string models_dir = "models";
    std::array<std::string, kPairNetworks> resume_paths;
    std::array<const ScenarioSet*, kPairNetworks> benchmarks{};
    // Slot j trains the network of slot canonical_map[j]: j itself, or an
    // earlier slot of the same input count (slot 0 shares with none).
    std::array<int32_t, kPairNetworks> canonical_map{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
};

TDTrainResult td_train(const TDTrainConfig& config);
TDTrainResult td_train_multi(const TDMultiTrainConfig& config);
TDTrainResult td_train_gameplan(const TDGamePlanTrainConfig& config);
TDTrainResult td_train_gameplan_pair(const TDPairTrainConfig& config);

// The target of the side that did not make the finishing move, for a
// check_game_over code (0.5, 0, 0, 0, 0 for a code that is no result).
Probs inverted_terminal_probs(int code);

// Rewrites the history file whole (header, then one line per entry, the
// doubles as printf's %g writes them); false, the file left as it was, when it
// cannot be written.
bool write_history_csv(const std::vector<TrainingHistoryEntry>& history, const std::string& path);

}  // namespace ravek
