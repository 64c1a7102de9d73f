// The game-plan trainers: five networks by game plan, and 17 by pair of plans
// with optional sharing between pair slots.
#include <iomanip>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "strategy/game_plan_strategy.h"
#include "strategy/pair_strategies.h"
#include "training/td_selfplay.h"
#include "training/td_train.h"
#include "training/training_output.h"

namespace ravek {

using namespace td_detail;

namespace {

constexpr int kPlans = 5;

// The first candidate of highest value, where a finished candidate is worth
// its terminal equity and any other the equity network `index` of the
// strategy gives it.
int choose_with_network(const IndexedNetworkStrategy& strategy, int index, const BoardList& candidates) {
    int best = 0;
    double best_value = -1e30;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const int code = check_game_over(candidates[i]);
        // A non-zero code from check_game_over marks a finished game, whose exact terminal equity
        // is used instead of a network estimate.
        const double value = code != 0 ? terminal_equity(code) : strategy.evaluate_with_net(candidates[i], index);
        if (value > best_value) {
            best_value = value;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// Every position trains the network of its own plan; the candidates of a roll
// are all valued by the network of the mover's plan before the move.
struct GamePlanPolicy {
    const GamePlanStrategy& strategy;
    // Counts the updates made to each plan's network; the benchmark report turns them into
    // percentage shares.
    int32_t updates[kPlans] = {0, 0, 0, 0, 0};

    int slot_of(const Board& b) const {
        const int plan = classify_game_plan(b);
        // Any classification outside PURERACE..ANCHORING is trained as ATTACKING, so every
        // position lands in one of the five slots.
        return plan >= PURERACE && plan <= ANCHORING ? plan : ATTACKING;
    }
    NeuralNetwork& network(int slot) { return *strategy.network(slot); }
    Encoding encoding(int slot) const { return GamePlanStrategy::plan_encoding(slot); }
    // The slot comes from the position before the move, so all candidates of one roll are compared
    // by the same network, even a candidate whose own plan differs.
    int choose(const BoardList& candidates, const Board& pre_move) const {
        return choose_with_network(strategy, slot_of(pre_move), candidates);
    }
    void count_update(int slot) { ++updates[slot]; }
};

// A position trains the network of its pair slot through the sharing map; the
// candidates of a roll are valued by the network of the mover's pair index.
struct PairPolicy {
    const GamePlanPairStrategy& strategy;
    // Held by reference to the config's map, which stays alive for the whole run.play call that
    // uses this policy.
    const std::array<int32_t, kPairNetworks>& canonical_map;
    int32_t updates[kPairNetworks] = {};

    int slot_of(const Board& b) const {
        const int index = GamePlanPairStrategy::pair_net_index(b);
        // Index 0 (the purerace slot) always trains itself; any other pair index is redirected
        // through the map, so every position of a shared slot updates the canonical network it
        // points to.
        return index == 0 ? 0 : canonical_map[static_cast<size_t>(index)];
    }
    NeuralNetwork& network(int slot) { return *strategy.network(slot); }
    Encoding encoding(int slot) const { return IndexedNetworkStrategy::index_encoding(slot); }
    int choose(const BoardList& candidates, const Board& pre_move) const {
        // The raw pair index is used here, not the mapped slot; for a shared slot this still
        // reaches the shared weights, because the strategy's nets vector holds the same network
        // object under both indices.
        return choose_with_network(strategy, GamePlanPairStrategy::pair_net_index(pre_move), candidates);
    }
    void count_update(int slot) { ++updates[slot]; }
};

const char* const kPlanTitles[kPlans] = {"PureRace:  ", "Racing:    ", "Attacking: ", "Priming:   ", "Anchoring: "};

// Each entry must name a slot in 0..16 that is itself or an earlier slot, and purerace may only
// map to itself. For example, map[5] = 1 makes slot 5 train slot 1's network, while map[3] = 7 is
// rejected.
void check_canonical_map(const std::array<int32_t, kPairNetworks>& map) {
    for (int j = 0; j < kPairNetworks; ++j) {
        const int32_t k = map[static_cast<size_t>(j)];
        const std::string where = "canonical_map[" + std::to_string(j) + "] = " + std::to_string(k);
        if (k < 0 || k >= kPairNetworks) throw std::invalid_argument(where + " is not a slot (0..16)");
        // Pointing only backwards lets the network-building loop copy nets[map[j]], which is
        // already set by then, even through a chain such as 5 -> 3 -> 1.
        if (k > j) throw std::invalid_argument(where + " refers to a later slot");
        if ((j == 0) != (k == 0))
            throw std::invalid_argument(where + " shares the 196-input purerace slot with a 244-input one");
    }
}

}  // namespace

TDTrainResult td_train_gameplan(const TDGamePlanTrainConfig& config) {
    // The epsilon is checked before anything is printed or any network is built.
    checked_eps(config.eps);
    TrainingRun run(config.benchmark_interval, config.models_dir, config.model_name);
    std::ostream& os = std::cout;

    const int32_t hidden[kPlans] = {config.n_hidden_purerace, config.n_hidden_racing, config.n_hidden_attacking,
                                    config.n_hidden_priming, config.n_hidden_anchoring};
    // Drops any fixed or scientific mode so that alpha prints in the default format; the progress
    // lines set std::fixed later.
    os.unsetf(std::ios_base::floatfield);
    os << "=== Game Plan TD Training (5-NN) ===" << '\n' << std::flush;
    for (int p = 0; p < kPlans; ++p)
        os << "  " << kPlanTitles[p] << hidden[p] << " hidden, " << input_count(GamePlanStrategy::plan_encoding(p))
           << " inputs" << '\n' << std::flush;
    os << "  Alpha:     " << config.alpha << '\n' << std::flush;
    os << "  Games:     " << config.n_games << '\n' << std::flush;
    os << "  Seed:      " << config.seed << '\n' << std::flush;
    os << '\n' << std::flush;

    // Each plan's network starts from config.seed plus its own offset, so the five networks are
    // initialised from distinct seeds.
    const uint32_t seed_offsets[kPlans] = {0, 1, 2, 3, 7};
    std::shared_ptr<NeuralNetwork> nets[kPlans];
    for (int p = 0; p < kPlans; ++p)
        nets[p] = std::make_shared<NeuralNetwork>(hidden[p], input_count(GamePlanStrategy::plan_encoding(p)),
                                                  config.eps, config.seed + seed_offsets[p]);
    const std::string* resumes[kPlans] = {&config.resume_purerace, &config.resume_racing, &config.resume_attacking,
                                          &config.resume_priming, &config.resume_anchoring};
    for (int p = 0; p < kPlans; ++p) {
        // An empty resume path keeps the freshly initialised weights.
        if (resumes[p]->empty()) continue;
        resume_network(*nets[p], *resumes[p], std::string("Failed to load ") + game_plan_name(p) + " weights: ");
        os << "  Resumed " << game_plan_name(p) << " from: " << *resumes[p] << '\n' << std::flush;
    }
    // Built after resuming, and sharing the network pointers, so the strategy sees both the loaded
    // weights and every training update.
    const GamePlanStrategy strategy(nets[0], nets[1], nets[2], nets[3], nets[4]);

    // Each network is saved under the run's prefix plus "_" + plan name + ".weights".
    for (int p = 0; p < kPlans; ++p) run.add_network_file(*nets[p], std::string("_") + game_plan_name(p) + ".weights");
    GamePlanPolicy policy{strategy};

    // Called at each benchmark interval and for the final report; the attacking score is the one
    // recorded in the history and passed to run.save.
    return run.play(config, policy, [&](int32_t game, bool final_report) {
        const double elapsed = run.elapsed();
        const double pr = benchmark_score(strategy, config.purerace_benchmark, 0);
        const double atk = benchmark_score(strategy, config.attacking_benchmark, 0);
        const double prm = benchmark_score(strategy, config.priming_benchmark, 0);
        const double anc = benchmark_score(strategy, config.anchoring_benchmark, 0);
        const double race = benchmark_score(strategy, config.race_benchmark, 0);
        run.result.history.push_back({game, atk, elapsed});
        double total = 0;
        for (int32_t u : policy.updates) total += u;
        // When no update has been counted yet, the shares print as 0 instead of dividing by zero.
        const auto share = [&](int p) { return total > 0 ? 100.0 * policy.updates[p] / total : 0.0; };
        os << "Game " << std::setw(7) << game << std::fixed << std::setprecision(2) << "  pr=" << pr
           << "  atk=" << atk << "  prm=" << prm << "  anc=" << anc << "  race=" << race << std::setprecision(0)
           << "  upd%: pr=" << share(0) << " r=" << share(1) << " a=" << share(2) << " p=" << share(3)
           << " n=" << share(4);
        finish_progress_line(os, run.counts, elapsed, final_report);
        run.save(game, atk, "atk");
    });
}

TDTrainResult td_train_gameplan_pair(const TDPairTrainConfig& config) {
    // The sharing map is validated first, before the epsilon and before any output.
    check_canonical_map(config.canonical_map);
    checked_eps(config.eps);
    TrainingRun run(config.benchmark_interval, config.models_dir, config.model_name);
    std::ostream& os = std::cout;
    const auto& map = config.canonical_map;
    const auto name = [](int slot) { return std::string(game_plan_pair_name(slot)); };
    // A slot is canonical when it maps to itself; only canonical slots own a network, a resume
    // path and a weights file.
    const auto canonical = [&](int slot) { return map[static_cast<size_t>(slot)] == slot; };

    os.unsetf(std::ios_base::floatfield);
    os << "=== Game Plan Pair TD Training (17-NN) ===" << '\n' << std::flush;
    for (int i = 0; i < kPairNetworks; ++i)
        os << "  " << std::left << std::setw(12) << name(i) << ": " << config.hidden_sizes[static_cast<size_t>(i)]
           << " hidden, " << input_count(IndexedNetworkStrategy::index_encoding(i)) << " inputs" << '\n'
           << std::flush;
    os << "  Alpha:     " << config.alpha << '\n' << std::flush;
    os << "  Games:     " << config.n_games << '\n' << std::flush;
    os << "  Seed:      " << config.seed << '\n' << std::flush;
    os << '\n' << std::flush;
    bool sharing = false;
    // The sharing table is printed only when at least one slot is redirected.
    for (int j = 0; j < kPairNetworks; ++j) sharing = sharing || !canonical(j);
    if (sharing) {
        os << "  NN sharing:" << '\n' << std::flush;
        for (int j = 0; j < kPairNetworks; ++j)
            if (!canonical(j))
                os << "    " << name(j) << " -> " << name(map[static_cast<size_t>(j)]) << '\n' << std::flush;
        os << '\n' << std::flush;
    }

    std::vector<std::shared_ptr<NeuralNetwork>> nets(kPairNetworks);
    for (int j = 0; j < kPairNetworks; ++j) {
        const size_t s = static_cast<size_t>(j);
        // A canonical slot gets a new network seeded with config.seed + j; a shared slot reuses
        // the pointer of its target, so both indices update one set of weights.
        nets[s] = canonical(j) ? std::make_shared<NeuralNetwork>(
                                     config.hidden_sizes[s], input_count(IndexedNetworkStrategy::index_encoding(j)),
                                     config.eps, config.seed + static_cast<uint32_t>(j))
                               : nets[static_cast<size_t>(map[s])];
    }
    for (int j = 0; j < kPairNetworks; ++j) {
        const std::string& path = config.resume_paths[static_cast<size_t>(j)];
        // A shared slot's resume path is skipped: its weights come from its canonical slot, which
        // is loaded once.
        if (!canonical(j) || path.empty()) continue;
        resume_network(*nets[static_cast<size_t>(j)], path, "Failed to load " + name(j) + " weights: ");
        os << "  Resumed " << name(j) << " from: " << path << '\n' << std::flush;
    }
    const GamePlanPairStrategy strategy(nets);
    // Runs through every vector entry, so a shared network is reached once for each slot that uses
    // it.
    for (const auto& net : nets) net->ensure_transposed();

    for (int j = 0; j < kPairNetworks; ++j)
        if (canonical(j)) run.add_network_file(*nets[static_cast<size_t>(j)], "_" + name(j) + ".weights");
    PairPolicy policy{strategy, map};

    return run.play(config, policy, [&](int32_t game, bool final_report) {
        const double elapsed = run.elapsed();
        double scores[kPairNetworks];
        for (int j = 0; j < kPairNetworks; ++j)
            scores[j] = canonical(j) ? benchmark_score(strategy, config.benchmarks[static_cast<size_t>(j)], 1) : -1.0;
        // The mean of the non-negative scores among slots first .. first + count - 1, or -1.
        const auto mean_scored = [&](int first, int count) {
            double sum = 0;
            int n = 0;
            for (int j = first; j < first + count; ++j)
                if (scores[j] >= 0) {
                    sum += scores[j];
                    ++n;
                }
            return n > 0 ? sum / n : -1.0;
        };
        // Slots 1..16 are averaged and purerace is left out; this contact average is what the
        // history records and what run.save receives.
        const double average = mean_scored(1, kPairNetworks - 1);
        run.result.history.push_back({game, average, elapsed});

        os << "Game " << std::setw(7) << game << std::fixed << std::setprecision(2);
        if (scores[0] >= 0) os << "  pr=" << scores[0];
        const char* const groups[4] = {"race", "att", "prim", "anch"};
        for (int g = 0; g < 4; ++g) {
            // Groups of four consecutive slots: g = 2 covers slots 9..12 ("prim"). A group whose
            // four slots are all shared has a mean of -1 and is left off the line.
            const double mean = mean_scored(1 + 4 * g, 4);
            if (mean >= 0) os << "  " << groups[g] << "=" << mean;
        }
        os << std::setprecision(0) << "  upd%:";
        double total = 0;
        for (int32_t u : policy.updates) total += u;
        if (total > 0)
            for (int i = 0; i < kPairNetworks; ++i) {
                const double share = 100.0 * policy.updates[i] / total;
                // Slots under half a percent are omitted, and each name is cut to two characters;
                // for example, 30 updates out of 10000 (0.3%) are not shown.
                if (share >= 0.5) os << " " << name(i).substr(0, 2) << "=" << share;
            }
        finish_progress_line(os, run.counts, elapsed, final_report);
        run.save(game, average, "contact_avg");
    });
}

}  // namespace ravek
