// The network strategies: which network and encoding each operation uses,
// the finished-first comparison order, the incremental candidate ranking
// against a full pass per candidate, and one object shared by many threads.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "core/board.h"
#include "core/encoding.h"
#include "core/game_plan.h"
#include "core/movegen.h"
#include "nn/network.h"
#include "strategy/game_plan_strategy.h"
#include "strategy/multi_nn_strategy.h"
#include "strategy/nn_strategy.h"
#include "strategy/pair_strategies.h"
#include "strategy/strategy_factory.h"

using namespace ravek;

namespace {

using Net = std::shared_ptr<NeuralNetwork>;

// Fifteen checkers a side, positive for the side to move and negative for the opponent. Self-play
// restarts from this board, and many checks pass it as a pre-move board or as an unfinished
// contact candidate.
const Board kStart = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};

// A network whose output ignores its inputs: one hidden unit with no input
// weights; the win output's bias is `win_bias`, the other outputs are 0.
// Different biases tell networks apart by their output alone.
Net marker(int n_inputs, float win_bias) {
    // One hidden unit. The hidden vector below therefore holds n_inputs weights plus one extra
    // entry, and the output vector holds two weights for each of the five outputs.
    auto net = std::make_shared<NeuralNetwork>(1, n_inputs, 0.1f, 1u);
    // Every hidden weight is zero, the extra entry included, so the hidden unit's activation is
    // the same whatever the inputs are.
    std::vector<float> hidden(static_cast<size_t>(n_inputs) + 1, 0.0f);
    // The pairs are the hidden unit's weight, then the bias. A zero weight leaves each output at
    // its bias alone: win_bias for the win output, and -9 for each of the other four.
    std::vector<float> output = {0, win_bias, 0, -9, 0, -9, 0, -9, 0, -9};
    net->set_weights(hidden, output);
    return net;
}

// A network whose win output is exactly 1 and every other output exactly 0,
// so its equity is exactly 1.0, that of a single-game win.
Net certain_win(int n_inputs) { return marker(n_inputs, 9.0f); }

// The third argument is passed as 0.3 here, against 0.1 in marker and in the 120-hidden networks
// further down.
Net random_net(int n_hidden, int n_inputs, uint32_t seed) {
    return std::make_shared<NeuralNetwork>(n_hidden, n_inputs, 0.3f, seed);
}

// Marker networks ignore their inputs, so a pass over all-zero inputs gives the output any board
// would give. The checks compare a strategy's answer against it to see which network was used.
Probs output_of(const NeuralNetwork& net) {
    std::vector<float> zeros(static_cast<size_t>(net.n_inputs()), 0.0f);
    return net.forward(zeros.data());
}

// The buffer is sized for the larger encoding, 244 inputs. For a 196-input network the Tesauro
// encoding fills only the front of it, and the network reads only that part. The input count picks
// the encoding, which is the rule NNStrategy is expected to follow.
Probs forward_encoded(const NeuralNetwork& net, const Board& b) {
    std::vector<float> in(kExtendedInputs);
    if (net.n_inputs() == kExtendedInputs) compute_extended_contact_inputs(in.data(), b);
    else compute_tesauro_inputs(in.data(), b);
    return net.forward(in.data());
}

// Finished boards for the side that has just moved.
Board single_win() {
    Board b{};
    b[20] = -14;  // the opponent has borne one off
    return b;
}
Board gammon_win() {
    Board b{};
    // All fifteen opponent checkers are still on the board and none is off, so the win is a
    // gammon, worth equity 2.0 in the checks below.
    b[20] = -15;
    return b;
}

// Positions before a roll, with the roll: seeded random self-play from the
// start, restarted when a game ends. Covers contact, races and bear-offs.
struct Situation {
    // The board before the move, seen from the side about to play d1 and d2.
    Board pre;
    int d1, d2;
};

