// BearoffStrategy: exact answers inside a loaded database's bearoffs, the base
// strategy everywhere else, an identity of its own for the caches.
#include <atomic>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bearoff/bearoff_strategy.h"
#include "bearoff_fixture.h"
#include "check.h"
#include "core/board.h"
#include "core/movegen.h"
#include "cube/cube_info.h"
#include "cube/cube_theory.h"
#include "runtime/position_cache.h"

using namespace ravek;

namespace {

using fixture::bearoff_board;
using fixture::generated;

// A base whose answers are recognisable and whose use is counted.
class Marker : public Strategy {
public:
    static constexpr Probs kProbs = {0.25f, 0.125f, 0.0f, 0.0625f, 0.0f};
    mutable std::atomic<int> calls{0};
    double evaluate(const Board&, bool) const override { return ++calls, -7.0; }
    Probs evaluate_board(const Board&, const Board&) const override { return ++calls, kProbs; }
    Probs evaluate_probs(const Board&, bool) const override { return ++calls, kProbs; }
    // Always the last candidate, so a forwarded choice is easy to tell apart.
    int best_move_index(const BoardList& c, const Board&) const override {
        return ++calls, static_cast<int>(c.size()) - 1;
    }
    int best_move_index_by_race(const BoardList& c, bool) const override {
        return ++calls, static_cast<int>(c.size()) - 1;
    }
    void best_move_indices_cubeful(const BoardList& c, const Board&, const CubeInfo*, int n, float,
                                   int* out) const override {
        ++calls;
        for (int k = 0; k < n; ++k) out[k] = static_cast<int>(c.size()) - 1;
    }
};

}  // namespace

TEST(refuses_missing_parts) {
    CHECK_THROWS(BearoffStrategy(nullptr, &generated()), std::invalid_argument);
    CHECK_THROWS(BearoffStrategy(std::make_shared<Marker>(), nullptr), std::invalid_argument);
}

// Evaluation and destruction recurse through the wrappers, so nesting is
// bounded where it is built; the deepest allowed chain still answers.
TEST(nesting_is_bounded) {
    auto base = std::make_shared<Marker>();
    std::shared_ptr<Strategy> s = base;
    for (int depth = 1; depth <= BearoffStrategy::kMaxNesting; ++depth)
        s = std::make_shared<BearoffStrategy>(s, &generated());
    bool thrown = false;
    try {
        BearoffStrategy too_deep(s, &generated());
    } catch (const std::invalid_argument&) {
        thrown = true;
    }
    CHECK(thrown);
    // A fresh chain over the same base starts again at depth 1.
    CHECK(std::make_shared<BearoffStrategy>(base, &generated())->base() == base);
    Board b = bearoff_board({0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0});
    b[13] = 1;  // a checker outside the home board: not a bearoff
    CHECK(s->evaluate_board(b, b) == Marker::kProbs);
}

// The wrapper answers differently from its base, so it must not share the
// base's cache entries: its id, and so every cache key built from it, differs.
TEST(has_an_identity_of_its_own) {
    auto base = std::make_shared<Marker>();
    const BearoffStrategy wrapper(base, &generated());
    CHECK(wrapper.instance_id() != base->instance_id());
    const Board b = bearoff_board({0, 2, 0, 1, 0, 0}, {3, 0, 0, 0, 0, 1});
    CHECK(nply_position_key(b, 2, wrapper.instance_id(), false) != nply_position_key(b, 2, base->instance_id(), false));
    const BearoffStrategy second(base, &generated());
    CHECK(second.instance_id() != wrapper.instance_id());
}

TEST(unloaded_database_forwards_everything) {
    auto base = std::make_shared<Marker>();
    const auto empty = std::make_unique<BearoffDB>();
    const BearoffStrategy s(base, empty.get());
    const Board b = bearoff_board({1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1});
    const BoardList candidates = {b, bearoff_board({0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1})};
    CHECK(s.evaluate(b, true) == -7.0);
    CHECK(s.evaluate_board(b, b) == Marker::kProbs);
    CHECK(s.evaluate_probs(b, true) == Marker::kProbs);
    CHECK(s.best_move_index(candidates, b) == 1);
    CHECK(s.best_move_index_by_race(candidates, true) == 1);
    CHECK(s.best_move_index_cubeful(candidates, b, CubeInfo{}, 0.68f) == 1);
    CHECK(base->calls == 6);
}

TEST(exact_answers_in_a_bearoff) {
    auto base = std::make_shared<Marker>();
    const BearoffDB& db = generated();
    const BearoffStrategy s(base, &db);
    const Board b = bearoff_board({2, 0, 3, 0, 0, 1}, {0, 4, 0, 0, 2, 0});
    const Probs exact = db.lookup_probs(b, true);
    CHECK(s.evaluate_board(b, b) == exact);
    CHECK(s.evaluate_probs(b, false) == exact);
    CHECK(s.evaluate(b, true) == cubeless_equity_double(exact));
    // The defaults of the wrapper reach the exact values too.
    const BoardList candidates = {b, bearoff_board({2, 0, 3, 0, 1, 0}, {0, 4, 0, 0, 2, 0})};
    double equities[2];
    Probs probs[2];
    s.best_move_index_with_probs(candidates, b, equities, probs);
    CHECK(probs[0] == exact && equities[0] == cubeless_equity_double(exact));
    CHECK(base->calls == 0);
}

