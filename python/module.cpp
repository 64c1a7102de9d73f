// The module definition: registers everything Python can reach, in a fixed
// order, group after group. The order is part of the interface (overloads of
// one name are tried in registration order), so each group has its place
// below and later groups join at theirs.
#include <pybind11/pybind11.h>

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "core/escape.h"
#include "python/analysis/batch.h"
#include "python/analysis/bearoff.h"
#include "python/analysis/cube.h"
#include "python/analysis/cube_decisions.h"
#include "python/analysis/cubeful.h"
#include "python/analysis/move_filter.h"
#include "python/analysis/multiply.h"
#include "python/analysis/rollout.h"
#include "python/analysis/rollout_records.h"
#include "python/conventions.h"
#include "python/core/game_plans.h"
#include "python/core/network.h"
#include "python/core/positions.h"
#include "python/core/pubeval.h"
#include "python/core/strategies.h"
#include "python/training/benchmarks.h"
#include "python/training/games.h"
#include "python/training/pr_scoring.h"
#include "python/training/supervised.h"
#include "python/training/td_training.h"
#include "runtime/threadpool.h"

namespace py = pybind11;

namespace ravek::bindings {
namespace {

constexpr const char* kUninitialisedMessage =
    "this object was made without its __init__ (by __new__ alone) and cannot be used";

// Makes what any thread may use first, before a thread of this module can run:
// a fork while another thread is making one of these under its one-time
// initialisation would leave the child waiting on that initialisation for
// ever. The pool is created without workers; they start on first use.
void prepare_shared_state() {
    ThreadPool::create();
    init_escape_tables();
}

// The binding library hands a method called on an object whose __init__ never
// ran (made with Class.__new__ alone) fresh, unconstructed memory as the
// object; that is the only use it makes of a registered type's operator_new.
[[noreturn]] void* refuse_uninitialised(size_t) { throw py::type_error(kUninitialisedMessage); }

// Every class of the module refuses use before initialisation: as `self` or
// as an argument taken by reference through the hook above, and as an
// argument taken by shared pointer through the translation of the library's
// cast error for an instance without its holder.
void refuse_uninitialised_use(py::module_& m) {
    for (auto item : py::reinterpret_borrow<py::dict>(m.attr("__dict__"))) {
        if (!PyType_Check(item.second.ptr())) continue;
        auto* type = reinterpret_cast<PyTypeObject*>(item.second.ptr());
        py::detail::type_info* info = py::detail::get_type_info(type);
        if (info != nullptr && info->type == type) info->operator_new = &refuse_uninitialised;
    }
    py::register_local_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const py::cast_error& e) {
            static constexpr char kNoHolder[] = "Unable to cast from non-held to held instance";
            if (std::strncmp(e.what(), kNoHolder, sizeof kNoHolder - 1) != 0) throw;
            PyErr_SetString(PyExc_TypeError, kUninitialisedMessage);
        }
    });
}

// A function registered before the class of one of its parameters (the fixed
// order puts BearoffDB and the pair strategies after the cube functions that
// take them) shows that parameter by its C++ name in its signatures. Once
// every class exists, such names are replaced by the Python class names, so
// that help() and the type stubs read "ravek_core.BearoffDB", not
// "ravek::BearoffDB".
void rename_late_classes(py::module_& m, PyObject* function) {
    static const std::string kPrefix = "ravek::";
    static const std::string kModulePrefix = "ravek_core.";
    if (PyInstanceMethod_Check(function)) function = PyInstanceMethod_GET_FUNCTION(function);
    if (!PyCFunction_Check(function)) return;
    PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(function)->m_ml;
    if (def->ml_doc == nullptr || std::strstr(def->ml_doc, kPrefix.c_str()) == nullptr) return;
    std::string doc = def->ml_doc;
    for (size_t at = doc.find(kPrefix); at != std::string::npos; at = doc.find(kPrefix, at)) {
        size_t end = at + kPrefix.size();
        while (end < doc.size() && (std::isalnum(static_cast<unsigned char>(doc[end])) || doc[end] == '_')) ++end;
        const std::string name = doc.substr(at + kPrefix.size(), end - at - kPrefix.size());
        if (!name.empty() && py::hasattr(m, name.c_str())) {
            doc.replace(at, kPrefix.size(), kModulePrefix);
        } else {
            at = end;
        }
    }
    // The binding library allocated the text with malloc and frees it with
    // the function; the replacement is allocated the same way.
    char* copy = static_cast<char*>(std::malloc(doc.size() + 1));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, doc.c_str(), doc.size() + 1);
    std::free(const_cast<char*>(def->ml_doc));
    def->ml_doc = copy;
}

// ... for module functions and the methods of the module's classes.
void name_late_classes_in_signatures(py::module_& m) {
    for (auto item : py::reinterpret_borrow<py::dict>(m.attr("__dict__"))) {
        if (PyType_Check(item.second.ptr())) {
            auto* type = reinterpret_cast<PyTypeObject*>(item.second.ptr());
            for (auto member : py::reinterpret_borrow<py::dict>(type->tp_dict)) {
                rename_late_classes(m, member.second.ptr());
            }
        } else {
            rename_late_classes(m, item.second.ptr());
        }
    }
}

// The registration groups, in the order define_module calls them; the steps
// are numbered through all of them.

