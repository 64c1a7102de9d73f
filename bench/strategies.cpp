// Network strategy throughput: whole-roll candidate rankings of GamePlanStrategy
// (the incremental pass the move filters use) against a full pass per
// candidate, the other 1-ply move choices, and moves per second of a seeded
// GamePlanStrategy self-play loop. Networks: 120 hidden units (80 for the
// pure race), seeded random weights.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/encoding.h"
#include "core/game_plan.h"
#include "corpus.h"
#include "strategy/game_plan_strategy.h"
#include "strategy/nn_strategy.h"
#include "strategy/pair_strategies.h"
#include "strategy/pubeval.h"

using namespace ravek;

namespace {

// Folds the exact bit pattern of a double into h with the same xor-then-multiply step as the
// checksum, so any change in an equity's last bit shows.
uint64_t mix_double(uint64_t h, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (h ^ bits) * 0x100000001b3ULL;
}

// lists[i] holds the candidates of one roll from position pre[i]. candidates is the total size of
// all lists, used for the candidates-per-second figures.
struct Rolls {
    std::vector<BoardList> lists;
    std::vector<Board> pre;
    size_t candidates = 0;
};

// One seeded roll per corpus position; `contact_only` keeps positions whose
// plan is not the pure race.
Rolls rolls_of(const BoardList& corpus, bool contact_only) {
    // Fixed seed: calls on the same corpus draw the same dice. Both dice are drawn before the
    // contact filter, so a skipped race position still uses up its two numbers. A contact board
    // therefore gets the same roll in the contact set as in the full set.
    std::mt19937 rng(7);
    Rolls r;
    for (const Board& b : corpus) {
        const int d1 = 1 + static_cast<int>(rng() % 6), d2 = 1 + static_cast<int>(rng() % 6);
        if (contact_only && classify_game_plan(b) == PURERACE) continue;
        r.lists.push_back(possible_moves(b, d1, d2));
        r.pre.push_back(b);
        r.candidates += r.lists.back().size();
    }
    return r;
}

template <class F>
void time_choices(const char* name, const Rolls& r, int reps, F choose) {
    const auto t0 = std::chrono::steady_clock::now();
    long sink = 0;
    for (int rep = 0; rep < reps; ++rep)
        for (size_t i = 0; i < r.lists.size(); ++i) sink += choose(r.lists[i], r.pre[i]);
    const double s = bench::seconds_since(t0);
    const double choices = static_cast<double>(reps) * r.lists.size();
    std::printf("%-34s %10.0f rolls/s %6.2f us/roll %11.0f candidates/s   (%ld)\n", name, choices / s,
                1e6 * s / choices, reps * r.candidates / s, sink & 1);
}

}  // namespace