// Deterministic for a given seed, so every run sees the same positions. Each situation is recorded
// before its move is chosen, so the list holds positions for both sides in turn.
std::vector<Situation> situations(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> die(1, 6);
    std::vector<Situation> out;
    Board b = kStart;
    BoardList moves;
    while (static_cast<int>(out.size()) < count) {
        const int d1 = die(rng), d2 = die(rng);
        out.push_back({b, d1, d2});
        possible_moves(b, d1, d2, moves);
        // One legal move is picked uniformly; possible_moves has just refilled `moves` for this
        // roll.
        const Board next = moves[std::uniform_int_distribution<size_t>(0, moves.size() - 1)(rng)];
        // A finished game restarts from kStart. Otherwise the board is flipped so that the next
        // situation is seen from the other side.
        b = check_game_over(next) != 0 ? kStart : flip_board(next);
    }
    return out;
}

std::string temp_dir() {
    // mkdtemp rewrites the trailing XXXXXX in this local array in place. Converting the result to
    // std::string before returning copies the name before the array goes out of scope.
    char templ[] = "/tmp/ravek_strat_XXXXXX";
    const char* dir = mkdtemp(templ);
    if (!dir) throw std::runtime_error("mkdtemp failed");
    return dir;
}

}  // namespace

TEST(nn_strategy_encodes_by_input_count) {
    for (const int n_inputs : {kTesauroInputs, kExtendedInputs}) {
        // The seed differs with the input count, so the two networks differ.
        const Net net = random_net(9, n_inputs, 7u + n_inputs);
        const NNStrategy s(net);
        for (const auto& sit : situations(40, 3)) {
            // Exact equality: the strategy must encode exactly as forward_encoded does and run the
            // same forward pass.
            CHECK(s.evaluate_probs(sit.pre, false) == forward_encoded(*net, sit.pre));
            CHECK(s.evaluate(sit.pre, true) == NeuralNetwork::compute_equity(forward_encoded(*net, sit.pre)));
        }
    }
    // certain_win's network would give 1.0, so getting 2.0 shows that a finished board takes its
    // terminal equity and not the network's.
    CHECK(NNStrategy(certain_win(kTesauroInputs)).evaluate(gammon_win(), false) == 2.0);
}

TEST(nn_strategy_refuses_other_networks) {
    // 100 inputs fits neither encoding. The message names both accepted counts and the one
    // received.
    CHECK_THROWS_WHAT(NNStrategy(random_net(4, 100, 1)), std::invalid_argument,
                      "NNStrategy requires a network of 196 or 244 inputs, got 100");
    CHECK_THROWS(NNStrategy(Net{}), std::invalid_argument);
    // Refused before any file is read.
    CHECK_THROWS(NNStrategy("/nonexistent", 4, 300), std::invalid_argument);
}

// The reference below rebuilds the expected choice from single evaluate calls.
TEST(nn_strategy_batch_choice_matches_single_passes) {
    // Every candidate list of many positions, some with more than 32
    // candidates: the batched choice is the first maximum of evaluate, with
    // finished candidates compared first.
    const NNStrategy s(random_net(16, kExtendedInputs, 11));
    BoardList moves;
    int big = 0;
    for (const auto& sit : situations(check::scaled(600), 5)) {
        possible_moves(sit.pre, sit.d1, sit.d2, moves);
        // Counts lists longer than 32 candidates, so the batched path is seen handling more than
        // 32.
        big += moves.size() > 32;
        int expected = 0;
        double best = -1e30;
        // Pass 0 scans finished candidates only, pass 1 the others, and `best` carries over
        // between them. With strict > the first maximum wins. For example, a finished candidate of
        // 1.0 at index 5 beats a network candidate of 1.0 at index 2, because the later tie is not
        // greater.
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < moves.size(); ++i) {
                if ((check_game_over(moves[i]) != 0) != (pass == 0)) continue;
                const double e = s.evaluate(moves[i], false);
                if (e > best) best = e, expected = static_cast<int>(i);
            }
        }
        CHECK(s.best_move_index_by_race(moves, false) == expected);
    }
    // check::kSanitized excuses the count when the sanitized builds' scaled run sees no long list.
    CHECK(big > 0 || check::kSanitized);
}

