// MultiPlyStrategy in the engine: settings replaced while other threads
// search (run under ThreadSanitizer too), cubeful move choice for many cube
// states, the one-ply forwarding, and the reply pre-filter's order.
#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "bearoff/bearoff_db.h"
#include "check.h"
#include "core/board.h"
#include "core/movegen.h"
#include "search/multiply_strategy.h"
#include "search/reply_prefilter.h"
#include "strategy/pubeval.h"

using namespace ravek;

namespace {

const Board kStart = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};

std::vector<std::pair<Board, BoardList>> rolls(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<Board, BoardList>> out;
    Board b = kStart;
    BoardList moves;
    while (static_cast<int>(out.size()) < count) {
        if (check_game_over(b) != 0) b = kStart;
        possible_moves(b, static_cast<int>(rng() % 6) + 1, static_cast<int>(rng() % 6) + 1, moves);
        if (moves.size() >= 3) out.emplace_back(b, moves);
        b = flip_board(moves[rng() % moves.size()]);
    }
    return out;
}

// Scores a board by its first point's count, read from a table.
class TableScore : public Strategy {
public:
    explicit TableScore(std::vector<double> scores) : scores_(std::move(scores)) {}
    double evaluate(const Board& b, bool) const override { return scores_[static_cast<size_t>(b[1])]; }

private:
    std::vector<double> scores_;
};

}  // namespace

TEST(one_ply_forwards_to_the_base) {
    auto base = std::make_shared<PubEval>();
    MultiPlyStrategy one(base, 0, MoveFilter{5, 0.08f}, false, false, 0);
    CHECK(one.n_plies() == 1);
    CHECK(one.filter_chain().empty());
    for (const auto& [pre, cands] : rolls(30, 1)) {
        CHECK(one.best_move_index(cands, pre) == base->best_move_index(cands, pre));
        CHECK(one.evaluate_board(cands[0], pre) == base->evaluate_board(cands[0], pre));
    }
}

TEST(settings_replaced_while_other_threads_search) {
    auto base = std::make_shared<PubEval>();
    auto s = std::make_shared<MultiPlyStrategy>(base, 2, MoveFilter{3, 0.1f}, false, false, 0);
    auto db = std::make_shared<BearoffDB>();
    db->generate();
    auto prefilter = std::make_shared<PubEval>(PubEval::WeightSource::LISTNET);
    const auto work = rolls(check::scaled(40), 2);
    std::vector<std::thread> searchers;
    std::atomic<int> done{0};
    for (int t = 0; t < 3; ++t) {
        searchers.emplace_back([&] {
            for (const auto& [pre, cands] : work) {
                const int i = s->best_move_index(cands, pre);
                CHECK(i >= 0 && i < static_cast<int>(cands.size()));
                s->evaluate_board(cands[0], pre);
            }
            ++done;
        });
    }
    for (int i = 0; done.load() < 3; ++i) {
        s->set_bearoff_db(i % 2 ? db : nullptr);
        s->set_move_filter(i % 3 ? prefilter : nullptr);
        s->set_cache_enabled(i % 5 != 0);
        std::this_thread::yield();
    }
    for (auto& t : searchers) t.join();
    s->set_bearoff_db(db);
    CHECK(s->base() != base);  // wrapped
    s->set_bearoff_db(nullptr);
    CHECK(s->base() == base);  // detaching removes the wrapper again
}

TEST(answer_identity_follows_every_setting) {
    auto base = std::make_shared<PubEval>();
    MultiPlyStrategy s(base, 2, MoveFilter{3, 0.1f}, false, false, 0);
    auto db = std::make_shared<BearoffDB>();
    const uint64_t plain = s.answer_identity();
    CHECK(plain != base->answer_identity());
    s.set_cache_enabled(false);
    CHECK(s.answer_identity() == plain);  // caching changes no answer
    s.set_move_filter(std::make_shared<PubEval>());
    const uint64_t filtered = s.answer_identity();
    CHECK(filtered != plain);
    s.set_bearoff_db(db);  // attached but empty
    const uint64_t empty = s.answer_identity();
    CHECK(empty != filtered);
    db->generate();  // the same database object, now answering
    const uint64_t loaded = s.answer_identity();
    CHECK(loaded != empty);
    db->generate();  // tables installed again: entries of the old ones must not serve
    CHECK(s.answer_identity() != loaded);
    s.set_bearoff_db(nullptr);
    s.set_move_filter(nullptr);
    // A search over a search follows the inner one's settings too.
    auto inner = std::make_shared<MultiPlyStrategy>(base, 1, MoveFilter{3, 0.1f}, false, false, 0);
    MultiPlyStrategy outer(inner, 2, MoveFilter{3, 0.1f}, false, false, 0);
    const uint64_t before = outer.answer_identity();
    inner->set_bearoff_db(db);
    CHECK(outer.answer_identity() != before);
}

TEST(cubeful_choice_for_many_states_sets_every_index) {
    auto base = std::make_shared<PubEval>();
    MultiPlyStrategy s(base, 3, MoveFilter{4, 0.5f}, false, false, 0);
    std::vector<CubeInfo> states(40);
    for (size_t k = 0; k < states.size(); ++k) {
        states[k].owner = static_cast<CubeOwner>(k % 3);
        states[k].cube_value = 1 << (k % 4);
        states[k].away1 = static_cast<int32_t>(k % 5);
        states[k].away2 = static_cast<int32_t>(k % 5 == 0 ? 0 : 3);
    }
    for (const auto& [pre, cands] : rolls(check::kSanitized ? 1 : 3, 3)) {
        std::vector<int> out(states.size(), -7);
        s.best_move_indices_cubeful(cands, pre, states.data(), static_cast<int>(states.size()), 0.68f, out.data());
        for (int i : out) CHECK(i >= 0 && i < static_cast<int>(cands.size()));
        // The one-state form agrees with the many-state form.
        CHECK(s.best_move_index_cubeful(cands, pre, states[1], 0.68f) == out[1]);
    }
}

CHECK_MAIN()

TEST(prefilter_keeps_the_best_first_ties_in_list_order) {
    // Candidate i has i checkers on point 1 (and a checker each side, so no
    // game is over) except the finished one, which has no checker of its own.
    const double nan = std::nan("");
    const TableScore score({0.5, 0.2, 0.5, nan, 0.9, -0.0, 0.0, 0.2, 0.5, 0.1});
    auto board = [](int i) {
        Board b{};
        b[1] = i;
        b[10] = 1;
        b[20] = -1;
        return b;
    };
    Board finished{};
    finished[20] = -1;
    struct Case {
        size_t keep;
        std::vector<int> want;  // candidate numbers, -1 the finished one
    };
    for (const Case& c : {Case{3, {-1, 4, 0}}, Case{5, {-1, 4, 0, 2, 8}}, Case{8, {-1, 4, 0, 2, 8, 1, 7, 9}},
                          Case{11, {-1, 4, 0, 2, 8, 1, 7, 9, 5, 6, 3}}, Case{20, {-1, 4, 0, 2, 8, 1, 7, 9, 5, 6, 3}}}) {
        BoardList candidates;
        for (int i = 0; i < 10; ++i) candidates.push_back(board(i));
        candidates.insert(candidates.begin() + 6, finished);  // scored as a win, placed among the others
        PrefilterScratch scratch;
        prefilter_candidates(score, false, c.keep, candidates, scratch);
        BoardList want;
        for (int i : c.want) want.push_back(i < 0 ? finished : board(i));
        CHECK(candidates == want);
    }
}
