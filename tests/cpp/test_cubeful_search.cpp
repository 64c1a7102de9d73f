// The cubeful N-ply search and its leaf batch evaluation: values against the
// cube formulas where theory fixes them, independence from thread count and
// call history, the node cache, the depth limit, and errors inside parallel
// nodes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bearoff/bearoff_strategy.h"
#include "bearoff_fixture.h"
#include "check.h"
#include "core/board.h"
#include "core/movegen.h"
#include "cube/cube_theory.h"
#include "search/cubeful_leaves.h"
#include "search/cubeful_search.h"
#include "cube/match_equity.h"
#include "nn/network.h"
#include "runtime/position_cache.h"
#include "strategy/game_plan_strategy.h"
#include "strategy/network_eval.h"
#include "strategy/pair_strategies.h"
#include "strategy/pubeval.h"

using namespace ravek;

namespace {

// Tests the cubeful N-ply search and its leaf batch evaluate_leaves against independent
// computations. At one ply the result must equal cl2cf of the sanitized pre-roll probabilities. A
// dead cube must give cubeless values, finished boards must give fixed terminal values, and money
// decisions must agree with their own equities. Positions come from seeded random play starting at
// kStart, so every run sees the same boards. Many results are compared bit for bit, because they
// must not change with thread count, call history or cache state. Other tests fix the depth
// limits, the cache keys, how errors propagate and how settings are parsed.
const Board kStart = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};

// One checker each, far from home: a race of a few rolls with few moves, so
// even deep searches stay small.
Board long_race() {
    Board b{};
    b[24] = 1;
    b[1] = -1;
    return b;
}

std::shared_ptr<GamePlanPairStrategy> pair_strategy(int hidden, uint32_t seed) {
    std::vector<std::shared_ptr<NeuralNetwork>> nets;
    // Network 0 takes 196 inputs and the rest take 244; seeding with seed+i makes each network
    // different but reproducible.
    for (int i = 0; i < GamePlanPairStrategy::kNetworks; ++i) {
        nets.push_back(std::make_shared<NeuralNetwork>(hidden, i == 0 ? 196 : 244, 0.1f, seed + static_cast<uint32_t>(i)));
    }
    return std::make_shared<GamePlanPairStrategy>(std::move(nets));
}

// Pre-roll positions of seeded random play from the start (both sides move
// at random), the side on roll to move.
std::vector<Board> played_positions(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Board> out;
    Board b = kStart;
    BoardList moves;
    while (static_cast<int>(out.size()) < count) {
        // A finished game is replaced by kStart before the push, so the returned positions are
        // never finished.
        if (check_game_over(b) != 0) b = kStart;
        out.push_back(b);
        const int d1 = static_cast<int>(rng() % 6) + 1;
        const int d2 = static_cast<int>(rng() % 6) + 1;
        possible_moves(b, d1, d2, moves);
        // Flipping the chosen move hands the turn to the other side, so each pushed board has its
        // side on roll to move.
        b = flip_board(moves[rng() % moves.size()]);
    }
    return out;
}

// Only the owner, Jacoby and beaver flags are set; every other field keeps the CubeInfo default.
CubeInfo money(CubeOwner owner = CubeOwner::CENTERED, bool jacoby = false, bool beaver = false) {
    CubeInfo s;
    s.owner = owner;
    s.jacoby = jacoby;
    s.beaver = beaver;
    return s;
}

CubeInfo match(int32_t away1, int32_t away2, int32_t cube = 1, CubeOwner owner = CubeOwner::CENTERED) {
    CubeInfo s;
    s.away1 = away1;
    s.away2 = away2;
    s.cube_value = cube;
    s.owner = owner;
    return s;
}

// Runs f on a new thread, whose caches are empty.
template <class F>
void on_fresh_thread(F f) {
    // The exception is captured on the worker and rethrown after join. An exception escaping a
    // std::thread function would call std::terminate instead of reaching the caller.
    std::exception_ptr error;
    std::thread t([&] {
        try {
            f();
        } catch (...) {
            error = std::current_exception();
        }
    });
    t.join();
    if (error) std::rethrow_exception(error);
}

