/*
 * Binds the TD(0) self-play trainers and their result records for Python. Each binding builds a
 * RunSettings from its shared arguments, and config_with copies those into the trainer's config.
 * The binding then fills in that trainer's hidden sizes, resume paths and benchmarks, and calls
 * the trainer. Benchmark sets pass through a HeldSets on the binding's stack, which keeps each
 * non-empty set under a ScoringHold until the binding returns and hands the trainer a raw pointer
 * or null. td_train runs under interruptible; the other three trainers run with the interpreter
 * lock released.
 */
#include "python/training/td_training.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/conventions.h"
#include "training/benchmark.h"
#include "training/td_train.h"

namespace ravek::bindings {

namespace {

using SetArg = std::shared_ptr<ScenarioSet>;

// The sets a trainer scores: none for an absent or empty set; each held
// unchangeable for the whole run.
class HeldSets {
public:
    // A null or empty set gives nullptr, so the trainer sees no set and no hold is taken.
    // Otherwise the returned pointer stays valid only while the caller keeps its shared_ptr alive,
    // which the binding arguments do for the call.
    const ScenarioSet* add(const SetArg& set) {
        if (!set || set->size() == 0) return nullptr;
        // Each hold sits behind a unique_ptr, so growth of the vector never moves the hold itself.
        holds_.emplace_back(std::make_unique<ScenarioSet::ScoringHold>(*set));
        return set.get();
    }

private:
    // Destroyed with the HeldSets, which ends every hold it took.
    std::vector<std::unique_ptr<ScenarioSet::ScoringHold>> holds_;
};

// The settings every trainer's config has, in the order the trainers take them.
struct RunSettings {
    int32_t n_games;
    float alpha;
    float eps;
    uint32_t seed;
    int32_t benchmark_interval;
    // References, not copies: a RunSettings must not outlive the strings it names. Each binding
    // builds one as a temporary inside the config_with call.
    const std::string& model_name;
    const std::string& models_dir;
};

// A trainer's config with the shared settings filled in.
template <class Config>
Config config_with(const RunSettings& s) {
    // Default-constructed, so fields set neither here nor by the caller keep the config's own
    // defaults.
    Config config;
    config.n_games = s.n_games;
    config.alpha = s.alpha;
    config.eps = s.eps;
    config.seed = s.seed;
    config.benchmark_interval = s.benchmark_interval;
    config.model_name = s.model_name;
    config.models_dir = s.models_dir;
    return config;
}

}  // namespace

void register_td_training(py::module_& m) {
    py::class_<TrainingHistoryEntry, std::shared_ptr<TrainingHistoryEntry>>(m, "TrainingHistoryEntry")
        .def_readonly("game_number", &TrainingHistoryEntry::game_number)
        .def_readonly("contact_score", &TrainingHistoryEntry::contact_score)
        .def_readonly("elapsed_seconds", &TrainingHistoryEntry::elapsed_seconds);

    py::class_<TDTrainResult, std::shared_ptr<TDTrainResult>>(m, "TDTrainResult")
        .def_readonly("games_played", &TDTrainResult::games_played)
        .def_readonly("total_seconds", &TDTrainResult::total_seconds)
        .def_property_readonly("history", [](py::object self) {
            const auto& result = self.cast<const TDTrainResult&>();
            py::list entries;
            for (const TrainingHistoryEntry& e : result.history)
                entries.append(py::cast(&e, py::return_value_policy::reference_internal, self));
            return entries;
        });

    m.def(
        "td_train",
        [](int32_t n_games, float alpha, int n_hidden, float eps, uint32_t seed, int32_t benchmark_interval,
           const std::string& model_name, const std::string& models_dir, const std::string& resume_from,
           const SetArg& scenarios) {
            // Lives in this frame, so its holds last until the trainer call has returned.
            HeldSets sets;
            // Braced in RunSettings field order: n_games, alpha, eps, seed, benchmark_interval,
            // then the two strings.
            auto config = config_with<TDTrainConfig>(
                {n_games, alpha, eps, seed, benchmark_interval, model_name, models_dir});
            config.n_hidden = n_hidden;
            config.resume_from = resume_from;
            config.scenarios = sets.add(scenarios);
            // The one trainer that keeps the interpreter lock throughout.
            return interruptible([&] { return td_train(config); });
        },
        py::arg("n_games") = 5000, py::arg("alpha") = 0.1f, py::arg("n_hidden") = 120, py::arg("eps") = 0.1f,
        py::arg("seed") = 42u, py::arg("benchmark_interval") = 1000, py::arg("model_name") = "td_test",
        py::arg("models_dir") = "models", py::arg("resume_from") = "", py::arg("scenarios") = py::none(),
        "Run TD(0) self-play training");

    m.def(
        "td_train_multi",
        [](int32_t n_games, float alpha, int n_hidden_contact, int n_hidden_crashed, int n_hidden_race, float eps,
           uint32_t seed, int32_t benchmark_interval, const std::string& model_name, const std::string& models_dir,
           const std::string& resume_contact, const std::string& resume_crashed, const std::string& resume_race,
           const SetArg& contact_benchmark) {
            HeldSets sets;
            auto config = config_with<TDMultiTrainConfig>(
                {n_games, alpha, eps, seed, benchmark_interval, model_name, models_dir});
            config.n_hidden_contact = n_hidden_contact;
            config.n_hidden_crashed = n_hidden_crashed;
            config.n_hidden_race = n_hidden_race;
            config.resume_contact = resume_contact;
            config.resume_crashed = resume_crashed;
            config.resume_race = resume_race;
            // Only the contact network gets a benchmark set in this trainer.
            config.contact_benchmark = sets.add(contact_benchmark);
            // config and the holds stay on this frame while the lock is released, and the lambda
            // reads no Python objects.
            return without_gil([&] { return td_train_multi(config); });
        },
        py::arg("n_games") = 5000, py::arg("alpha") = 0.1f, py::arg("n_hidden_contact") = 120,
        py::arg("n_hidden_crashed") = 120, py::arg("n_hidden_race") = 80, py::arg("eps") = 0.1f,
        py::arg("seed") = 42u, py::arg("benchmark_interval") = 1000, py::arg("model_name") = "td_multi",
        py::arg("models_dir") = "models", py::arg("resume_contact") = "", py::arg("resume_crashed") = "",
        py::arg("resume_race") = "", py::arg("contact_benchmark") = py::none());
}

void register_game_plan_td_training(py::module_& m) {
    m.def(
        "td_train_gameplan",
        [](int32_t n_games, float alpha, int n_hidden_purerace, int n_hidden_racing, int n_hidden_attacking,
           int n_hidden_priming, int n_hidden_anchoring, float eps, uint32_t seed, int32_t benchmark_interval,
           const std::string& model_name, const std::string& models_dir, const std::string& resume_purerace,
           const std::string& resume_racing, const std::string& resume_attacking, const std::string& resume_priming,
           const std::string& resume_anchoring, const SetArg& purerace_benchmark, const SetArg& attacking_benchmark,
           const SetArg& priming_benchmark, const SetArg& anchoring_benchmark, const SetArg& race_benchmark) {
            HeldSets sets;
            auto config = config_with<TDGamePlanTrainConfig>(
                {n_games, alpha, eps, seed, benchmark_interval, model_name, models_dir});
            config.n_hidden_purerace = n_hidden_purerace;
            config.n_hidden_racing = n_hidden_racing;
            config.n_hidden_attacking = n_hidden_attacking;
            config.n_hidden_priming = n_hidden_priming;
            config.n_hidden_anchoring = n_hidden_anchoring;
            config.resume_purerace = resume_purerace;
            config.resume_racing = resume_racing;
            config.resume_attacking = resume_attacking;
            config.resume_priming = resume_priming;
            config.resume_anchoring = resume_anchoring;
            // Each of the five sets is held separately; a None or empty one leaves its pointer
            // null.
            config.purerace_benchmark = sets.add(purerace_benchmark);
            config.attacking_benchmark = sets.add(attacking_benchmark);
            config.priming_benchmark = sets.add(priming_benchmark);
            config.anchoring_benchmark = sets.add(anchoring_benchmark);
            config.race_benchmark = sets.add(race_benchmark);
            return without_gil([&] { return td_train_gameplan(config); });
        },
        py::arg("n_games") = 5000, py::arg("alpha") = 0.1f, py::arg("n_hidden_purerace") = 80,
        py::arg("n_hidden_racing") = 120, py::arg("n_hidden_attacking") = 120, py::arg("n_hidden_priming") = 120,
        py::arg("n_hidden_anchoring") = 120, py::arg("eps") = 0.1f, py::arg("seed") = 42u,
        py::arg("benchmark_interval") = 1000, py::arg("model_name") = "td_gameplan", py::arg("models_dir") = "models",
        py::arg("resume_purerace") = "", py::arg("resume_racing") = "", py::arg("resume_attacking") = "",
        py::arg("resume_priming") = "", py::arg("resume_anchoring") = "", py::arg("purerace_benchmark") = py::none(),
        py::arg("attacking_benchmark") = py::none(), py::arg("priming_benchmark") = py::none(),
        py::arg("anchoring_benchmark") = py::none(), py::arg("race_benchmark") = py::none(),
        "Run 5-network game plan TD(0) self-play training");
}

void register_pair_td_training(py::module_& m) {
    m.def(
        "td_train_gameplan_pair",
        [](int32_t n_games, float alpha, const std::vector<int>& hidden_sizes, float eps, uint32_t seed,
           int32_t benchmark_interval, const std::string& model_name, const std::string& models_dir,
           std::vector<std::string> resume_paths, const py::list& benchmarks, const std::vector<int>& canonical_map) {
            constexpr size_t kSlots = kPairNetworks;
            // The sizes must match the slot count exactly; unlike resume_paths, they are not
            // padded.
            if (hidden_sizes.size() != kSlots)
                throw std::runtime_error("hidden_sizes must have " + std::to_string(kSlots) + " elements");
            auto config = config_with<TDPairTrainConfig>(
                {n_games, alpha, eps, seed, benchmark_interval, model_name, models_dir});
            std::copy(hidden_sizes.begin(), hidden_sizes.end(), config.hidden_sizes.begin());
            // resume_paths is taken by value so it can be resized. A shorter list is padded with
            // empty strings and a longer one is cut to kSlots; for example, three paths leave
            // every later slot empty.
            resume_paths.resize(kSlots);
            std::copy(resume_paths.begin(), resume_paths.end(), config.resume_paths.begin());
            // An empty map leaves config.canonical_map at its default; a non-empty one must fill
            // every slot.
            if (!canonical_map.empty()) {
                if (canonical_map.size() != kSlots)
                    throw std::runtime_error("canonical_map must have " + std::to_string(kSlots) + " elements");
                std::copy(canonical_map.begin(), canonical_map.end(), config.canonical_map.begin());
            }
            // owned keeps a shared_ptr to each cast set so the raw pointer from sets.add stays
            // valid. It is declared before sets, so it is destroyed after it, and every hold ends
            // while its set still exists.
            std::vector<SetArg> owned;
            HeldSets sets;
            // Entries past kSlots are ignored, and a shorter list leaves the later slots at their
            // default. A None entry skips its slot, so list index i always maps to slot i.
            for (size_t i = 0; i < kSlots && i < benchmarks.size(); ++i) {
                const py::handle item = benchmarks[i];
                if (item.is_none()) continue;
                // Anything other than None must cast to a ScenarioSet, or pybind11 raises a cast
                // error.
                owned.push_back(item.cast<SetArg>());
                config.benchmarks[i] = sets.add(owned.back());
            }
            return without_gil([&] { return td_train_gameplan_pair(config); });
        },
        py::arg("n_games") = 5000, py::arg("alpha") = 0.1f, py::arg("hidden_sizes"), py::arg("eps") = 0.1f,
        py::arg("seed") = 42u, py::arg("benchmark_interval") = 1000, py::arg("model_name") = "td_s7",
        py::arg("models_dir") = "models", py::arg("resume_paths") = std::vector<std::string>{},
        py::arg("benchmarks") = py::list(), py::arg("canonical_map") = std::vector<int>{},
        "Run 17-network game plan pair TD(0) self-play training");
}

}  // namespace ravek::bindings