TEST(finished_candidates_win_ties_in_batched_and_incremental_choices) {
    // A network candidate of equity exactly 1.0 first, a single-game win later.
    const Board open = kStart;
    const BoardList candidates = {open, single_win()};
    const NNStrategy nn(certain_win(kExtendedInputs));
    // The network alone gives exactly 1.0 here, so the two candidates tie exactly.
    CHECK(nn.evaluate(open, false) == 1.0);
    // Finished-first comparison makes the single-game win at index 1 win the tie.
    CHECK(nn.best_move_index_by_race(candidates, false) == 1);

    const Net w = certain_win(kExtendedInputs);
    const GamePlanStrategy gp(certain_win(kTesauroInputs), w, w, w, w);
    double eq[2];
    // evaluate_candidates follows the same finished-first order and writes both tied equities.
    CHECK(gp.evaluate_candidates(candidates, kStart, eq) == 1);
    CHECK(eq[0] == 1.0 && eq[1] == 1.0);
    Probs best{};
    // The winning candidate's Probs are the terminal ones: a win, no gammon, no backgammon.
    CHECK(gp.best_move_index_with_best_probs(candidates, kStart, nullptr, &best) == 1);
    CHECK((best == Probs{1, 0, 0, 0, 0}));
    // The plain choices compare in list order: the first of equals wins.
    CHECK(gp.best_move_index_with_equities(candidates, kStart, eq) == 0);
    CHECK(gp.best_move_index(candidates, kStart) == 0);
    // Among network candidates of equal equity the earlier one wins.
    CHECK(gp.evaluate_candidates({open, flip_board(open), single_win()}, kStart, nullptr) == 2);
    CHECK(gp.evaluate_candidates({open, flip_board(open)}, kStart, nullptr) == 0);
}

TEST(multi_nn_chooses_by_the_evaluated_board) {
    // The three biases differ, so each network's output identifies it.
    const Net contact = marker(kExtendedInputs, 0.5f), crashed = marker(kExtendedInputs, -0.5f);
    const Net race = marker(kTesauroInputs, 1.5f);
    const MultiNNStrategy three(contact, crashed, race), two(contact, nullptr, race);
    int seen_crashed = 0;
    for (const auto& sit : situations(check::scaled(2000), 9)) {
        const Board& b = sit.pre;
        if (check_game_over(b) != 0) continue;
        // Race takes priority, then crashed, then contact.
        const Probs want3 = output_of(is_race(b) ? *race : is_crashed(b) ? *crashed : *contact);
        // With no crashed network, crashed positions fall back to the contact network.
        const Probs want2 = output_of(is_race(b) ? *race : *contact);
        seen_crashed += !is_race(b) && is_crashed(b);
        CHECK(three.evaluate_probs(b, !is_race(b)) == want3);
        CHECK(two.evaluate_probs(b, false) == want2);
        // The pre-move board plays no part.
        CHECK(three.evaluate_board(b, kStart) == want3);
    }
    // Requires that the positions reached at least one crashed non-race board, so the crashed
    // branch was exercised.
    CHECK(seen_crashed > 0 || check::kSanitized);
    CHECK(three.evaluate(gammon_win(), false) == 2.0);
    CHECK(three.best_move_index_by_race({kStart}, false) == 0);
}

TEST(game_plan_strategy_picks_the_plan_network) {
    GamePlanStrategy::Networks nets;
    for (int plan = 0; plan < 5; ++plan)
        nets[plan] = marker(plan == PURERACE ? kTesauroInputs : kExtendedInputs, 0.3f * plan - 0.6f);
    const GamePlanStrategy gp(nets[0], nets[1], nets[2], nets[3], nets[4]);
    const auto sits = situations(check::scaled(1500), 21);
    int plans_seen[5] = {};
    BoardList moves;
    for (const auto& sit : sits) {
        const Board& pre = sit.pre;
        const int plan = classify_game_plan(pre);
        ++plans_seen[plan];
        possible_moves(pre, sit.d1, sit.d2, moves);
        const Board& post = moves[0];
        if (check_game_over(post) != 0) continue;
        // evaluate_probs classifies the evaluated board itself.
        CHECK(gp.evaluate_probs(post, false) == output_of(*nets[classify_game_plan(post)]));
        // evaluate_board uses the plan of the pre-move board, even where the moved board's own
        // plan differs.
        CHECK(gp.evaluate_board(post, pre) == output_of(*nets[plan]));
        std::vector<double> eq(moves.size()), inc(moves.size());
        gp.best_move_index_with_equities(moves, pre, eq.data());
        gp.evaluate_candidates(moves, pre, inc.data());
        for (size_t i = 0; i < moves.size(); ++i) {
            if (check_game_over(moves[i]) != 0) continue;
            // Every unfinished candidate is valued with the network of the pre-move board's plan.
            // Because the markers ignore their input, all of these equities are equal.
            CHECK(eq[i] == NeuralNetwork::compute_equity(output_of(*nets[plan])));
            CHECK(std::fabs(inc[i] - eq[i]) < 1e-6);
        }
    }
    for (int plan = 0; plan < 5; ++plan) CHECK(plans_seen[plan] > 0 || check::kSanitized);
    // The expected value treats plan number 7 as the attacking network.
    CHECK(gp.evaluate_with_plan(kStart, 7) == NeuralNetwork::compute_equity(output_of(*nets[ATTACKING])));
}