// Wraps the batch call for a single cube state (count 1). The argument named deep is passed as the
// last, pre-filter-mode flag. When probs is given, it receives the probabilities the search fills
// in.
float equity_of(const Board& b, const CubeInfo& s, const Strategy& st, int plies, int threads = 1,
                const Strategy* filter = nullptr, bool deep = false, Probs* probs = nullptr) {
    float e = 0.0f;
    cubeful_equities_pre_roll(b, &s, 1, st, plies, &e, threads, filter, probs, deep);
    return e;
}

// Bitwise equality, stricter than ==: it tells +0 from -0.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Counts the evaluations that reach it; evaluates like PubEval.
class CountingStrategy : public Strategy {
public:
    // Mutable and atomic because evaluate_probs is const and may run on several search threads at
    // once.
    mutable std::atomic<int64_t> calls{0};
    std::atomic<int64_t> throw_after{-1};
    // Only evaluate_probs is counted; calls to evaluate pass through uncounted.
    double evaluate(const Board& b, bool race) const override { return inner_.evaluate(b, race); }
    Probs evaluate_probs(const Board& b, bool race) const override {
        // The counter is incremented before the limit is tested: with throw_after = 50, calls 1 to
        // 50 succeed and every later call throws. A negative limit never throws.
        const int64_t n = ++calls;
        const int64_t limit = throw_after.load();
        if (limit >= 0 && n > limit) throw std::runtime_error("evaluation failed");
        return inner_.evaluate_probs(b, race);
    }

private:
    PubEval inner_;
};

}  // namespace

namespace {

std::shared_ptr<GamePlanStrategy> plan_strategy(int hidden, uint32_t seed) {
    // The first network takes 196 inputs and the other four take 244, seeded seed+0 through
    // seed+4.
    auto net = [&](int inputs, uint32_t k) { return std::make_shared<NeuralNetwork>(hidden, inputs, 0.1f, seed + k); };
    return std::make_shared<GamePlanStrategy>(net(196, 0), net(244, 1), net(244, 2), net(244, 3), net(244, 4));
}

// Every candidate of a few rolls of played positions (finished ones too).
BoardList roll_candidates(int positions, uint32_t seed) {
    BoardList all, moves;
    int k = 0;
    for (const Board& b : played_positions(positions, seed)) {
        // The dice come from k, so successive positions cycle through all 36 ordered rolls: k=0
        // gives 1-1, k=1 gives 2-1, k=7 gives 2-2 and k=8 gives 3-2.
        possible_moves(b, 1 + k % 6, 1 + (k / 6) % 6, moves);
        ++k;
        all.insert(all.end(), moves.begin(), moves.end());
    }
    return all;
}

}  // namespace

// The plan strategy's leaves come from full passes, some remembered from
// earlier evaluations: each must be exactly the strategy's own evaluate_probs,
// on first sight and on every later one, from any thread.
TEST(plan_leaves_are_full_passes_whether_remembered_or_not) {
    const auto plan = plan_strategy(16, 3);
    const BoardList list = roll_candidates(check::kSanitized ? 6 : 40, 5);
    std::vector<int32_t> idx(list.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<int32_t>(i);
    std::vector<Probs> want(list.size());
    // The expected values come from direct per-board evaluation, with none of the batch's
    // remembering.
    for (size_t i = 0; i < list.size(); ++i) want[i] = plan->evaluate_probs(list[i], is_race(list[i]));
    // The second round meets boards the first round may have remembered, and must still match.
    for (int round = 0; round < 2; ++round) {
        std::vector<Probs> got(list.size());
        evaluate_leaves(*plan, list, idx.data(), static_cast<int32_t>(idx.size()), got.data());
        CHECK(got == want);
    }
    // Four threads at once, each over the list from another starting point.
    std::vector<std::vector<Probs>> got(4, std::vector<Probs>(list.size()));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t) {
        threads.emplace_back([&, t] {
            std::vector<int32_t> order(idx);
            // Thread t starts a quarter of the way further along, for example at index 50 for t=2
            // and 100 boards. Output is indexed by candidate, so every thread's array lines up
            // with want.
            std::rotate(order.begin(), order.begin() + static_cast<long>(t * order.size() / 4), order.end());
            evaluate_leaves(*plan, list, order.data(), static_cast<int32_t>(order.size()), got[t].data());
        });
    }
    for (std::thread& t : threads) t.join();
    for (const auto& g : got) CHECK(g == want);
}

