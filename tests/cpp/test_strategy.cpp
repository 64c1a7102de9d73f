// The Strategy defaults, driven by a scripted evaluator whose score is written
// into each candidate board (entry 3, the scripted "score" in tenths).
#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "check.h"
#include "core/argmax.h"
#include "core/board.h"
#include "cube/cube_info.h"
#include "strategy/pubeval.h"
#include "strategy/strategy.h"

using namespace ravek;

namespace {

const Board kStart = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};
const Board kRace = {0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -5, 0, 0, 0, 0, 0, 0};

// A gammon win for the side that has just moved: no checker left, the
// opponent with all 15 outside the player's home board.
Board gammon_win() {
    Board b{};
    b[20] = -15;
    return b;
}

class Scripted : public Strategy {
public:
    mutable int evaluations = 0;
    double evaluate(const Board& b, bool is_race) const override {
        ++evaluations;
        if (b[4] == 99) return std::numeric_limits<double>::quiet_NaN();
        return 0.1 * b[3] + (is_race ? 100.0 : 0.0);
    }
};

Board scored(int tenths) {
    Board b = kStart;
    b[3] = tenths;
    return b;
}

}  // namespace

// Must run first: nothing in this process has built a strategy yet.
TEST(instance_ids_count_from_one) {
    const Scripted first;
    const PubEval second;
    CHECK(first.instance_id() == 1);
    CHECK(second.instance_id() == 2);
    const PubEval copy(second);  // a copy is a new object
    CHECK(copy.instance_id() == 3);
    CHECK(copy.evaluate(kStart, false) == second.evaluate(kStart, false));
}

TEST(instance_ids_are_unique_across_threads) {
    constexpr int kThreads = 8, kEach = 200;
    std::vector<std::vector<uint64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < kEach; ++i) ids[t].push_back(PubEval().instance_id());
        });
    for (auto& th : threads) th.join();
    std::set<uint64_t> all;
    for (auto& v : ids) all.insert(v.begin(), v.end());
    CHECK(all.size() == static_cast<size_t>(kThreads * kEach));
}

TEST(evaluate_probs_clamps_the_win_chance) {
    const Scripted s;
    struct Case {
        int tenths;
        float win;
    } cases[] = {{30, 1.0f}, {-15, 0.0f}, {0, 0.5f}, {10, 1.0f}, {-10, 0.0f}, {4, static_cast<float>(0.5 * 0.4 + 0.5)}};
    for (const auto& c : cases) {
        const Probs p = s.evaluate_probs(scored(c.tenths), false);
        CHECK(p[0] == c.win);
        CHECK(p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0);
    }
    Board nan_board = scored(0);
    nan_board[4] = 99;
    CHECK(s.evaluate_probs(nan_board, false)[0] == 0.0f);
    // evaluate_board takes the race flag from the pre-move board.
    CHECK(s.evaluate_board(scored(-10), kRace)[0] == 1.0f);
    CHECK(s.evaluate_board(scored(-10), kStart)[0] == 0.0f);
}

TEST(move_choice_takes_the_first_maximum) {
    const Scripted s;
    CHECK(s.best_move_index_by_race({scored(3), scored(3)}, false) == 0);
    CHECK(s.best_move_index_by_race({scored(1), scored(5), scored(5), scored(2)}, false) == 1);
    CHECK(s.best_move_index({scored(1), scored(5)}, kStart) == 1);
    // A finished board is passed on to evaluate like any other.
    s.evaluations = 0;
    s.best_move_index_by_race({scored(1), gammon_win()}, false);
    CHECK(s.evaluations == 2);
    // A score that is not a number never wins; nothing but NaNs keeps the first.
    Board nan_board = scored(50);
    nan_board[4] = 99;
    CHECK(s.best_move_index_by_race({nan_board, scored(-50), nan_board}, false) == 1);
    CHECK(s.best_move_index_by_race({nan_board, nan_board}, false) == 0);
}

TEST(first_max_rule) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> values;
        int index;
    } cases[] = {
        {{1, 3, 3, 2}, 1},        {{-2e30, -1.5e30}, 1},  // any finite value can win
        {{nan, -5, nan, -4}, 3},  {{nan, nan}, 0},
        {{-inf, -inf}, 0},        {{-inf, -1e300}, 1},
        {{inf, inf, 1}, 0},       {{}, 0},
    };
    for (const auto& c : cases) {
        FirstMax<double> best;
        for (size_t i = 0; i < c.values.size(); ++i) best.offer(i, c.values[i]);
        CHECK(best.index() == c.index);
    }
    FirstMax<float> f;
    CHECK(f.offer(0, -1e30f) && !f.offer(1, -1e30f) && f.offer(2, 0.0f) && f.index() == 2);
}

TEST(equity_choice_scores_finished_boards_exactly) {
    const Scripted s;
    // Evaluated candidates clamp to equity 1 at most; the gammon is worth 2.
    const BoardList candidates = {scored(9), gammon_win(), scored(30)};
    double equities[3] = {-7, -7, -7};
    Probs all[3];
    Probs best{};
    s.evaluations = 0;
    CHECK(s.best_move_index_with_equities(candidates, kStart, equities) == 1);
    CHECK(s.evaluations == 2);  // the finished board is never evaluated
    CHECK(equities[1] == 2.0 && equities[2] == 1.0);
    CHECK(equities[0] == 2.0 * static_cast<float>(0.5 * 0.9 + 0.5) - 1.0);
    CHECK(s.best_move_index_with_probs(candidates, kStart, nullptr, all) == 1);
    CHECK((all[1] == Probs{1, 1, 0, 0, 0}) && all[2][0] == 1.0f);
    CHECK(s.best_move_index_with_best_probs(candidates, kStart, nullptr, &best) == 1);
    CHECK((best == Probs{1, 1, 0, 0, 0}));
    CHECK(s.best_move_index_with_probs(candidates, kStart, nullptr, nullptr) == 1);
}