TEST(game_plan_strategy_encodes_by_plan) {
    // Random networks: the result equals a forward pass over the plan's
    // encoding, also where the board's own plan differs.
    GamePlanStrategy::Networks nets;
    for (int plan = 0; plan < 5; ++plan)
        nets[plan] = random_net(8, plan == PURERACE ? kTesauroInputs : kExtendedInputs, 100u + plan);
    const GamePlanStrategy gp(nets[0], nets[1], nets[2], nets[3], nets[4]);
    for (const auto& sit : situations(check::scaled(400), 23)) {
        for (int plan = 0; plan < 5; ++plan) {
            // Each plan is forced here, so the pure-race network also reads contact boards through
            // the 196-input encoding.
            CHECK(gp.evaluate_probs_with_plan(sit.pre, plan) == forward_encoded(*nets[plan], sit.pre));
        }
    }
    // By race flag: the pure-race network on every candidate, contact or not,
    // else the attacking network on every candidate, races included.
    const BoardList both = {kStart, flip_board(kStart)};
    const double r0 = NeuralNetwork::compute_equity(forward_encoded(*nets[PURERACE], both[0]));
    const double r1 = NeuralNetwork::compute_equity(forward_encoded(*nets[PURERACE], both[1]));
    // Index 1 is chosen only if its equity is strictly higher; an exact tie stays at 0.
    CHECK(gp.best_move_index_by_race(both, true) == (r1 > r0 ? 1 : 0));
    const double a0 = NeuralNetwork::compute_equity(forward_encoded(*nets[ATTACKING], both[0]));
    const double a1 = NeuralNetwork::compute_equity(forward_encoded(*nets[ATTACKING], both[1]));
    CHECK(gp.best_move_index_by_race(both, false) == (a1 > a0 ? 1 : 0));
}

TEST(plan_networks_must_fit_their_encoding) {
    const Net c = marker(kExtendedInputs, 0), r = marker(kTesauroInputs, 0);
    CHECK_THROWS(GamePlanStrategy(c, c, c, c, c), std::invalid_argument);  // pure-race network with 244 inputs
    // A correctly sized pure-race network does not save the list: the empty attacking slot is
    // refused.
    CHECK_THROWS(GamePlanStrategy(r, c, nullptr, c, c), std::invalid_argument);
    // The race slot of MultiNNStrategy must read 196 inputs.
    CHECK_THROWS(MultiNNStrategy(c, nullptr, c), std::invalid_argument);
    // Index 0 must read 196 inputs.
    CHECK_THROWS(GamePlanPairStrategy(std::vector<Net>(17, c)), std::invalid_argument);
    // Sixteen networks are refused as a count. The other checks always pass 17.
    CHECK_THROWS(GamePlanPairStrategy(std::vector<Net>(16, c)), std::invalid_argument);
}