// A remembered output belongs to the weights it came from: after a training
// step, or after another network's weights are loaded, the leaves follow.
TEST(plan_leaves_follow_changed_weights) {
    const auto plan = plan_strategy(16, 9);
    const BoardList list = roll_candidates(check::kSanitized ? 4 : 20, 13);
    std::vector<int32_t> idx(list.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<int32_t>(i);
    std::vector<Probs> before(list.size()), after(list.size());
    evaluate_leaves(*plan, list, idx.data(), static_cast<int32_t>(idx.size()), before.data());

    // A fixed one-hot input; only its first entry is set.
    alignas(64) float inputs[kExtendedInputs] = {};
    inputs[0] = 1.0f;
    // One backprop step on networks 1 to 4 changes their weights while leaving network 0 alone.
    for (int k = 1; k < 5; ++k) {
        NeuralNetwork& net = *plan->network(k);
        net.forward_train(inputs);
        net.backprop_update({1.0f, 1.0f, 1.0f, 0.0f, 0.0f}, 5.0f);
    }
    NeuralNetwork replacement(16, 196, 0.1f, 77);
    // The process id in the name keeps concurrent test runs from sharing the file.
    const std::string path = "/tmp/ravek_test_plan_leaves_" + std::to_string(::getpid()) + ".w";
    CHECK(replacement.save_weights(path));
    // Network 0 then takes the weights of a differently seeded network, so all five networks have
    // changed.
    CHECK(plan->network(0)->load_weights(path));
    std::remove(path.c_str());

    evaluate_leaves(*plan, list, idx.data(), static_cast<int32_t>(idx.size()), after.data());
    int changed = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        // Every new leaf must equal a direct evaluation under the changed weights, not an output
        // remembered from before.
        CHECK(after[i] == plan->evaluate_probs(list[i], is_race(list[i])));
        changed += after[i] != before[i];
    }
    // More than half changed: the earlier outputs were not reused.
    CHECK(changed > static_cast<int>(list.size()) / 2);
}

TEST(incremental_leaves_match_full_passes) {
    const auto pair = pair_strategy(24, 7);
    std::mt19937 rng(11);
    BoardList candidates;
    std::vector<int32_t> indices;
    int compared = 0;
    float worst = 0.0f;
    for (const Board& b : played_positions(check::scaled(400), 3)) {
        const int d1 = static_cast<int>(rng() % 6) + 1;
        const int d2 = static_cast<int>(rng() % 6) + 1;
        possible_moves_fast(b, d1, d2, candidates);
        // The search never hands finished candidates to the batch.
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [](const Board& c) { return check_game_over(c) != 0; }),
                         candidates.end());
        indices.clear();
        // Every other candidate named: the rest must stay untouched.
        for (size_t i = 0; i < candidates.size(); i += 2) indices.push_back(static_cast<int32_t>(i));
        // A sentinel in every slot reveals any write to a candidate that was not named.
        std::vector<Probs> out(candidates.size(), Probs{-1, -1, -1, -1, -1});
        evaluate_leaves(*pair, candidates, indices.data(), static_cast<int32_t>(indices.size()), out.data());
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (i % 2 == 1) {
                CHECK(out[i][0] == -1.0f);
                continue;
            }
            const Probs full = pair->evaluate_probs(candidates[i], is_race(candidates[i]));
            // Largest absolute difference over all five outputs of every compared leaf.
            for (size_t k = 0; k < 5; ++k) worst = std::max(worst, std::fabs(out[i][k] - full[k]));
            ++compared;
        }
    }
    CHECK(compared >= check::scaled(1000));
    std::printf("incremental vs full: %d leaves, largest difference %g\n", compared, static_cast<double>(worst));
    // The incremental pass may differ from a full pass by rounding, so a small tolerance is used
    // here instead of exact equality.
    CHECK(worst < 2e-6f);
}