int main() {
    // Five networks: the first has 80 hidden units on Tesauro inputs, and the other four have 120
    // hidden units on extended inputs. Seeds 1 to 5 keep the weights the same from run to run.
    const GamePlanStrategy gp(bench::seeded_net(80, kTesauroInputs, 1), bench::seeded_net(120, kExtendedInputs, 2), bench::seeded_net(120, kExtendedInputs, 3),
                              bench::seeded_net(120, kExtendedInputs, 4), bench::seeded_net(120, kExtendedInputs, 5));
    std::vector<std::shared_ptr<NeuralNetwork>> pair_nets;
    // Network 0 of the pair strategy takes Tesauro inputs and the rest take extended inputs, with
    // seeds 10, 11 and so on.
    for (int i = 0; i < GamePlanPairStrategy::kNetworks; ++i)
        pair_nets.push_back(bench::seeded_net(120, i == 0 ? kTesauroInputs : kExtendedInputs, 10u + i));
    const GamePlanPairStrategy pair(pair_nets);
    const NNStrategy nn(bench::seeded_net(120, kExtendedInputs, 6));

    const BoardList corpus = bench::pubeval_corpus(20000);
    // Both sets come from the same corpus and the same seeded dice, so contact is all with the
    // pure-race rolls removed.
    const Rolls all = rolls_of(corpus, false), contact = rolls_of(corpus, true);
    const Rolls random_contact = rolls_of(bench::game_corpus(10000), true);

    // Checksum: the ranking's choice and equities, and the plain choices.
    uint64_t checksum = 0xcbf29ce484222325ULL;
    std::vector<double> eq;
    // Every fifth roll is enough for the checksum.
    for (size_t i = 0; i < all.lists.size(); i += 5) {
        const BoardList& moves = all.lists[i];
        // eq is resized to this roll's candidate count and zeroed. Every slot then holds a defined
        // value before all of them are hashed, whatever evaluate_candidates writes.
        eq.assign(moves.size(), 0);
        const int k = gp.evaluate_candidates(moves, all.pre[i], eq.data());
        checksum = bench::mix(checksum, moves[static_cast<size_t>(k)]);
        for (double e : eq) checksum = mix_double(checksum, e);
        // nullptr asks the pair ranking for its choice only, with no equities.
        checksum = bench::mix(checksum, moves[static_cast<size_t>(pair.evaluate_candidates(moves, all.pre[i], nullptr))]);
        checksum = bench::mix(checksum, moves[static_cast<size_t>(gp.best_move_index(moves, all.pre[i]))]);
        checksum = bench::mix(checksum, moves[static_cast<size_t>(nn.best_move_index(moves, all.pre[i]))]);
    }
    std::printf("checksum %016llx\n", static_cast<unsigned long long>(checksum));
    std::printf("pubeval-play rolls: %zu (%.1f candidates each), contact rolls: %zu (%.1f candidates each); "
                "random-play contact rolls: %zu (%.1f each)\n",
                all.lists.size(), double(all.candidates) / all.lists.size(), contact.lists.size(),
                double(contact.candidates) / contact.lists.size(), random_contact.lists.size(),
                double(random_contact.candidates) / random_contact.lists.size());

    size_t longest = 0;
    for (const auto& l : all.lists) longest = std::max(longest, l.size());
    // out must hold one equity per candidate, so it is sized to the longest list in all. contact
    // is a subset of all, so this size covers both.
    std::vector<double> out(longest);
    time_choices("5nn evaluate_candidates (contact)", contact, 3,
                 [&](const BoardList& c, const Board& p) { return gp.evaluate_candidates(c, p, out.data()); });
    time_choices("5nn evaluate_candidates (all)", all, 3,
                 [&](const BoardList& c, const Board& p) { return gp.evaluate_candidates(c, p, out.data()); });
    // The random-play lists come from another corpus and can be longer, so out grows before they
    // are timed.
    for (const auto& l : random_contact.lists) longest = std::max(longest, l.size());
    out.resize(longest);
    time_choices("5nn evaluate_candidates (random)", random_contact, 1,
                 [&](const BoardList& c, const Board& p) { return gp.evaluate_candidates(c, p, out.data()); });
    // Same equity output as evaluate_candidates, but with a full network pass per candidate.
    // Comparing the two shows what the incremental pass saves.
    time_choices("5nn with_equities, full passes", contact, 1, [&](const BoardList& c, const Board& p) {
        return gp.best_move_index_with_equities(c, p, out.data());
    });
    time_choices("5nn best_move_index", contact, 1,
                 [&](const BoardList& c, const Board& p) { return gp.best_move_index(c, p); });
    time_choices("pair evaluate_candidates (contact)", contact, 2,
                 [&](const BoardList& c, const Board& p) { return pair.evaluate_candidates(c, p, out.data()); });
    time_choices("nn best_move_index (batched)", contact, 1,
                 [&](const BoardList& c, const Board& p) { return nn.best_move_index(c, p); });

    {
        // Where a ranking's time goes: encoding alone.
        std::vector<float> in(kExtendedInputs);
        const auto t0 = std::chrono::steady_clock::now();
        float sink = 0;
        for (const auto& l : contact.lists)
            for (const Board& b : l) sink += compute_extended_contact_inputs(in.data(), b)[100];
        const double s = bench::seconds_since(t0);
        std::printf("%-34s %10.0f boards/s %6.3f us/board   (%.0f)\n", "extended encoding alone",
                    contact.candidates / s, 1e6 * s / contact.candidates, sink);
    }

    {
        // And the network passes alone, over the same candidates pre-encoded.
        const NeuralNetwork& attacking = *gp.plan_network(ATTACKING);
        std::vector<std::vector<float>> encoded;
        for (const auto& l : contact.lists) {
            // One flat block per roll, with kExtendedInputs floats per candidate in order. The
            // timed loop below then does network passes only.
            std::vector<float> rows(l.size() * kExtendedInputs);
            for (size_t i = 0; i < l.size(); ++i) compute_extended_contact_inputs(rows.data() + i * kExtendedInputs, l[i]);
            encoded.push_back(std::move(rows));
        }
        // Scratch state for the incremental pass: one sum per hidden unit of the attacking
        // network, and one copy of an input row.
        std::vector<float> sums(static_cast<size_t>(attacking.n_hidden())), saved(kExtendedInputs);
        for (int incremental = 1; incremental >= 0; --incremental) {
            const auto t0 = std::chrono::steady_clock::now();
            float sink = 0;
            for (const auto& rows : encoded) {
                const size_t n = rows.size() / kExtendedInputs;
                for (size_t i = 0; i < n; ++i) {
                    const float* in = rows.data() + i * kExtendedInputs;
                    // The first candidate of a roll gets a pass that fills sums and saved. Each
                    // later candidate calls forward_incremental with those buffers. When
                    // incremental is 0, every candidate gets a plain forward pass.
                    sink += (!incremental ? attacking.forward(in)
                             : i == 0     ? attacking.forward_save(in, sums.data(), saved.data())
                                          : attacking.forward_incremental(in, sums.data(), saved.data()))[0];
                }
            }
            const double s = bench::seconds_since(t0);
            std::printf("%-34s %10.0f boards/s %6.3f us/board   (%.0f)\n",
                        incremental ? "network alone, incremental" : "network alone, full passes",
                        contact.candidates / s, 1e6 * s / contact.candidates, sink);
        }
    }

    {
        // One strategy object ranking on several threads at once.
        const unsigned n_threads = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < n_threads; ++t) {
            // Each thread has its own equity buffer, and all of them call the one const gp on the
            // same const rolls.
            threads.emplace_back([&] {
                std::vector<double> e(longest);
                for (size_t i = 0; i < contact.lists.size(); ++i) gp.evaluate_candidates(contact.lists[i], contact.pre[i], e.data());
            });
        }
        for (auto& th : threads) th.join();
        const double s = bench::seconds_since(t0);
        // Counts the rolls of all threads together, so a single thread's rate is this figure
        // divided by n_threads.
        std::printf("%-34s %10.0f rolls/s on %u threads\n", "5nn evaluate_candidates (shared)",
                    n_threads * contact.lists.size() / s, n_threads);
    }

    {
        // Seeded self-play: roll, generate, choose by the ranking, flip.
        const Board start = corpus[0];
        std::mt19937 rng(99);
        Board b = start;
        BoardList moves;
        long played = 0, games = 0;
        const auto t0 = std::chrono::steady_clock::now();
        // The clock is read once per 100 moves, so clock reads add little to the timed loop. The
        // run ends after the first batch that finishes past 2 s.
        while (bench::seconds_since(t0) < 2.0) {
            for (int k = 0; k < 100; ++k) {
                const int d1 = 1 + static_cast<int>(rng() % 6), d2 = 1 + static_cast<int>(rng() % 6);
                possible_moves_fast(b, d1, d2, moves);
                // next points into moves. It is copied into b, or dropped, before the next
                // possible_moves_fast call refills the list.
                const Board& next = moves[static_cast<size_t>(gp.evaluate_candidates(moves, b, nullptr))];
                ++played;
                // A finished game restarts from the same start position. Otherwise the board is
                // flipped so the next mover sees the board from its own side.
                if (check_game_over(next) != 0) {
                    ++games;
                    b = start;
                } else {
                    b = flip_board(next);
                }
            }
        }
        const double s = bench::seconds_since(t0);
        std::printf("%-34s %10.0f moves/s %9.1f games/s\n", "5nn self-play (seeded)", played / s, games / s);
    }
    return 0;
}
