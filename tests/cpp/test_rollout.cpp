// Rollouts over PubEval: the thread and stream rules, the trial strategies a
// configuration builds, the cube decision rule, the claim protocol of the
// per-roll tables, results independent of the thread count (also with N-ply
// decisions and nested rollouts, where workers share tables and caches), the
// move filter, and rollout strategies inside multi-threaded games.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bearoff/bearoff_db.h"
#include "check.h"
#include "core/board.h"
#include "core/movegen.h"
#include "core/roll_table.h"
#include "rollout/cancelled.h"
#include "rollout/cube_rollout_decision.h"
#include "rollout/rollout_strategy.h"
#include "rollout/trial_dice.h"
#include "rollout/trial_tables.h"
#include "search/multiply_strategy.h"
#include "runtime/threadpool.h"
#include "strategy/pubeval.h"
#include "training/game_play.h"

using namespace ravek;

namespace {

const Board kStart = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};

std::shared_ptr<Strategy> pubeval() { return std::make_shared<PubEval>(); }

Board after_31() { return possible_moves(kStart, 3, 1)[0]; }

RolloutConfig config(int32_t n_trials, int32_t depth, int32_t threads) {
    RolloutConfig c;
    c.n_trials = n_trials;
    c.truncation_depth = depth;
    c.n_threads = threads;
    return c;
}

// Values every board by a hash of it: a sharp, arbitrary evaluator under which
// a 2-ply choice is often not the 1-ply best and moves differ a lot in value.
class HashStrategy : public Strategy {
public:
    double evaluate(const Board& post_move, bool) const override { return 2.0 * win(post_move) - 1.0; }
    Probs evaluate_board(const Board& post_move, const Board&) const override {
        return {static_cast<float>(win(post_move)), 0.0f, 0.0f, 0.0f, 0.0f};
    }
    Probs evaluate_probs(const Board& post_move, bool) const override { return evaluate_board(post_move, post_move); }

private:
    static double win(const Board& b) {
        uint64_t h = 0xcbf29ce484222325ULL;
        for (int32_t v : b) h = (h ^ static_cast<uint32_t>(v + 16)) * 0x100000001b3ULL;
        h ^= h >> 29;
        return 0.1 + 0.8 * static_cast<double>(h % 1000) / 1000.0;
    }
};

bool same(const RolloutResult& a, const RolloutResult& b) {
    return a.equity == b.equity && a.std_error == b.std_error && a.mean_probs == b.mean_probs &&
           a.prob_std_errors == b.prob_std_errors;
}

bool same(const CubeRolloutResult& a, const CubeRolloutResult& b) {
    return a.equity_nd == b.equity_nd && a.equity_dt == b.equity_dt && a.equity_nd_se == b.equity_nd_se &&
           a.equity_dt_se == b.equity_dt_se && a.probs == b.probs && a.cubeless_se == b.cubeless_se;
}

}  // namespace

TEST(thread_count_and_stream_length_rules) {
    RolloutConfig c;
    CHECK(trial_stream_length(c) == 17);
    CHECK(rollout_thread_count(c) == hardware_threads());
    c.decision_ply = 2;
    CHECK(rollout_thread_count(c) == 1);  // truncated and deep: one thread
    c.parallelize_trials = true;
    CHECK(rollout_thread_count(c) == hardware_threads());
    c.n_threads = 3;
    CHECK(rollout_thread_count(c) == 3);
    c.truncation_depth = 0;
    CHECK(trial_stream_length(c) == 200);
    c.truncation_depth = std::numeric_limits<int32_t>::max();
    CHECK(trial_stream_length(c) == kMaxTruncationDepth + 10);
}