TEST(groups_take_one_full_pass_each_against_their_first_member) {
    // Two candidates on different networks, then a third on the first one's:
    // the third is computed from the first's saved pass.
    const auto pair = pair_strategy(24, 21);
    const std::vector<Board> pos = played_positions(200, 5);
    std::vector<std::vector<Board>> by_net(GamePlanPairStrategy::kNetworks);
    for (const Board& p : pos) {
        // Groups distinct positions by the network pair_net_index selects for them.
        auto& group = by_net[static_cast<size_t>(GamePlanPairStrategy::pair_net_index(p))];
        if (std::find(group.begin(), group.end(), p) == group.end()) group.push_back(p);
    }
    int a = -1, b = -1;
    for (int k = 0; k < GamePlanPairStrategy::kNetworks; ++k) {
        // a is the first network with at least two positions; b is another network holding at
        // least one.
        if (a < 0 && by_net[static_cast<size_t>(k)].size() >= 2) a = k;
        else if (b < 0 && !by_net[static_cast<size_t>(k)].empty()) b = k;
    }
    CHECK(a >= 0 && b >= 0);
    // The early return keeps the indexing below in range when either group is missing.
    if (a < 0 || b < 0) return;
    const BoardList list = {by_net[static_cast<size_t>(a)][0], by_net[static_cast<size_t>(b)][0],
                            by_net[static_cast<size_t>(a)][1]};
    const int32_t idx[3] = {0, 1, 2};
    Probs out[3];
    evaluate_leaves(*pair, list, idx, 3, out);
    const NeuralNetwork& net_a = *pair->network(a);
    std::vector<float> sums(static_cast<size_t>(net_a.n_hidden())), saved(static_cast<size_t>(net_a.n_inputs()));
    // 244 floats, the larger of the two input sizes used here.
    float in0[244], in2[244];
    encode_board(IndexedNetworkStrategy::index_encoding(a), list[0], in0);
    encode_board(IndexedNetworkStrategy::index_encoding(a), list[2], in2);
    // Reproduces the batch by hand: a full pass on the group's first member fills sums and saved,
    // and the third candidate is computed from that state. Exact equality requires the batch to
    // take this same path.
    CHECK(out[0] == net_a.forward_save(in0, sums.data(), saved.data()));
    CHECK(out[2] == net_a.forward_incremental(in2, sums.data(), saved.data()));
    // The candidate alone on its network equals a plain evaluation.
    CHECK(out[1] == pair->evaluate_probs(list[1], false));
}

TEST(bearoff_wrapper_answers_bearoffs_exactly_and_forwards_the_rest) {
    const auto pair = pair_strategy(8, 31);
    const BearoffDB& db = fixture::generated();
    BearoffStrategy wrapped(pair, &db);
    const Board bearoff = fixture::bearoff_board({2, 1, 0, 1, 0, 0}, {0, 1, 1, 0, 2, 0});
    const BoardList list = {bearoff, kStart};
    const int32_t idx[2] = {0, 1};
    Probs out[2];
    evaluate_leaves(wrapped, list, idx, 2, out);
    // The bearoff board is answered from the database, the other board by the wrapped strategy.
    CHECK(out[0] == db.lookup_probs(bearoff, true));
    CHECK(out[1] == pair->evaluate_probs(kStart, false));

    BearoffDB empty;
    BearoffStrategy unloaded(pair, &empty);
    evaluate_leaves(unloaded, list, idx, 2, out);
    // With a database that was never loaded, even the bearoff board falls through to the wrapped
    // strategy.
    CHECK(out[0] == pair->evaluate_probs(bearoff, true));
}

