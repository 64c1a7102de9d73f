// Supervised training in the engine: the shuffle against the generator's
// reference stream, refused settings, runs of any length giving the same
// weights, printed epochs, failed saves reported, and learning a constant
// target.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.h"
#include "core/board.h"
#include "core/movegen.h"
#include "training/supervised.h"

using namespace ravek;

namespace {

// The position whose legal replies supply every board these tests train and score on; a Board
// holds 26 entries.
const Board kStart = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};

// The start's replies to a few rolls, row after row.
std::vector<int32_t> some_boards(size_t n) {
    // Rows are flat, 26 values per board, so n boards need 26 * n entries; n = 0 skips the loops
    // and returns an empty vector.
    std::vector<int32_t> rows;
    for (int d1 = 1; d1 <= 6 && rows.size() < 26 * n; ++d1) {
        for (int d2 = 1; d2 <= 6 && rows.size() < 26 * n; ++d2) {
            for (const Board& b : possible_moves(kStart, d1, d2)) {
                // One roll can give many replies, and the loop conditions above are only checked
                // between rolls, so this stops exactly at n boards.
                if (rows.size() == 26 * n) break;
                const Board f = flip_board(b);
                rows.insert(rows.end(), f.begin(), f.end());
            }
        }
    }
    // If the rolls run out first, fewer than n boards come back.
    return rows;
}

std::vector<Probs> some_targets(size_t n) {
    std::vector<Probs> t(n);
    // Only the first probability varies, cycling with i % 10 from 0.2 to 0.65; i = 13 gives 0.2 +
    // 0.05 * 3 = 0.35.
    for (size_t i = 0; i < n; ++i) t[i] = {0.2f + 0.05f * static_cast<float>(i % 10), 0.1f, 0.01f, 0.15f, 0.02f};
    return t;
}

// A small network, 8 hidden units with alpha 0.1, keeps the runs fast; every other setting keeps
// its default.
SupervisedSettings small(int epochs) {
    SupervisedSettings s;
    s.n_hidden = 8;
    s.epochs = epochs;
    s.alpha = 0.1f;
    return s;
}

struct Run {
    SupervisedTrainResult result;
    std::vector<float> hidden, output;
    std::string progress, notices;
};

// The boards vector must outlive the trainer, which gets only its data pointer. No scenario set is
// passed, so nothing is scored.
Run train(const SupervisedSettings& s, size_t n) {
    const std::vector<int32_t> boards = some_boards(n);
    SupervisedTrainer trainer(s, boards.data(), some_targets(n), nullptr);
    std::ostringstream progress, notices;
    Run r;
    r.result = trainer.run(progress, notices);
    // Weights are copied after run so that runs can be compared once the trainer is gone.
    r.hidden = trainer.network().hidden_weights();
    r.output = trainer.network().output_weights();
    r.progress = progress.str();
    r.notices = notices.str();
    return r;
}

}  // namespace

TEST(the_shuffle_follows_the_reference_stream) {
    // Expected values from an independent implementation of MT19937 (seeded
    // the classic way) and of the draw.
    std::mt19937 g(42);
    std::vector<int32_t> order(10);
    for (int32_t i = 0; i < 10; ++i) order[static_cast<size_t>(i)] = i;
    shuffle_indices(order, g);
    CHECK((order == std::vector<int32_t>{4, 9, 2, 3, 7, 8, 1, 5, 6, 0}));
    // The second shuffle continues the same generator on the already shuffled order, so both the
    // draws and the swaps carry over.
    shuffle_indices(order, g);
    CHECK((order == std::vector<int32_t>{7, 0, 5, 2, 3, 6, 1, 8, 9, 4}));

    // A large bound rejects often; the third output of this stream is redrawn.
    std::mt19937 h(7);
    std::vector<uint32_t> drawn;
    for (int i = 0; i < 6; ++i) drawn.push_back(draw_below(h, 3000000000u));
    CHECK((drawn == std::vector<uint32_t>{228924873u, 682017224u, 956916682u, 1315227674u, 2934668688u,
                                          2170395539u}));
}