TEST(outside_a_bearoff_the_base_decides) {
    auto base = std::make_shared<Marker>();
    const BearoffStrategy s(base, &generated());
    Board seven = bearoff_board({1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1});
    seven[7] = 1;
    CHECK(s.evaluate(seven, true) == -7.0);
    CHECK(s.evaluate_board(seven, seven) == Marker::kProbs);
    // One candidate outside the bearoff hands the whole choice to the base.
    const BoardList mixed = {bearoff_board({0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}), seven};
    CHECK(s.best_move_index(mixed, seven) == 1);
    CHECK(s.best_move_index_by_race(mixed, true) == 1);
    int out[2] = {9, 9};
    const CubeInfo states[2] = {CubeInfo{}, CubeInfo{}};
    s.best_move_indices_cubeful(mixed, seven, states, 2, 0.68f, out);
    CHECK(out[0] == 1 && out[1] == 1);
    CHECK(base->calls == 5);
}

TEST(bears_off_the_last_checker_when_it_can) {
    auto base = std::make_shared<Marker>();
    const BearoffStrategy s(base, &generated());
    // Checkers on the 1 and 2 points, 2-1 to play: 2/1 1/off keeps one checker,
    // bearing both off wins at once.
    const Board pre = bearoff_board({1, 1, 0, 0, 0, 0}, {0, 0, 3, 3, 0, 2});
    const BoardList candidates = possible_moves(pre, 2, 1);
    CHECK(candidates.size() == 2);
    const Board all_off = bearoff_board({0, 0, 0, 0, 0, 0}, {0, 0, 3, 3, 0, 2});
    const int chosen = s.best_move_index(candidates, pre);
    CHECK(candidates[chosen] == all_off);
    CHECK(s.best_move_index_by_race(candidates, true) == chosen);
    CHECK(s.best_move_index_cubeful(candidates, pre, CubeInfo{}, 0.6f) == chosen);
    CHECK(base->calls == 0);
}

// Over many bearoff rolls: each cube state gets the first candidate of highest
// cubeful value of the exact Probs, the one-state form agrees, the base is
// never asked, and the cube state does change the move somewhere.
TEST(cubeful_choices_follow_the_cube_state) {
    auto base = std::make_shared<Marker>();
    const BearoffDB& db = generated();
    const BearoffStrategy s(base, &db);
    CubeInfo states[4];
    states[1].owner = CubeOwner::PLAYER;
    states[2].owner = CubeOwner::OPPONENT;
    states[3].away1 = 2;
    states[3].away2 = 4;
    std::mt19937 rng(7);
    int differing = 0;
    const int trials = check::scaled(3000);
    for (int t = 0; t < trials; ++t) {
        BearoffDB::SidePosition player{}, opponent{};
        for (int n = 1 + static_cast<int>(rng() % 8); n > 0; --n) ++player[rng() % 6];
        for (int n = 15; n > 0; --n) ++opponent[rng() % 6];
        const Board pre = bearoff_board(player, opponent);
        const BoardList candidates = possible_moves(pre, 1 + static_cast<int>(rng() % 6), 1 + static_cast<int>(rng() % 6));
        int out[4];
        s.best_move_indices_cubeful(candidates, pre, states, 4, 0.6f, out);
        for (int k = 0; k < 4; ++k) {
            int expected = 0;
            float best = -std::numeric_limits<float>::infinity();
            for (size_t j = 0; j < candidates.size(); ++j) {
                const float e = cl2cf(db.lookup_probs(candidates[j], true), states[k], 0.6f);
                if (e > best) best = e, expected = static_cast<int>(j);
            }
            CHECK(out[k] == expected);
            CHECK(s.best_move_index_cubeful(candidates, pre, states[k], 0.6f) == out[k]);
        }
        if (out[0] != out[1] || out[0] != out[2] || out[0] != out[3]) ++differing;
    }
    CHECK(differing > 0);
    CHECK(base->calls == 0);
}

TEST(empty_lists_get_no_index) {
    auto base = std::make_shared<Marker>();
    const BearoffStrategy s(base, &generated());
    const CubeInfo states[2] = {};
    int out[2] = {5, 5};
    s.best_move_indices_cubeful({}, Board{}, states, 2, 0.6f, out);
    CHECK(out[0] == -1 && out[1] == -1);
    CHECK(base->calls == 0);
}

TEST(shared_by_threads) {
    auto base = std::make_shared<Marker>();
    const BearoffStrategy s(base, &generated());
    const int n = check::scaled(4000);
    auto work = [&s, n](double* out) {
        std::mt19937 rng(11);
        double total = 0;
        for (int i = 0; i < n; ++i) {
            BearoffDB::SidePosition player{}, opponent{};
            for (int k = static_cast<int>(rng() % 16); k > 0; --k) ++player[rng() % 6];
            for (int k = 1 + static_cast<int>(rng() % 15); k > 0; --k) ++opponent[rng() % 6];
            const Board pre = bearoff_board(player, opponent);
            const BoardList candidates = possible_moves(pre, 1 + static_cast<int>(rng() % 6), 1 + static_cast<int>(rng() % 6));
            const CubeInfo cube{};
            total += s.best_move_index(candidates, pre) + s.best_move_index_cubeful(candidates, pre, cube, 0.6f);
            total += s.evaluate(candidates[0], true);
        }
        *out = total;
    };
    double results[4];
    std::vector<std::thread> threads;
    for (double& r : results) threads.emplace_back(work, &r);
    for (auto& t : threads) t.join();
    for (double r : results) CHECK(r == results[0]);
    CHECK(base->calls == 0);
}

CHECK_MAIN()