TEST(empty_and_single_candidate_lists) {
    const Net c = random_net(8, kExtendedInputs, 3), r = random_net(8, kTesauroInputs, 4);
    const GamePlanStrategy gp(r, c, c, c, c);
    std::vector<Net> pair_nets(17, c);
    pair_nets[0] = r;
    const GamePlanPairStrategy pair(pair_nets);
    const NNStrategy nn(c);
    const MultiNNStrategy multi(c, nullptr, r);
    // Only the NDEBUG block uses it, so builds with asserts would otherwise warn.
    [[maybe_unused]] const BoardList none;
    const Strategy* all[] = {&gp, &pair, &nn, &multi};
    for (const Strategy* s : all) {
        // A sentinel value: it still reads -7 after the empty-list calls only if they wrote
        // nothing.
        double eq = -7;
#ifdef NDEBUG
        // An empty list breaks the contract (builds with asserts stop on it);
        // release builds answer -1 and write nothing.
        Probs best{};
        CHECK(s->best_move_index(none, kStart) == -1);
        CHECK(s->best_move_index_by_race(none, false) == -1);
        CHECK(s->best_move_index_with_equities(none, kStart, &eq) == -1);
        CHECK(s->evaluate_candidates(none, kStart, &eq) == -1);
        CHECK(s->best_move_index_with_probs(none, kStart, &eq, &best) == -1);
        CHECK(eq == -7);
#endif
        // One candidate: index 0, its equity and Probs still written.
        Probs probs{}, best_one{};
        CHECK(s->evaluate_candidates({kStart}, kStart, &eq) == 0);
        // The written equity equals that of evaluate_board for the same board pair, for every
        // strategy.
        CHECK(eq == NeuralNetwork::compute_equity(s->evaluate_board(kStart, kStart)));
        CHECK(s->best_move_index_with_probs({kStart}, kStart, nullptr, &probs) == 0);
        CHECK(s->best_move_index_with_best_probs({gammon_win()}, kStart, &eq, &best_one) == 0);
        // A gammon's Probs set both the win and the gammon-win entries, giving equity 2.0.
        CHECK(eq == 2.0 && (best_one == Probs{1, 1, 0, 0, 0}));
        CHECK(s->best_move_index({kStart}, kStart) == 0);
        CHECK(s->best_move_index_by_race({kStart}, false) == 0);
    }
}

TEST(finished_candidates_run_no_network) {
    // All finished: terminal equities written, nothing evaluated (the
    // strategy's networks would give other values).
    const Net c = random_net(8, kExtendedInputs, 3), r = random_net(8, kTesauroInputs, 4);
    const GamePlanStrategy gp(r, c, c, c, c);
    Board backgammon{};
    // Fourteen opponent checkers on point 20 plus one on the bar, index 0, make fifteen. A checker
    // left on the bar turns the win into a backgammon.
    backgammon[20] = -14;
    backgammon[0] = 1;  // an opponent checker on the bar
    const BoardList done = {single_win(), gammon_win(), backgammon};
    double eq[3];
    Probs probs[3];
    CHECK(gp.best_move_index_with_probs(done, kStart, eq, probs) == 2);
    // Terminal equities 1, 2 and 3 for single, gammon and backgammon. The networks are random, so
    // matching these exactly shows that none was run.
    CHECK(eq[0] == 1.0 && eq[1] == 2.0 && eq[2] == 3.0);
    CHECK((probs[2] == Probs{1, 1, 1, 0, 0}));
}