TEST(every_order_of_three_is_equally_likely) {
    std::mt19937 g(1);
    // The cells are indexed by the three positions of the result; only 6 of the 27 cells are
    // permutations.
    int counts[3][3][3] = {};
    const int n = 60000;
    for (int k = 0; k < n; ++k) {
        std::vector<int32_t> order{0, 1, 2};
        shuffle_indices(order, g);
        ++counts[order[0]][order[1]][order[2]];
    }
    int orders = 0;
    for (auto& a : counts)
        for (auto& b : a)
            for (int c : b) {
                if (c == 0) continue;
                ++orders;
                // Each of the six orders expects n / 6 = 10000 hits.
                CHECK(std::abs(c - n / 6) < 500);  // about 5 standard deviations
            }
    // Any non-permutation result, such as {0, 0, 0}, would add a seventh nonzero cell and fail
    // this check.
    CHECK(orders == 6);
}

TEST(bad_settings_are_refused_before_training) {
    const std::vector<int32_t> boards = some_boards(4);
    auto refused = [&](SupervisedSettings s, std::vector<Probs> targets) {
        CHECK_THROWS(SupervisedTrainer(s, boards.data(), targets, nullptr), std::invalid_argument);
    };
    // 196 and 244 are the input sizes the other tests train with successfully; these nearby values
    // must be refused.
    for (int n_inputs : {0, 195, 200, 245}) {
        SupervisedSettings s = small(1);
        s.n_inputs = n_inputs;
        refused(s, some_targets(4));
    }
    for (int batch : {0, -5}) {
        SupervisedSettings s = small(1);
        s.batch_size = batch;
        refused(s, some_targets(4));
    }
    SupervisedSettings s = small(1);
    s.print_interval = 0;
    refused(s, some_targets(4));
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        std::vector<Probs> t = some_targets(4);
        // Only the last entry of the last target is spoiled, so a single non-finite value is
        // enough to refuse the whole set.
        t[3][4] = bad;
        refused(small(1), t);
    }
    SupervisedSettings missing = small(1);
    // A weights path that cannot be read fails in the constructor, with a message naming the path.
    missing.weights_path = "/nonexistent/w.bin";
    CHECK_THROWS_WHAT(SupervisedTrainer(missing, boards.data(), some_targets(4), nullptr), std::runtime_error,
                      "Failed to load weights: /nonexistent/w.bin");
}

// The same seed must give identical weights whether positions go one at a time, in uneven batches
// of 7, or in a batch of 1000 that exceeds the 40 positions.
TEST(runs_of_any_length_give_the_same_weights) {
    for (int n_inputs : {196, 244}) {
        SupervisedSettings s = small(3);
        s.n_inputs = n_inputs;
        s.batch_size = 1;
        const Run one = train(s, 40);
        for (int batch : {7, 40, 1000}) {
            s.batch_size = batch;
            const Run other = train(s, 40);
            CHECK(other.hidden == one.hidden && other.output == one.output);
        }
        // A different seed must change the weights, so equal results above show real agreement
        // rather than untouched weights.
        s.seed = 43;
        CHECK(train(s, 40).output != one.output);
    }
}

TEST(printed_epochs_and_their_lines) {
    SupervisedSettings s = small(25);
    s.print_interval = 10;
    const Run r = train(s, 5);
    std::istringstream lines(r.progress);
    std::vector<int> printed;
    for (std::string line; std::getline(lines, line);) {
        int epoch = -1;
        double loss = 0, score = 0, time = 0;
        CHECK(std::sscanf(line.c_str(), "Epoch %d  loss=%lf  score=%lf  time=%lfs", &epoch, &loss, &score, &time) ==
              4);
        CHECK(score == -1.0);
        printed.push_back(epoch);
    }
    // With 25 epochs numbered from 0 and an interval of 10, epochs 0, 10 and 20 are printed, and
    // the last epoch, 24, is printed as well.
    CHECK((printed == std::vector<int>{0, 10, 20, 24}));
    // The epoch number is right aligned in four columns.
    CHECK(r.progress.rfind("Epoch   20  loss=", std::string::npos) != std::string::npos);
    // Without a scenario set, best_score stays at 1e9 and best_epoch at -1.
    CHECK(r.result.epochs_completed == 25 && r.result.best_score == 1e9 && r.result.best_epoch == -1);
    CHECK(r.result.weights_path.empty() && r.result.best_weights_path.empty());
}