TEST(evaluate_candidates_follows_an_override) {
    struct Reversed : Scripted {
        int best_move_index_with_equities(const BoardList& c, const Board&, double* eq) const override {
            for (size_t i = 0; i < c.size(); ++i)
                if (eq) eq[i] = -static_cast<double>(i);
            return static_cast<int>(c.size()) - 1;
        }
    } r;
    double eq[3];
    CHECK(r.evaluate_candidates({scored(9), scored(1), scored(2)}, kStart, eq) == 2);
    CHECK(eq[2] == -2.0);
}

TEST(cubeful_choices_agree) {
    const Scripted s;
    const BoardList candidates = {scored(-4), scored(6), scored(2), scored(6)};
    CubeInfo states[3];
    states[1].owner = CubeOwner::PLAYER;
    states[2].cube_value = 2;
    int out[3] = {-9, -9, -9};
    for (int k = 0; k < 3; ++k) {
        s.best_move_indices_cubeful(candidates, kStart, &states[k], 1, 0.68f, out);
        CHECK(out[0] == s.best_move_index_cubeful(candidates, kStart, states[k], 0.68f));
    }
    s.best_move_indices_cubeful(candidates, kStart, states, 3, 0.68f, out);
    for (int k = 0; k < 3; ++k) CHECK(out[k] == s.best_move_index_cubeful(candidates, kStart, states[k], 0.68f));
    // No cube states: nothing is written.
    out[0] = -9;
    s.best_move_indices_cubeful(candidates, kStart, states, 0, 0.68f, out);
    CHECK(out[0] == -9);
}

TEST(cubeful_choice_survives_nested_cubeful_choices) {
    // An evaluator that, like a search or rollout, chooses moves cubefully on
    // the same thread while it is being asked for its own candidates.
    struct Nesting : Scripted {
        Scripted inner;
        Probs evaluate_board(const Board& post, const Board& pre) const override {
            BoardList many;
            for (int i = 0; i < 300; ++i) many.push_back(scored(i % 17 - 8));
            CHECK(inner.best_move_index_cubeful(many, pre, CubeInfo{}, 0.68f) == 16);
            return Scripted::evaluate_board(post, pre);
        }
    } nesting;
    const Scripted plain;
    const BoardList candidates = {scored(-4), scored(6), scored(2), scored(8), scored(1)};
    CHECK(nesting.best_move_index_cubeful(candidates, kStart, CubeInfo{}, 0.68f) ==
          plain.best_move_index_cubeful(candidates, kStart, CubeInfo{}, 0.68f));
    int out[1];
    nesting.best_move_indices_cubeful(candidates, kStart, nullptr, 0, 0.68f, out);
    const CubeInfo state{};
    nesting.best_move_indices_cubeful(candidates, kStart, &state, 1, 0.68f, out);
    CHECK(out[0] == plain.best_move_index_cubeful(candidates, kStart, state, 0.68f));
}

TEST(cubeful_choice_sanitises_before_converting) {
    // The evaluator claims gammons on a board where the opponent has already
    // borne a checker off; once cleared, the other candidate is better.
    struct Claims : Scripted {
        Probs evaluate_board(const Board& post, const Board&) const override {
            return post[3] == 1 ? Probs{0.6f, 0.5f, 0, 0, 0} : Probs{0.6f, 0.1f, 0, 0, 0};
        }
    } s;
    Board no_gammon = scored(1);
    no_gammon[1] = -1;  // 14 opponent checkers left
    const BoardList candidates = {no_gammon, scored(2)};
    CHECK(s.best_move_index_with_equities(candidates, kStart, nullptr) == 0);
    CubeInfo dead;
    dead.max_cube_value = 1;  // valued cubeless
    CubeInfo money;
    int out[2];
    const CubeInfo both[2] = {dead, money};
    s.best_move_indices_cubeful(candidates, kStart, both, 2, 0.68f, out);
    CHECK(s.best_move_index_cubeful(candidates, kStart, dead, 0.68f) == 1);
    CHECK(out[0] == 1);
    CHECK(out[1] == s.best_move_index_cubeful(candidates, kStart, money, 0.68f));
}

#ifdef NDEBUG
// An empty candidate list breaks the contract (debug builds assert); release
// builds answer -1, never an index into the list.
TEST(empty_candidate_lists_get_no_index) {
    const Scripted s;
    const BoardList none;
    Probs best = {0.3f, 0.3f, 0.3f, 0.3f, 0.3f};
    CHECK(s.best_move_index(none, kStart) == -1);
    CHECK(s.best_move_index_by_race(none, false) == -1);
    CHECK(s.best_move_index_with_equities(none, kStart, nullptr) == -1);
    CHECK(s.evaluate_candidates(none, kStart, nullptr) == -1);
    CHECK(s.best_move_index_with_probs(none, kStart, nullptr, nullptr) == -1);
    CHECK(s.best_move_index_with_best_probs(none, kStart, nullptr, &best) == -1);
    CHECK((best == Probs{0, 0, 0, 0, 0}));
    CubeInfo states[2];
    int out[2] = {5, 5};
    CHECK(s.best_move_index_cubeful(none, kStart, states[0], 0.68f) == -1);
    s.best_move_indices_cubeful(none, kStart, states, 2, 0.68f, out);
    CHECK(out[0] == -1 && out[1] == -1);
}
#endif

CHECK_MAIN()