TEST(trial_strategies_follow_the_configuration) {
    auto base = pubeval();
    {
        RolloutStrategy r(base, RolloutConfig{});
        CHECK(r.checker_strategy() == base && r.checker_late_strategy() == base);
        CHECK(r.cube_eval().ply == 1 && r.cube_eval().rollout_trials == 0 && r.cube_rollout() == nullptr);
        CHECK(!r.is_cancelled());
        r.cancel();
        CHECK(r.is_cancelled());
        r.reset_cancel();
        CHECK(!r.is_cancelled());
    }
    {
        RolloutConfig c;
        c.decision_ply = 3;
        RolloutStrategy r(base, c);
        const auto* mp = dynamic_cast<const MultiPlyStrategy*>(r.checker_strategy().get());
        CHECK(mp != nullptr && mp->n_plies() == 3 && mp->move_filter().max_moves == 2);
        CHECK(r.checker_late_strategy() == r.checker_strategy());
        CHECK(r.cube_eval().ply == 3);
        c.late_ply = 2;
        RolloutStrategy late(base, c);
        const auto* lp = dynamic_cast<const MultiPlyStrategy*>(late.checker_late_strategy().get());
        CHECK(lp != nullptr && lp->n_plies() == 2 && late.checker_late_strategy() != late.checker_strategy());
        CHECK(late.cube_late_eval().ply == 2);
    }
    {
        RolloutConfig c;
        c.cube = TrialEvalConfig{0, 144, 5, 1};
        RolloutStrategy r(base, c);
        CHECK(r.cube_eval().ply == 0 && r.cube_rollout() != nullptr);
        const RolloutConfig& nested = r.cube_rollout()->config();
        CHECK(nested.n_trials == 144 && nested.truncation_depth == 5 && nested.decision_ply == 1);
        CHECK(nested.n_threads == 1 && nested.seed == 42u && r.cube_rollout()->is_nested());
    }
}

TEST(cube_rollout_decision_rule) {
    struct Row {
        double nd, dt;
        bool dbl, take;
        float optimal, equity_dt;
        bool beaver;
    };
    const Row rows[] = {
        {0.5, 0.8, true, true, 0.8f, 0.8f, false},    {0.5, 1.3, true, false, 1.0f, 1.3f, false},
        {0.9, 0.8, false, true, 0.9f, 0.8f, false},   {0.8, 0.8, false, true, 0.8f, 0.8f, false},
        {0.5, 1.0, true, true, 1.0f, 1.0f, false},    {-0.6, -0.2, true, true, -0.4f, -0.4f, true},
    };
    for (const Row& row : rows) {
        CubeRolloutResult r;
        r.equity_nd = row.nd;
        r.equity_dt = row.dt;
        CubeInfo info;
        info.jacoby = info.beaver = true;
        const CubeDecision d = decide_from_cube_rollout(r, info).decision;
        CHECK(d.should_double == row.dbl && d.should_take == row.take && d.is_beaver == row.beaver);
        CHECK(d.optimal_equity == row.optimal && d.equity_dt == row.equity_dt && d.equity_dp == 1.0f);
        info.owner = CubeOwner::OPPONENT;
        const CubeDecision o = decide_from_cube_rollout(r, info).decision;
        CHECK(!o.should_double && o.should_take && !o.is_beaver && o.optimal_equity == static_cast<float>(row.nd));
    }
    CubeRolloutResult r;
    r.equity_nd = 0.9;  // MWC: far ahead of any double
    r.equity_dt = 0.5;
    CubeInfo match;
    match.away1 = 3;
    match.away2 = 1;
    CHECK(decide_from_cube_rollout(r, match).decision.should_double);  // the trailer after Crawford
    match.is_crawford = true;
    CHECK(!decide_from_cube_rollout(r, match).decision.should_double);
    CubeInfo dead;
    dead.cube_value = 2;
    dead.max_cube_value = 2;
    r.equity_nd = 0.1;
    r.equity_dt = 0.9;
    CHECK(!decide_from_cube_rollout(r, dead).decision.should_double);
    r.equity_dt = std::nan("");
    CHECK_THROWS(decide_from_cube_rollout(r, CubeInfo{}), std::domain_error);
}

TEST(a_failed_claim_frees_the_entry) {
    std::atomic<int32_t> state{kEntryFree};
    CHECK_THROWS(claim_entry(state, [] { throw std::runtime_error("failed"); }), std::runtime_error);
    CHECK(state.load() == kEntryFree);
    std::atomic<int> computed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] { claim_entry(state, [&] { computed.fetch_add(1); }); });
    }
    for (auto& t : threads) t.join();
    CHECK(computed.load() == 1 && state.load() == kEntryReady);
}