// 1-6: the docstring, the exception, the benchmark records, PubEval and what
// scores and plays it.
void define_records_and_pubeval(py::module_& m) {
    // 1. Module docstring.
    m.doc() =
        "ravek_core: backgammon analysis and training engine. Legal moves, neural-network "
        "and linear evaluation, N-ply search, rollouts, cube decisions for money and match "
        "play, one-sided bearoff database, benchmarks, games and training.";

    // 2. The exception of a cancelled rollout.
    register_exceptions(m);

    // 3. ScenarioSet, BenchmarkScenario, make_scenario, BenchmarkResult.
    register_benchmark_records(m);

    // 4. PubEvalWeights.
    register_pubeval_weights(m);

    // 5. PubEval.
    register_pubeval(m);

    // 6. score_benchmarks_pubeval, GameStats, play_games_pubeval.
    register_pubeval_benchmarks(m);
    register_pubeval_games(m);
}

// 7-10: networks, the network strategies and their scoring, training and games.
void define_networks(py::module_& m) {
    // 7. NeuralNetwork.
    register_network(m);

    // 8. NNStrategy, MultiNNStrategy.
    register_nn_strategies(m);

    // 9. NN benchmark scoring, training records, trainers, NN games.
    register_nn_benchmarks(m);
    register_td_training(m);
    register_supervised_train(m);
    register_nn_games(m);

    // 10. create_extended_from_tesauro.
    register_network_extension(m);
}

// 11-15: the game-plan strategy with its scoring, games and training, then
// the position functions.
void define_game_plans_and_positions(py::module_& m) {
    // 11. Strategy, GamePlanStrategy.
    register_game_plan_strategy(m);

    // 12. Game-plan benchmark scoring, games and training.
    register_game_plan_benchmarks(m);
    register_game_plan_games(m);
    register_game_plan_td_training(m);

    // 13. Position queries, encodings and features, init_escape_tables.
    register_position_queries(m);

    // 14. cuda_available, cuda_supervised_train, cuda_supervised_train_preencoded.
    register_accelerator_entry_points(m);

    // 15. flip_board .. invert_probs_py.
    register_board_functions(m);
}

// 16-21: N-ply search and rollouts with their factories and scoring.
void define_search_and_rollouts(py::module_& m) {
    // 16. MultiPlyStrategy, MoveFilter.
    register_multiply_strategy(m);
    register_move_filter(m);

    // 17. MOVE_FILTER_* presets.
    register_move_filter_presets(m);

    // 18. N-ply factories.
    register_multiply_factories(m);

    // 19. N-ply benchmark scoring and games, per-scenario and PR scoring.
    register_multipy_benchmarks(m);
    register_multipy_games(m);
    register_per_scenario_5nn_benchmarks(m);
    register_pr_scoring(m);

    // 20. Rollout records, RolloutStrategy, rollout factories.
    register_rollout_records(m);
    register_rollout_strategy(m);

    // 21. score_benchmarks_rollout.
    register_rollout_benchmarks(m);
}

// 22-25: cube theory, the cube decisions and batch analysis.
void define_cube_analysis(py::module_& m) {
    // 22. CubeOwner.
    register_cube_owner(m);

    // 23. CubeInfo, CubeDecision and the match and cube formulas; the cubeful
    // N-ply functions, their counters and the pair cube decisions join before
    // cube_efficiency.
    register_cube_formulas(m);
    register_cubeful_values(m);
    register_pair_cube_decisions(m);
    register_cube_efficiency(m);

    // 24. pip_counts.
    register_pip_counts(m);

    // 25. Cube decisions and batch analysis.
    register_cube_decision_1ply(m);
    register_game_plan_cube_decisions(m);
    register_cube_decision_rollout(m);
    register_batch_analysis(m);
}

// 26-30: the bearoff database, then the pair strategy and all that takes it.
void define_bearoff_and_pairs(py::module_& m) {
    // 26. BearoffDB, BearoffStrategy, multipy_set_bearoff_db, rollout_set_bearoff_db.
    register_bearoff(m);
    register_multipy_set_bearoff_db(m);
    register_rollout_set_bearoff_db(m);

    // 27. GamePlanPairStrategy.
    register_pair_strategy(m);

    // 28. Pair benchmark scoring, games and training.
    register_pair_benchmarks(m);
    register_pair_games(m);
    register_pair_td_training(m);

    // 29. Pair N-ply and rollout factories.
    register_multiply_pair_factory(m);
    register_rollout_pair_factory(m);

    // 30. classify_game_plan_pairs_batch, game_plan_pair_names.
    register_game_plan_pairs(m);
}

// 31-36: the backgame-aware pair strategy, then what takes any strategy.
void define_backgame_and_any_strategy(py::module_& m) {
    // 31. BackgameAwarePairStrategy.
    register_backgame_pair_strategy(m);

    // 32. score_benchmarks_stage9.
    register_backgame_benchmarks(m);

    // 33. Backgame-aware N-ply and rollout factories.
    register_multiply_backgame_factory(m);
    register_rollout_backgame_factory(m);

    // 34. create_strategy.
    register_strategy_factory(m);

    // 35. create_multipy, create_rollout.
    register_multiply_any_factory(m);
    register_rollout_any_factory(m);

    // 36. Strategy-agnostic cubeful N-ply and cube decisions.
    register_cubeful_values_any_strategy(m);
    register_unified_cube_decisions(m);
}

}  // namespace

void define_module(py::module_& m) {
    define_records_and_pubeval(m);
    define_networks(m);
    define_game_plans_and_positions(m);
    define_search_and_rollouts(m);
    define_cube_analysis(m);
    define_bearoff_and_pairs(m);
    define_backgame_and_any_strategy(m);
    name_late_classes_in_signatures(m);
}

}  // namespace ravek::bindings

PYBIND11_MODULE(ravek_core, m) {
    ravek::bindings::prepare_shared_state();
    ravek::bindings::define_module(m);
    ravek::bindings::refuse_uninitialised_use(m);
}