// The incremental ranking against a full forward pass per candidate, over
// thousands of positions and rolls with 120-hidden networks.
TEST(incremental_ranking_equals_full_evaluation) {
    GamePlanStrategy::Networks nets;
    for (int plan = 0; plan < 5; ++plan)
        nets[plan] = std::make_shared<NeuralNetwork>(120, plan == PURERACE ? kTesauroInputs : kExtendedInputs,
                                                     0.1f, 500u + plan);
    const GamePlanStrategy gp(nets[0], nets[1], nets[2], nets[3], nets[4]);
    BoardList moves;
    std::vector<double> full, inc, inc2, with_probs_eq;
    std::vector<Probs> probs;
    double worst = 0;
    int near_ties = 0, rankings = 0;
    for (const auto& sit : situations(check::scaled(3000), 77)) {
        possible_moves(sit.pre, sit.d1, sit.d2, moves);
        const size_t n = moves.size();
        full.assign(n, 0);
        inc.assign(n, 0);
        with_probs_eq.assign(n, 0);
        probs.assign(n, Probs{});
        // The full evaluation fixes the pre-move board's plan, which is what the incremental
        // ranking is expected to reproduce.
        const int plan = classify_game_plan(sit.pre);
        int full_best = 0;
        for (size_t i = 0; i < n; ++i) {
            const int code = check_game_over(moves[i]);
            full[i] = code != 0 ? terminal_equity(code)
                                : NeuralNetwork::compute_equity(gp.evaluate_probs_with_plan(moves[i], plan));
            // A plain first maximum with no finished-first pass. Any disagreement with `chosen` is
            // left to the near-tie check below.
            if (full[i] > full[static_cast<size_t>(full_best)]) full_best = static_cast<int>(i);
        }
        const int chosen = gp.evaluate_candidates(moves, sit.pre, inc.data());
        Probs best{};
        // All three ranking calls must agree on the index, and the Probs they write must agree
        // with the equities.
        CHECK(gp.best_move_index_with_probs(moves, sit.pre, with_probs_eq.data(), probs.data()) == chosen);
        CHECK(gp.best_move_index_with_best_probs(moves, sit.pre, nullptr, &best) == chosen);
        CHECK(best == probs[static_cast<size_t>(chosen)]);
        for (size_t i = 0; i < n; ++i) {
            worst = std::max(worst, std::fabs(inc[i] - full[i]));
            CHECK(inc[i] == with_probs_eq[i]);
            CHECK(inc[i] == NeuralNetwork::compute_equity(probs[i]));
            // Finished candidates take no network pass, so their equity must match exactly.
            if (check_game_over(moves[i]) != 0) CHECK(inc[i] == full[i]);
        }
        if (chosen != full_best) {
            // Only a tie within rounding may go the other way.
            CHECK(std::fabs(full[static_cast<size_t>(chosen)] - full[static_cast<size_t>(full_best)]) < 1e-5);
            ++near_ties;
        }
        ++rankings;
    }
    CHECK(worst < 1e-5);
    // Near ties may make up at most one roll in a hundred.
    CHECK(near_ties * 100 <= rankings);
    std::printf("  incremental ranking: %d rolls, largest equity difference %.3g, %d near ties\n", rankings,
                worst, near_ties);
}

TEST(pair_strategy_picks_the_pair_network) {
    std::vector<Net> nets;
    // Biases of -0.8 up to 0.8 in steps of 0.1 give all 17 networks distinct outputs.
    for (int i = 0; i < 17; ++i) nets.push_back(marker(i == 0 ? kTesauroInputs : kExtendedInputs, 0.1f * i - 0.8f));
    const GamePlanPairStrategy pair(nets);
    int seen[17] = {};
    for (const auto& sit : situations(check::scaled(3000), 31)) {
        const Board& b = sit.pre;
        const int p = classify_game_plan(b);
        int o = classify_game_plan(flip_board(b));
        // An opponent in pure race is counted as racing, so the opponent side has four classes.
        if (o == PURERACE) o = RACING;
        // For example, plan 2 against an opponent plan of 3 gives 4 * 2 + 3 - 4 = 7.
        const int want = p == PURERACE ? 0 : 4 * p + o - 4;
        CHECK(GamePlanPairStrategy::pair_net_index(b) == want);
        ++seen[want];
        // Finished boards still count toward `seen`, but they are not evaluated.
        if (check_game_over(b) != 0) continue;
        CHECK(pair.evaluate_probs(b, false) == output_of(*nets[static_cast<size_t>(want)]));
        // Here the second argument picks the network; kStart as the first has no effect on a
        // marker.
        CHECK(pair.evaluate_board(kStart, b) == output_of(*nets[static_cast<size_t>(want)]));
    }
    int distinct = 0;
    for (int i = 0; i < 17; ++i) distinct += seen[i] > 0;
    // The random positions must reach at least eight of the seventeen pair classes.
    CHECK(distinct >= 8 || check::kSanitized);
}