TEST(results_do_not_depend_on_the_thread_count) {
    const int32_t n = check::scaled(48) < 8 ? 8 : check::scaled(48);
    std::vector<RolloutConfig> configs;
    configs.push_back(config(n, 7, 1));
    RolloutConfig deep = config(n / 2, 3, 1);
    deep.decision_ply = 2;
    deep.cube = TrialEvalConfig{2, 0, 5, 1};
    configs.push_back(deep);
    RolloutConfig nested = config(n / 2, 3, 1);
    nested.cube = TrialEvalConfig{0, 4, 1, 1};
    configs.push_back(nested);
    CubeInfo info;
    info.jacoby = true;
    for (RolloutConfig c : configs) {
        RolloutStrategy one(pubeval(), c);
        const RolloutResult a = one.rollout_position(after_31());
        const CubeRolloutResult ca = one.rollout_cube(kStart, info);
        c.n_threads = 4;
        RolloutStrategy four(pubeval(), c);
        CHECK(same(a, four.rollout_position(after_31())));
        CHECK(same(ca, four.rollout_cube(kStart, info)));
        CHECK(std::isfinite(a.equity) && std::isfinite(ca.equity_nd) && std::isfinite(ca.equity_dt));
    }
}

TEST(variance_reduction_keeps_the_mean_when_the_played_move_is_not_the_best) {
    // One move, chosen by a nested rollout among the base's best candidates
    // (so often not the 1-ply best), valued at 1 ply. Without variance
    // reduction 1296 trials see every first roll equally often: their mean is
    // exactly the mean value of the moves played. With it, each trial is that
    // value minus the luck of its roll, whose mean over the 36 rolls is zero:
    // 1300 trials can differ only by what their 4 extra trials add.
    RolloutConfig c = config(1296, 1, 1);
    c.checker = TrialEvalConfig{0, 4, 1, 1};
    c.truncation_ply = 1;
    c.enable_vr = false;
    auto base = std::make_shared<HashStrategy>();
    const RolloutResult exact = RolloutStrategy(base, c).rollout_position(after_31());
    c.n_trials = 1300;
    c.enable_vr = true;
    const RolloutResult vr = RolloutStrategy(base, c).rollout_position(after_31());
    CHECK(std::fabs(vr.equity - exact.equity) <= 4.0 * 2.0 / 1300.0);
}

TEST(the_move_filter_always_keeps_the_best_candidate) {
    auto base = pubeval();
    const BoardList moves = possible_moves(kStart, 6, 5);
    for (MoveFilter f : {MoveFilter{0, 0.08f}, MoveFilter{5, -1.0f}, MoveFilter{5, 0.0f}}) {
        RolloutConfig c = config(8, 2, 1);
        c.filter = f;
        RolloutStrategy r(base, c);
        CHECK(r.best_move_index(moves, kStart) == base->best_move_index(moves, kStart));
    }
    RolloutStrategy wide(base, config(8, 2, 1));
    const int i = wide.best_move_index(moves, kStart);
    CHECK(i >= 0 && i < static_cast<int>(moves.size()));
}

// The cubeful choices that need no search. An empty list is outside the
// contract and reached by no caller: each strategy keeps its own answer there
// (a rollout 0, an N-ply search -1) and writes no index.
TEST(cubeful_choices_without_a_search) {
    const RolloutStrategy rollout(pubeval(), config(8, 2, 1));
    const MultiPlyStrategy nply(pubeval(), 2, MoveFilter{}, false, false, 0);
    const BoardList none;
    const BoardList one = {after_31()};
    const CubeInfo states[2];
    CHECK(rollout.best_move_index_cubeful(none, kStart, states[0], 0.68f) == 0);
    CHECK(nply.best_move_index_cubeful(none, kStart, states[0], 0.68f) == -1);
    for (const Strategy* s : {static_cast<const Strategy*>(&rollout), static_cast<const Strategy*>(&nply)}) {
        int out[2] = {7, 7};
        s->best_move_indices_cubeful(none, kStart, states, 2, 0.68f, out);
        CHECK(out[0] == 7 && out[1] == 7);
        s->best_move_indices_cubeful(one, kStart, states, 0, 0.68f, out);
        CHECK(out[0] == 7 && out[1] == 7);
        s->best_move_indices_cubeful(one, kStart, states, 2, 0.68f, out);
        CHECK(out[0] == 0 && out[1] == 0);
        CHECK(s->best_move_index_cubeful(one, kStart, states[1], 0.68f) == 0);
    }
}