TEST(one_ply_is_the_plain_conversion_of_the_pre_roll_probs) {
    PubEval pubeval;
    for (const Board& b : played_positions(30, 9)) {
        if (check_game_over(b) != 0) continue;
        // The pre-roll probabilities are the strategy's view of the flipped board, inverted back
        // to the player's side and then sanitized against b.
        Probs p = invert_probs(pubeval.evaluate_probs(flip_board(b), is_race(b)));
        sanitize_probs(p, b);
        const std::pair<int, int> pips = pip_counts(b);
        // The cube efficiency comes from the race flag and both pip counts, as in the search.
        const float x = cube_efficiency(p, is_race(b), pips.first, pips.second);
        for (CubeOwner o : {CubeOwner::CENTERED, CubeOwner::PLAYER, CubeOwner::OPPONENT}) {
            const CubeInfo s = money(o, true);
            Probs got{};
            // At 1 ply the equity must match cl2cf bit for bit, and the returned probabilities
            // must be exactly p.
            CHECK(same_bits(equity_of(b, s, pubeval, 1, 1, nullptr, false, &got), cl2cf(p, s, x)));
            CHECK(got == p);
            // Depth 0 gives the same value as depth 1.
            CHECK(same_bits(equity_of(b, s, pubeval, 0), cl2cf(p, s, x)));
        }
        const CubeInfo m = match(3, 5, 2, CubeOwner::PLAYER);
        CHECK(same_bits(equity_of(b, m, pubeval, 1), cl2cf(p, m, x)));
    }
}

TEST(dead_cube_is_cubeless_at_every_depth_and_never_doubles) {
    PubEval pubeval;
    for (const Board& b : played_positions(6, 13)) {
        for (CubeInfo s : {money(CubeOwner::CENTERED, true), match(4, 2)}) {
            // Capping max_cube_value at the current value kills the cube: no further double is
            // possible.
            s.max_cube_value = s.cube_value;
            for (int plies = 1; plies <= 3; ++plies) {
                Probs p{};
                const float e = equity_of(b, s, pubeval, plies, 1, nullptr, false, &p);
                // Money falls back to cubeless equity; match play falls back to the cubeless
                // match-winning chance at cube 1, converted to equity.
                const float expected = s.is_money()
                                           ? cubeless_equity(p)
                                           : mwc2eq(cubeless_mwc(p, s.away1, s.away2, 1, false), s.away1, s.away2, 1, false);
                CHECK(same_bits(e, expected));
                CubeDecision d;
                cubeful_cube_decisions(b, &s, 1, pubeval, plies, &d, 1, nullptr, false);
                CHECK(!d.should_double);
            }
        }
    }
}

TEST(finished_positions_take_their_terminal_values) {
    PubEval pubeval;
    // Every board holds only the player's checkers, so the opponent has borne off and the game is
    // finished.
    Board lost{};  // the opponent has borne off; the player still has checkers
    lost[6] = 3;
    Board gammoned{};
    gammoned[13] = 15;
    Board backgammoned{};
    backgammoned[20] = 15;
    for (int plies : {1, 2, 3}) {
        // With Jacoby on and the cube centered, the gammon counts as a single loss; with Jacoby
        // off, or with the cube owned, it counts double.
        CHECK(equity_of(lost, money(CubeOwner::CENTERED, true), pubeval, plies) == -1.0f);
        CHECK(equity_of(gammoned, money(CubeOwner::CENTERED, true), pubeval, plies) == -1.0f);
        CHECK(equity_of(gammoned, money(CubeOwner::CENTERED, false), pubeval, plies) == -2.0f);
        CHECK(equity_of(gammoned, money(CubeOwner::PLAYER, true), pubeval, plies) == -2.0f);
        CHECK(equity_of(backgammoned, money(CubeOwner::OPPONENT, false), pubeval, plies) == -3.0f);
    }
}

TEST(opponent_owned_money_cube_never_doubles) {
    PubEval pubeval;
    for (const Board& b : played_positions(8, 17)) {
        const CubeInfo s = money(CubeOwner::OPPONENT);
        CubeDecision d;
        cubeful_cube_decisions(b, &s, 1, pubeval, 2, &d, 1, nullptr, false);
        CHECK(!d.should_double);
        // With no double available, the best equity is the no-double equity.
        CHECK(d.optimal_equity == d.equity_nd);
    }
}