TEST(pair_choice_by_race_flag_uses_networks_0_and_6) {
    std::vector<Net> nets;
    for (int i = 0; i < 17; ++i) nets.push_back(random_net(8, i == 0 ? kTesauroInputs : kExtendedInputs, 60u + i));
    const GamePlanPairStrategy pair(nets);
    // The reference is a plain first maximum: the terminal equity for a finished board, otherwise
    // a forward pass.
    auto first_max = [](const BoardList& moves, const NeuralNetwork& net) {
        int index = 0;
        double best = -1e30;
        for (size_t i = 0; i < moves.size(); ++i) {
            const int code = check_game_over(moves[i]);
            const double e = code ? terminal_equity(code) : NeuralNetwork::compute_equity(forward_encoded(net, moves[i]));
            if (e > best) best = e, index = static_cast<int>(i);
        }
        return index;
    };
    for (const auto& sit : situations(check::scaled(300), 41)) {
        const BoardList moves = possible_moves(sit.pre, sit.d1, sit.d2);
        // A single candidate would make both choices 0 whatever the network.
        if (moves.size() < 2) continue;
        CHECK(pair.best_move_index_by_race(moves, true) == first_max(moves, *nets[0]));
        // Network 6 is the slot the loader calls att_att.
        CHECK(pair.best_move_index_by_race(moves, false) == first_max(moves, *nets[6]));
    }
}

TEST(pair_loaders_report_the_failing_network) {
    const std::string dir = temp_dir();
    const std::string race = dir + "/race.w", contact = dir + "/contact.w", missing = dir + "/missing.w";
    CHECK(random_net(6, kTesauroInputs, 1)->save_weights(race));
    CHECK(random_net(6, kExtendedInputs, 2)->save_weights(contact));
    std::vector<std::string> paths(17, contact);
    paths[0] = race;
    // The weight files were saved with 6 hidden units, so these sizes load.
    std::vector<int> sizes(17, 6);

    CHECK(GamePlanPairStrategy(paths, sizes).network_count() == 17);
    auto bad = paths;
    bad[6] = missing;
    // A failing load names the slot, here att_att for index 6, and the path.
    CHECK_THROWS_WHAT(GamePlanPairStrategy(bad, sizes), std::runtime_error,
                      "Failed to load weights for att_att: " + missing);
    // Sixteen paths against seventeen sizes: the message reports both counts.
    CHECK_THROWS_WHAT(GamePlanPairStrategy(std::vector<std::string>(16, contact), sizes), std::runtime_error,
                      "GamePlanPairStrategy requires exactly 17 weight paths and hidden sizes, got 16/17");
    auto paths19 = paths;
    paths19.push_back(contact);
    paths19.push_back(contact);
    std::vector<int> sizes19(19, 6);
    // The backgame-aware variant takes 19 paths and sizes.
    CHECK(BackgameAwarePairStrategy(paths19, sizes19).network_count() == 19);
    paths19[17] = missing;
    // Slot 17 has no name in the message, so it is reported by its number.
    CHECK_THROWS_WHAT(BackgameAwarePairStrategy(paths19, sizes19), std::runtime_error,
                      "Failed to load weights for index 17: " + missing);
    // Hidden size that does not match the file.
    sizes[3] = 7;
    // The message names slot 3 as race_prim and states both what the file holds and what was asked
    // for.
    CHECK_THROWS_WHAT(GamePlanPairStrategy(paths, sizes), std::runtime_error,
                      "Failed to load weights for race_prim: " + contact +
                          " (the file holds a network of 6 hidden units and 244 inputs; expected 7 hidden units and "
                          "244 inputs)");

    // The factory builds each class; unknown names build nothing.
    const auto s = create_strategy("pair", paths, std::vector<int>(17, 6));
    CHECK(dynamic_cast<GamePlanPairStrategy*>(s.get()) != nullptr);
    // Strategy names are case-sensitive. The message lists every valid name.
    CHECK_THROWS_WHAT(create_strategy("Pair", paths, sizes), std::invalid_argument,
                      "Unknown strategy type: Pair. Valid types: 5nn, pair, backgame_pair");
    // Removes the files and then the now-empty directory made by temp_dir.
    std::remove(race.c_str());
    std::remove(contact.c_str());
    rmdir(dir.c_str());
}