TEST(the_second_move_is_played_at_the_decision_ply) {
    // Without variance reduction, trials cut after two moves and valued at
    // one ply are a plain replay: both moves by the 2-ply trial strategy, over
    // every pair of first and second rolls once (1296 stratified trials).
    RolloutConfig c = config(1296, 2, 1);
    c.decision_ply = 2;
    c.truncation_ply = 1;
    c.enable_vr = false;
    auto base = std::make_shared<HashStrategy>();
    RolloutStrategy r(base, c);
    const RolloutResult got = r.rollout_position(after_31());

    const Strategy& mover = *r.checker_strategy();
    CHECK(&mover != base.get());
    std::vector<DiceStream> streams;
    generate_trial_dice(c.n_trials, trial_stream_length(c), c.seed, streams);
    BoardList candidates;
    double sum = 0.0;
    for (const DiceStream& dice : streams) {
        Board y = flip_board(after_31());  // the opponent moves first
        Board last{};
        for (int m = 0; m < 2; ++m) {
            // The shared first- and second-move tables list a roll's moves
            // with the smaller die first.
            const DiceRoll d = dice[static_cast<size_t>(m)];
            const RollEntry& roll = RollTable::entries[static_cast<size_t>(
                RollTable::index[static_cast<size_t>(d.die1)][static_cast<size_t>(d.die2)])];
            possible_moves_fast(y, roll.die1, roll.die2, candidates);
            last = candidates.size() == 1 ? candidates[0]
                                          : candidates[static_cast<size_t>(choose_trial_move(mover, candidates, y))];
            y = flip_board(last);
        }
        sum += cubeless_equity_double(base->evaluate_board(last, last));  // move 1 is ours
    }
    CHECK(std::fabs(got.equity - sum / c.n_trials) < 1e-9);
}

TEST(config_edits_during_a_rollout_reach_the_next_call) {
    // Another thread edits the configuration while the trials run: the
    // running rollout keeps its settings, the next call takes the new ones.
    const RolloutConfig c = config(check::kSanitized ? 32 : 256, 3, 4);
    auto base = pubeval();
    const RolloutResult expected = RolloutStrategy(base, c).rollout_position(after_31());
    RolloutConfig edited_config = c;
    edited_config.seed = 7;
    edited_config.enable_vr = false;
    edited_config.n_trials = 40;
    const RolloutResult expected_next = RolloutStrategy(base, edited_config).rollout_position(after_31());

    RolloutStrategy r(base, c);
    std::atomic<bool> started{false};
    std::atomic<bool> edited{false};
    std::thread editor([&] {
        while (!started.load()) std::this_thread::yield();
        r.config().seed = 7;
        r.config().enable_vr = false;
        r.config().n_trials = 40;
        edited.store(true);
    });
    const RolloutResult got = r.rollout_position(after_31(), [&](int32_t, int32_t) {
        started.store(true);
        while (!edited.load()) std::this_thread::yield();
    });
    editor.join();
    CHECK(same(got, expected));
    CHECK(same(r.rollout_position(after_31()), expected_next));
}

TEST(answer_identity_follows_every_setting) {
    auto base = pubeval();
    RolloutStrategy r(base, config(8, 2, 1));
    std::vector<uint64_t> seen{r.answer_identity()};
    auto changed = [&] {
        const uint64_t now = r.answer_identity();
        const bool fresh = std::find(seen.begin(), seen.end(), now) == seen.end();
        seen.push_back(now);
        return fresh;
    };
    CHECK(r.answer_identity() == seen[0]);  // stable while nothing changes
    r.set_seed(999);
    CHECK(changed());
    r.set_move_filter(std::make_shared<PubEval>());
    CHECK(changed());
    auto db = std::make_shared<BearoffDB>();
    db->generate();
    r.set_bearoff_db(db);
    CHECK(changed());
    r.config().n_trials = 9;
    CHECK(changed());
    r.config().filter.threshold = 0.5f;
    CHECK(changed());
    r.config().checker.rollout_depth = 3;
    CHECK(changed());
}

TEST(rollout_strategies_play_games_on_two_threads) {
    RolloutStrategy r(pubeval(), config(4, 1, 1));
    PubEval p;
    GameStats stats;
    play_games(stats, r, p, 4, 7, 2);
    CHECK(stats.n_games == 4);
    r.cancel();
    RolloutConfig threaded = config(16, 1, 2);
    RolloutStrategy cancelled(pubeval(), threaded);
    cancelled.cancel();
    CHECK_THROWS(play_games(stats, cancelled, p, 4, 7, 2), RolloutCancelled);
}

CHECK_MAIN()