TEST(a_failed_save_is_reported_and_not_named) {
    SupervisedSettings s = small(2);
    s.save_path = "/nonexistent-dir/w.bin";
    const Run r = train(s, 5);
    CHECK(r.result.weights_path.empty() && r.result.best_weights_path.empty());
    // Each save attempt reports once; training still completes both epochs.
    CHECK(r.notices == "Failed to save weights: /nonexistent-dir/w.bin\n"
                       "Failed to save weights: /nonexistent-dir/w.bin\n");
    CHECK(r.result.epochs_completed == 2);
}

TEST(no_positions_means_no_step) {
    const Run r = train(small(2), 0);
    const Run untrained = train(small(0), 0);
    CHECK(r.output == untrained.output);
    // With no positions the loss is not a number, printed as nan or -nan depending on its sign.
    CHECK(r.progress.find("loss=nan") != std::string::npos || r.progress.find("loss=-nan") != std::string::npos);
}

TEST(a_constant_target_is_learned) {
    const std::vector<int32_t> boards = some_boards(30);
    const std::vector<Probs> targets(30, Probs{0.7f, 0.2f, 0.05f, 0.1f, 0.01f});
    SupervisedSettings s = small(40);
    s.alpha = 0.5f;
    SupervisedTrainer trainer(s, boards.data(), targets, nullptr);
    std::ostringstream progress, notices;
    trainer.run(progress, notices);
    std::istringstream lines(progress.str());
    std::vector<double> losses;
    for (std::string line; std::getline(lines, line);) {
        int epoch = 0;
        double loss = 0;
        // Every line is expected to parse; with the default print interval the check below expects
        // one line per epoch.
        CHECK(std::sscanf(line.c_str(), "Epoch %d  loss=%lf", &epoch, &loss) == 2);
        losses.push_back(loss);
    }
    CHECK(losses.size() == 40);
    CHECK(losses.back() < losses.front() / 100);
    CHECK(losses.back() < 1e-4);
}

TEST(scores_between_epochs_read_the_updated_network) {
    // Enough scenarios for several scoring workers, which read the network
    // that the pass before has just changed.
    ScenarioSet set;
    const std::vector<int32_t> rows = some_boards(300);
    for (size_t i = 0; i < 300; ++i) {
        Board b;
        std::copy(rows.begin() + static_cast<ptrdiff_t>(26 * i), rows.begin() + static_cast<ptrdiff_t>(26 * i + 26),
                  b.begin());
        // The dice come from i; for example, i = 13 gives 1 + 13 % 6 = 2 and 1 + 2 % 6 = 3.
        BoardList moves = possible_moves(b, 1 + static_cast<int>(i % 6), 1 + static_cast<int>(i / 6 % 6));
        // Each scenario gets two candidate replies, so boards with fewer than two moves are
        // skipped.
        if (moves.size() < 2) continue;
        set.add(make_scenario(b, 1 + static_cast<int>(i % 6), 1 + static_cast<int>(i / 6 % 6),
                              {flip_board(moves[0]), flip_board(moves[1])}, {0.0, 0.1}));
    }
    CHECK(set.size() > 200);
    for (int n_inputs : {196, 244}) {
        SupervisedSettings s = small(3);
        s.n_inputs = n_inputs;
        SupervisedTrainer trainer(s, rows.data(), some_targets(300), &set);
        // Only the 244-input trainer reports the untrained race case.
        CHECK(trainer.score_has_untrained_race() == (n_inputs == 244));
        std::ostringstream progress, notices;
        const SupervisedTrainResult r = trainer.run(progress, notices);
        std::istringstream lines(progress.str());
        double lowest = 1e9;
        for (std::string line; std::getline(lines, line);) {
            double score = -1;
            // The epoch and loss fields are matched but not stored.
            CHECK(std::sscanf(line.c_str(), "Epoch %*d  loss=%*f  score=%lf", &score) == 1);
            lowest = std::min(lowest, score);
        }
        // The best score must match the lowest printed score within 0.005, allowing for rounding
        // in the printed line.
        CHECK(r.best_score >= 0 && std::abs(r.best_score - lowest) <= 0.005);
        CHECK(r.best_epoch >= 0 && r.best_epoch < 3);
    }
}

CHECK_MAIN()