TEST(decisions_agree_with_their_equities) {
    PubEval pubeval;
    int doubles = 0;
    for (const Board& b : played_positions(24, 19)) {
        for (const CubeInfo& s : {money(CubeOwner::CENTERED, false, true), money(CubeOwner::PLAYER), match(5, 3),
                                  match(3, 1), match(2, 2)}) {
            CubeDecision d;
            cubeful_cube_decisions(b, &s, 1, pubeval, 2, &d, 1, nullptr, false);
            if (s.is_money()) {
                // For money play the pass value is +1, and the take is chosen when passing is not
                // cheaper than taking.
                CHECK(d.equity_dp == 1.0f);
                CHECK(d.should_take == (d.equity_dp >= d.equity_dt));
                // A double is right only when the opponent's better reply, the lower of take and
                // pass, still beats not doubling.
                CHECK(d.should_double == (std::min(d.equity_dt, d.equity_dp) > d.equity_nd));
            }
            if (!s.is_money() && s.away2 == 1) CHECK(d.should_double);  // the post-Crawford trailer
            // The optimal equity picks the same branch as should_double.
            CHECK(d.optimal_equity == (d.should_double ? std::min(d.equity_dt, d.equity_dp) : d.equity_nd));
            doubles += d.should_double;
        }
    }
    // At least one double, so the doubling branch is actually exercised.
    CHECK(doubles > 0);
}

TEST(values_do_not_depend_on_the_thread_count) {
    const auto pair = pair_strategy(12, 41);
    const std::vector<Board> pos = played_positions(check::kSanitized ? 2 : 6, 23);
    for (const Board& b : pos) {
        const CubeInfo states[2] = {money(CubeOwner::CENTERED, true, true), match(3, 4, 2, CubeOwner::OPPONENT)};
        float reference[2];
        Probs ref_probs{};
        // The single-threaded reference is computed on a fresh thread, so no cache from another
        // test feeds it.
        on_fresh_thread([&] {
            cubeful_equities_pre_roll(b, states, 2, *pair, 3, reference, 1, nullptr, &ref_probs, false);
        });
        for (int threads : {2, 8, 64}) {
            // A strategy with the same networks and a new id, so nothing is
            // answered from an earlier call's cache.
            const auto fresh = std::make_shared<GamePlanPairStrategy>(*pair);
            float got[2];
            Probs probs{};
            cubeful_equities_pre_roll(b, states, 2, *fresh, 3, got, threads, nullptr, &probs, false);
            // Both states' equities are compared bit for bit in one call.
            CHECK(std::memcmp(got, reference, sizeof got) == 0);
            CHECK(probs == ref_probs);
        }
    }
}

TEST(node_cache_answers_repeats_and_keeps_different_calls_apart) {
    CountingStrategy counting;
    PubEval filter;
    const Board b = played_positions(40, 29).back();
    const CubeInfo s = money(CubeOwner::CENTERED, true, true);
    on_fresh_thread([&] {
        const float first = equity_of(b, s, counting, 2);
        const int64_t after_first = counting.calls.load();
        CHECK(after_first > 0);
        // A repeat call must return the same bits without any new evaluation.
        CHECK(same_bits(equity_of(b, s, counting, 2), first));
        CHECK(counting.calls.load() == after_first);  // answered from the cache

        // A different cube field, pre-filter mode or filter strategy misses.
        CubeInfo other = s;
        // Changing only the beaver flag must change the node key.
        other.beaver = false;
        equity_of(b, other, counting, 2);
        CHECK(counting.calls.load() > after_first);
        const int64_t c2 = counting.calls.load();
        // Same state and board in pre-filter mode, which must miss as well.
        equity_of(b, s, counting, 2, 1, nullptr, true);
        CHECK(counting.calls.load() > c2);
        const int64_t c3 = counting.calls.load();
        equity_of(b, s, counting, 2, 1, &filter, false);
        CHECK(counting.calls.load() > c3);
    });
}

