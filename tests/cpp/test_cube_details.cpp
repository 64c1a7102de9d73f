// The cube decision with per-roll details: the same answers on any number of
// threads and when two decisions run at once (run under ThreadSanitizer too).
#include <stdexcept>
#include <thread>
#include <vector>

#include "check.h"
#include "core/board.h"
#include "search/cube_details.h"
#include "strategy/pubeval.h"

using namespace ravek;

namespace {

// Runs the 3-ply cube decision with per-roll details on a money state and on a match state, first
// on one thread to get references, then on 8 threads and as two 4-thread decisions running at
// once, and requires identical results. decide wraps the call and passes one PubEval as both the
// evaluator and the final pointer argument. same compares the two results field by field. A second
// test requires depths 1 and 7 to throw invalid_argument.
const Board kStart = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};

struct Outcome {
    CubeDecision decision;
    CubeDetails details;
};

Outcome decide(const Board& b, const CubeInfo& s, int threads) {
    // Function-static, so the two concurrent decisions read the same evaluator object from
    // different threads.
    static const PubEval pubeval;
    Outcome o;
    o.decision = cube_decision_nply_with_details(b, s, pubeval, 3, MoveFilter{}, threads, o.details, &pubeval);
    return o;
}

bool same(const Outcome& a, const Outcome& b) {
    const CubeDecision &p = a.decision, &q = b.decision;
    // Exact float comparison: any change in summation order between thread counts fails the test.
    if (p.equity_nd != q.equity_nd || p.equity_dt != q.equity_dt || p.equity_dp != q.equity_dp ||
        p.should_double != q.should_double || p.should_take != q.should_take ||
        p.optimal_equity != q.optimal_equity || p.is_beaver != q.is_beaver) {
        return false;
    }
    // 21 distinct dice rolls, each with one entry in the nd list and one in the dt list.
    for (size_t i = 0; i < 21; ++i) {
        for (const auto* lists : {&a.details.nd, &a.details.dt}) {
            // Chooses b's list by comparing addresses, so a's nd is paired with b's nd and a's dt
            // with b's dt.
            const auto& other = lists == &a.details.nd ? b.details.nd : b.details.dt;
            const RollDetailEntry& x = (*lists)[i];
            const RollDetailEntry& y = other[i];
            if (x.detail.cubeful_equity != y.detail.cubeful_equity || x.detail.checkers != y.detail.checkers ||
                x.opponent_dp != y.opponent_dp || x.opponent_rolls.size() != y.opponent_rolls.size()) {
                return false;
            }
            // The opponent rolls are compared one by one only after their counts have matched.
            for (size_t k = 0; k < x.opponent_rolls.size(); ++k) {
                if (x.opponent_rolls[k].cubeful_equity != y.opponent_rolls[k].cubeful_equity) return false;
            }
        }
    }
    return true;
}

}  // namespace

TEST(details_do_not_depend_on_threads_or_on_a_concurrent_decision) {
    CubeInfo money;
    money.jacoby = true;
    money.beaver = true;
    CubeInfo match;
    match.away1 = 5;
    match.away2 = 3;
    // A second board that differs from kStart at indices 6 and 7, so the concurrent decisions work
    // on different positions.
    Board other = kStart;
    other[6] = 4;
    other[7] = 1;
    const Outcome a = decide(kStart, money, 1);
    const Outcome b = decide(other, match, 1);
    CHECK(same(decide(kStart, money, 8), a));
    Outcome ca, cb;
    // Each thread writes only its own Outcome, and the results are read only after both joins.
    std::thread t1([&] { ca = decide(kStart, money, 4); });
    std::thread t2([&] { cb = decide(other, match, 4); });
    t1.join();
    t2.join();
    CHECK(same(ca, a));
    CHECK(same(cb, b));
}

TEST(depths_outside_two_to_six_are_refused) {
    const PubEval pubeval;
    CubeDetails d;
    // One depth just below the accepted range and one just above it.
    for (int plies : {1, 7}) {
        bool refused = false;
        try {
            cube_decision_nply_with_details(kStart, CubeInfo{}, pubeval, plies, MoveFilter{}, 1, d, nullptr);
        } catch (const std::invalid_argument&) {
            // Only invalid_argument counts as a refusal; any other exception propagates out of the
            // test.
            refused = true;
        }
        CHECK(refused);
    }
}

CHECK_MAIN()
