// Position feature throughput: all twenty features of a board one function at
// a time, all of them at once as the extended encoding computes them per side
// (side_features), and each of the costlier ones alone,
// over two seeded corpora: positions of random play (many blots) and of
// PubEval play (closer to real games).
#include <cstdio>
#include <cstring>

#include "core/features.h"
#include "corpus.h"
#include "strategy/pubeval.h"

namespace {

using namespace ravek;

// One FNV-1a step that XORs the whole 64-bit value at once rather than byte by byte. Negative
// values are first converted to their unsigned pattern.
uint64_t mix_int(uint64_t h, int64_t v) { return (h ^ static_cast<uint64_t>(v)) * 0x100000001b3ULL; }

// Floats are hashed through their exact bit pattern, widened to 64 bits.
uint64_t mix_float(uint64_t h, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return mix_int(h, bits);
}

// Every feature is hashed in a fixed order: the two pairs, then thirteen integers, then five
// floats. Reordering or adding a feature changes the checksum.
uint64_t all_features(uint64_t h, const Board& b) {
    const auto pne = prob_no_enter_from_bar(b);
    const auto fa = forward_anchor_points(b);
    h = mix_float(mix_float(h, pne.first), pne.second);
    h = mix_int(mix_int(h, fa.first), fa.second);
    for (int v : {hitting_shots(b), double_hitting_shots(b), back_escapes(b), max_point(b), max_anchor_point(b),
                  break_contact(b), free_pip(b), compute_piploss(b), timing_feature(b), enter_loss(b),
                  mobility_feature(b), moment2_feature(b), back_rescue_escapes(b)})
        h = mix_int(h, v);
    for (float v : {backbone_feature(b), backg_feature(b), backg1_feature(b), containment_feature(b),
                    acontainment_feature(b)})
        h = mix_float(h, v);
    return h;
}

// Seeded PubEval self-play: each step records the board, rolls two dice, takes the move at
// PubEval's best index, then flips the board for the next mover. A finished game restarts at the
// opening position.
BoardList pubeval_corpus(size_t count) {
    const Board start = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};
    const PubEval pubeval;
    std::mt19937 rng(42);
    BoardList corpus, moves;
    Board board = start;
    while (corpus.size() < count) {
        corpus.push_back(board);
        possible_moves(board, 1 + static_cast<int>(rng() % 6), 1 + static_cast<int>(rng() % 6), moves);
        const Board next = moves[pubeval.best_move_index(moves, board)];
        // Flipping hands the board to the other side's view. A finished game is not recorded,
        // because the loop restarts from start instead.
        board = check_game_over(next) != 0 ? start : flip_board(next);
    }
    return corpus;
}

template <class F>
void time_it(const char* name, const BoardList& corpus, F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t sink = 0;
    // Five passes over 50,000 boards give 250,000 calls per printed line.
    constexpr int kReps = 5;
    for (int rep = 0; rep < kReps; ++rep)
        for (const Board& b : corpus) sink = mix_int(sink, f(b));
    const double s = bench::seconds_since(t0);
    std::printf("%-22s %12.0f boards/s   (%llx)\n", name, kReps * corpus.size() / s,
                static_cast<unsigned long long>(sink & 0xff));
}

}  // namespace

int main() {
    const BoardList corpus = bench::game_corpus(50000);
    const BoardList realistic = pubeval_corpus(50000);
    uint64_t checksum = 0xcbf29ce484222325ULL;
    // Both corpora, each board and its flipped view, so the features of both sides enter the
    // checksum.
    for (const BoardList* boards : {&corpus, &realistic}) {
        for (const Board& b : *boards) {
            checksum = all_features(checksum, b);
            checksum = all_features(checksum, flip_board(b));
        }
    }
    std::printf("checksum %016llx\n", static_cast<unsigned long long>(checksum));

    for (const auto& [name, boards] : {std::pair{"random play", &corpus}, std::pair{"pubeval play", &realistic}}) {
        std::printf("-- %s\n", name);
        const BoardList& c = *boards;
        // The hash is seeded with 0 here, not the FNV offset, and its 64 bits are returned as the
        // value under test.
        time_it("all twenty", c, [](const Board& b) { return static_cast<int64_t>(all_features(0, b)); });
        // The encoder's way: every feature of a side from one reading.
        time_it("side_features", c, [](const Board& b) { return side_features(b).double_hitting_shots; });
        // Integer features are widened to int64_t and mixed, just as the hash is above.
        time_it("hitting_shots", c, [](const Board& b) { return hitting_shots(b); });
        time_it("double_hitting_shots", c, [](const Board& b) { return double_hitting_shots(b); });
        time_it("compute_piploss", c, [](const Board& b) { return compute_piploss(b); });
        time_it("mobility_feature", c, [](const Board& b) { return mobility_feature(b); });
        time_it("containment_feature", c, [](const Board& b) { return containment_loss(b); });
    }
    return 0;
}