TEST(earlier_searches_do_not_change_later_values) {
    // A filtered search leaves entries that an unfiltered one must not read;
    // likewise a deep pre-filtered one, and a wrapper before and after its
    // database is loaded.
    PubEval leaf;
    // A filter with different weights, so filtered and unfiltered searches can really differ.
    PubEval filter(PubEval::WeightSource::LISTNET);
    const std::vector<Board> pos = played_positions(check::kSanitized ? 3 : 12, 31);
    const CubeInfo s = money(CubeOwner::CENTERED, true);
    for (const Board& b : pos) {
        float fresh = 0.0f;
        on_fresh_thread([&] { fresh = equity_of(b, s, leaf, 3); });
        on_fresh_thread([&] {
            // Searches filtered, deep pre-filtered, and both together run first on the same
            // thread; the plain search after them must still equal the fresh one.
            equity_of(b, s, leaf, 3, 1, &filter, false);
            equity_of(b, s, leaf, 3, 1, &filter, true);
            equity_of(b, s, leaf, 3, 1, nullptr, true);
            CHECK(same_bits(equity_of(b, s, leaf, 3), fresh));
        });
    }

    // Starts empty, so before generate() the wrapper answers through the base PubEval.
    BearoffDB db;
    const auto base = std::make_shared<PubEval>();
    BearoffStrategy wrapper(base, &db);
    const Board race = fixture::bearoff_board({2, 2, 1, 0, 0, 0}, {1, 0, 2, 1, 0, 0});
    float before = 0.0f, after = 0.0f, reference = 0.0f;
    on_fresh_thread([&] {
        before = equity_of(race, s, wrapper, 2);
        db.generate();
        after = equity_of(race, s, wrapper, 2);
    });
    on_fresh_thread([&] { reference = equity_of(race, s, wrapper, 2); });
    // After loading, the value matches a fresh thread's, so no entry stored before the load was
    // reused; the inequality below shows the load changed the result.
    CHECK(same_bits(after, reference));
    CHECK(!same_bits(before, after));
}

TEST(depth_is_bounded_by_the_slot_capacity) {
    // The depth limit shrinks as states are added: 1 state allows 7 plies, 2 allow 6, 32 allow 2
    // and 33 allow 1.
    CHECK(cubeful_max_plies(1) == 7);
    CHECK(cubeful_max_plies(2) == 6);
    CHECK(cubeful_max_plies(32) == 2);
    CHECK(cubeful_max_plies(33) == 1);
    PubEval pubeval;
    const Board b = long_race();
    const CubeInfo s = money(CubeOwner::CENTERED, true, true);
    // The largest accepted depths run (the sanitizers watch every buffer).
    on_fresh_thread([&] {
        const float e = equity_of(b, s, pubeval, 7);
        CHECK(std::isfinite(e));
        CubeDecision d;
        // Cube decisions on one state are accepted one ply shallower than a single-state equity: 6
        // runs here and 7 throws below.
        cubeful_cube_decisions(b, &s, 1, pubeval, 6, &d, 1, nullptr, false);
        CHECK(std::isfinite(d.equity_nd));
    });
    bool refused = false;
    try {
        equity_of(b, s, pubeval, 8);
    } catch (const std::invalid_argument& e) {
        // The refusal must also state the limit in its message.
        refused = std::string(e.what()).find("limit of 7 plies") != std::string::npos;
    }
    CHECK(refused);
    refused = false;
    try {
        CubeDecision d;
        cubeful_cube_decisions(b, &s, 1, pubeval, 7, &d, 1, nullptr, false);
    } catch (const std::invalid_argument&) {
        refused = true;
    }
    CHECK(refused);
    CubeInfo many[33];
    float out[33];
    refused = false;
    try {
        // 33 states at 2 plies exceed cubeful_max_plies(33) = 1.
        cubeful_equities_pre_roll(b, many, 33, pubeval, 2, out, 1, nullptr, nullptr, false);
    } catch (const std::invalid_argument&) {
        refused = true;
    }
    CHECK(refused);
}