TEST(game_plan_loaders_report_the_failing_network) {
    const std::string dir = temp_dir();
    const std::string race = dir + "/race.w", contact = dir + "/contact.w", missing = dir + "/missing.w";
    // Five hidden units, matching sizes[0] below.
    CHECK(random_net(5, kTesauroInputs, 1)->save_weights(race));
    CHECK(random_net(6, kExtendedInputs, 2)->save_weights(contact));
    std::vector<std::string> paths = {race, contact, missing, contact, contact};
    std::vector<int> sizes = {5, 6, 6, 6, 6};
    // The path at index 2 is missing, and the message names it as the attacking weights.
    CHECK_THROWS_WHAT(GamePlanStrategy(paths, sizes), std::runtime_error,
                      "Failed to load attacking weights: " + missing);
    paths[2] = contact;
    CHECK_THROWS_WHAT(GamePlanStrategy(std::vector<std::string>(paths.begin(), paths.begin() + 4), sizes),
                      std::out_of_range, "invalid vector subscript");
    paths.push_back(missing);  // never read: only the first five load
    sizes.push_back(6);
    // Six entries are refused as a count before any file is opened.
    CHECK_THROWS_WHAT(GamePlanStrategy(paths, sizes), std::invalid_argument,
                      "GamePlanStrategy vector constructor requires exactly 5 weight paths and 5 hidden sizes");
    paths.pop_back();
    sizes.pop_back();
    const auto s = create_strategy("5nn", paths, sizes);
    CHECK(dynamic_cast<GamePlanStrategy*>(s.get()) != nullptr);
    std::remove(race.c_str());
    std::remove(contact.c_str());
    rmdir(dir.c_str());
}

// One strategy object, many threads, every operation at once: each thread's
// answers equal the serial ones (and ThreadSanitizer sees no race).
TEST(one_strategy_many_threads) {
    GamePlanStrategy::Networks nets;
    for (int plan = 0; plan < 5; ++plan)
        nets[plan] = random_net(24, plan == PURERACE ? kTesauroInputs : kExtendedInputs, 900u + plan);
    const GamePlanStrategy gp(nets[0], nets[1], nets[2], nets[3], nets[4]);
    std::vector<Net> pair_nets;
    for (int i = 0; i < 17; ++i) pair_nets.push_back(random_net(8, i == 0 ? kTesauroInputs : kExtendedInputs, 40u + i));
    const GamePlanPairStrategy pair(pair_nets);
    const NNStrategy nn(random_net(16, kExtendedInputs, 5));
    // Pair networks 6 and 7 read 244 inputs and network 0 reads 196, which fits the contact,
    // crashed and race slots.
    const MultiNNStrategy multi(pair_nets[6], pair_nets[7], pair_nets[0]);
    const Strategy* all[] = {&gp, &pair, &nn, &multi};

    const auto sits = situations(check::scaled(400), 13);
    std::vector<BoardList> lists;
    for (const auto& sit : sits) lists.push_back(possible_moves(sit.pre, sit.d1, sit.d2));

    // Flattens every answer into one vector of doubles. Chosen indices are stored as numbers, and
    // only each candidate's win probability, p[0], is kept.
    auto run = [&](const Strategy& s, std::vector<double>& out) {
        out.clear();
        std::vector<double> eq;
        std::vector<Probs> probs;
        for (size_t k = 0; k < sits.size(); ++k) {
            const BoardList& moves = lists[k];
            eq.assign(moves.size(), 0);
            probs.assign(moves.size(), Probs{});
            out.push_back(s.evaluate_candidates(moves, sits[k].pre, eq.data()));
            out.insert(out.end(), eq.begin(), eq.end());
            out.push_back(s.best_move_index_with_probs(moves, sits[k].pre, nullptr, probs.data()));
            for (const Probs& p : probs) out.push_back(p[0]);
            out.push_back(s.best_move_index(moves, sits[k].pre));
            out.push_back(s.best_move_index_by_race(moves, false));
            out.push_back(s.evaluate(moves[0], false));
        }
    };
    for (const Strategy* s : all) {
        std::vector<double> serial;
        run(*s, serial);
        constexpr int kThreads = 6;
        std::vector<std::vector<double>> results(kThreads);
        std::vector<std::thread> threads;
        // t is captured by value, so each thread writes only its own slot in results; the
        // strategy, lists and situations are only read.
        for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { run(*s, results[t]); });
        for (auto& th : threads) th.join();
        // Exact equality: concurrent calls must not change a single bit of any answer.
        for (const auto& r : results) CHECK(r == serial);
    }
}

CHECK_MAIN()