TEST(an_error_in_a_parallel_node_reaches_the_caller_and_frees_its_claim) {
    CountingStrategy failing;
    // Evaluations 1 to 50 succeed and later ones throw, so the failure happens inside the 8-thread
    // search.
    failing.throw_after = 50;
    SharedPositionCache shared;
    CubeInfo dead = money();
    dead.max_cube_value = 1;  // all states dead: the node claims a shared entry
    const Board b = played_positions(20, 37).back();
    on_fresh_thread([&] {
        // Points the search at this test's shared cache; it is cleared below before the cache goes
        // out of scope.
        current_shared_cache = &shared;
        bool thrown = false;
        try {
            equity_of(b, dead, failing, 3, 8);
        } catch (const std::runtime_error& e) {
            thrown = std::string(e.what()) == "evaluation failed";
        }
        CHECK(thrown);
        // At least one insert shows the failed search had claimed shared entries before it threw.
        CHECK(shared.inserts() >= 1);
        // The same search again meets every entry the failed one claimed: a
        // claim left pending would make it wait and count a miss; abandoned
        // ones are passed over at once.
        failing.throw_after = -1;
        const float e = equity_of(b, dead, failing, 3, 8);
        CHECK(std::isfinite(e));
        // No miss on the rerun: none of the failed search's claims were left pending for it to
        // wait on.
        CHECK(shared.misses() == 0);
        current_shared_cache = nullptr;
    });
}

TEST(a_lone_move_is_taken_unevaluated_above_the_leaves) {
    // The player is on the bar against a closed board: every roll leaves the
    // position as it is, the lone candidate. Only where the child is a leaf
    // do its probabilities count.
    Board closed{};
    closed[25] = 1;
    closed[6] = 5;
    closed[8] = 4;
    closed[13] = 5;
    for (int p = 19; p <= 24; ++p) closed[p] = -2;
    closed[12] = -3;
    class Watching : public Strategy {
    public:
        explicit Watching(const Board& b) : watched_(b) {}
        mutable std::atomic<int64_t> seen{0};
        double evaluate(const Board& b, bool race) const override { return inner_.evaluate(b, race); }
        Probs evaluate_probs(const Board& b, bool race) const override {
            // Counts only evaluations of exactly the closed board.
            if (b == watched_) ++seen;
            return inner_.evaluate_probs(b, race);
        }

    private:
        Board watched_;
        PubEval inner_;
    };
    for (int plies : {2, 3}) {
        Watching watching(closed);
        on_fresh_thread([&] { equity_of(closed, money(), watching, plies); });
        // At 2 plies each root roll's child is a leaf: one evaluation per
        // roll; at 3 plies the children are nodes and need none.
        CHECK(watching.seen.load() == (plies == 2 ? 21 : 0));
    }
}

TEST(cache_keys_of_extreme_fields_are_well_defined) {
    // Hashed in unsigned arithmetic: no overflow whatever the fields hold.
    CubeInfo s;
    // Both infinities and a huge finite value, together with the largest int32 fields.
    for (float life : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1e30f}) {
        s.cube_x_override = life;
        s.away1 = std::numeric_limits<int32_t>::max();
        s.max_cube_value = std::numeric_limits<int32_t>::max();
        // Different seeds must still give different keys with these fields.
        CHECK(mix_cube_state(0, s) != mix_cube_state(1, s));
    }
}

TEST(no_states_write_nothing) {
    PubEval pubeval;
    float out = 123.0f;
    // A count of 0 with no states must leave the output untouched.
    cubeful_equities_pre_roll(kStart, nullptr, 0, pubeval, 3, &out, 1, nullptr, nullptr, false);
    CHECK(out == 123.0f);
    CubeDecision d;
    d.equity_nd = 5.0f;
    cubeful_cube_decisions(kStart, nullptr, 0, pubeval, 3, &d, 1, nullptr, false);
    CHECK(d.equity_nd == 5.0f);
}

TEST(environment_settings_are_parsed_strictly) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    // Only a plain positive decimal is taken, as with "20" and "1". Leading spaces, trailing
    // characters, empty text, zero, negatives, letters and values too large for int32 all give the
    // default 16.
    const Case cases[] = {{"20", 20},   {"  20", 16}, {"20x", 16}, {"", 16},        {"0", 16},
                          {"-3", 16},   {"abc", 16},  {"1", 1},    {"99999999999999999999", 16}};
    for (const Case& c : cases) CHECK(parse_cubeful_setting(c.text, 16) == c.expected);
    // A null setting gives the caller's default.
    CHECK(parse_cubeful_setting(nullptr, 14) == 14);
}

CHECK_MAIN()
