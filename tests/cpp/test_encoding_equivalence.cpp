// The position features, escape tables and network encodings against a frozen
// copy of their original code (encoding_reference.h): every integer, every
// float bit and every encoded input must be the same on a large seeded corpus
// of positions from random play, PubEval play, bear-offs, back games, dense
// random boards and malformed ones (extreme and negative counts). A trained
// network's weights mean something only for the exact inputs, so any drift
// here, however small, is a fault.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "check.h"
#include "core/board.h"
#include "core/encoding.h"
#include "core/escape.h"
#include "core/features.h"
#include "core/movegen.h"
#include "encoding_reference.h"
#include "strategy/pubeval.h"

using namespace ravek;
namespace ref = ravek::reference;

namespace {

const Board kStart = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};

int uniform(std::mt19937& rng, int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); }

// Positions met in seeded games (random or PubEval moves), each with every
// candidate of its roll: the encoder's real diet is candidates.
void add_game_positions(BoardList& out, size_t positions, bool use_pubeval, uint32_t seed) {
    std::mt19937 rng(seed);
    const PubEval pubeval;
    BoardList moves;
    Board board = kStart;
    for (size_t n = 0; n < positions; ++n) {
        out.push_back(board);
        possible_moves(board, uniform(rng, 1, 6), uniform(rng, 1, 6), moves);
        // Every fourth position contributes all its candidates.
        if (n % 4 == 0) out.insert(out.end(), moves.begin(), moves.end());
        const size_t pick = use_pubeval ? static_cast<size_t>(pubeval.best_move_index(moves, board)) : rng() % moves.size();
        const Board next = moves[pick];
        board = check_game_over(next) != 0 ? kStart : flip_board(next);
    }
}

// Places `n` checkers of one side on the points drawn from [lo, hi], never on
// a point the other side occupies; a checker that finds no room goes home.
void scatter(Board& b, int n, int lo, int hi, int sign, std::mt19937& rng) {
    for (int i = 0; i < n; ++i) {
        for (int tries = 0; tries < 8; ++tries) {
            const int p = uniform(rng, lo, hi);
            if (b[p] * sign >= 0) {
                b[p] += sign;
                break;
            }
        }
    }
}

// Both sides bearing off, sometimes with a straggler still in contact.
Board bear_off(std::mt19937& rng) {
    Board b{};
    scatter(b, uniform(rng, 1, 15), 1, 6, 1, rng);
    scatter(b, uniform(rng, 1, 15), 19, 24, -1, rng);
    const int straggler = uniform(rng, 0, 5);
    if (straggler == 1) scatter(b, 1, 7, 24, 1, rng);
    if (straggler == 2) scatter(b, 1, 1, 18, -1, rng);
    if (straggler == 3) b[kOpponentBar] = 1;
    if (straggler == 4) b[kPlayerBar] = uniform(rng, 1, 2);
    return b;
}

// The player holding points in the opponent's home board with the rest of its
// checkers behind, the opponent coming home past them with blots about.
Board back_game(std::mt19937& rng) {
    Board b{};
    const int anchors = uniform(rng, 1, 3);
    int left = 15;
    for (int a = 0; a < anchors; ++a) {
        const int p = uniform(rng, 19, 24);
        const int c = uniform(rng, 2, 3);
        b[p] += c;
        left -= c;
    }
    const int on_bar = uniform(rng, 0, 2);
    b[kPlayerBar] = on_bar;
    left -= on_bar;
    scatter(b, std::max(left, 0) * 2 / 3, 1, 12, 1, rng);
    scatter(b, 15 - uniform(rng, 0, 2), 1, 24, -1, rng);
    b[kOpponentBar] = uniform(rng, 0, 3) == 0 ? uniform(rng, 1, 3) : 0;
    return b;
}

// Legal-looking boards with checkers anywhere: many blots, blocks and shots.
Board scattered(std::mt19937& rng) {
    Board b{};
    scatter(b, uniform(rng, 3, 15), 1, 24, 1, rng);
    scatter(b, uniform(rng, 3, 15), 1, 24, -1, rng);
    if (uniform(rng, 0, 3) == 0) b[kPlayerBar] = uniform(rng, 1, 4);
    if (uniform(rng, 0, 3) == 0) b[kOpponentBar] = uniform(rng, 1, 4);
    return b;
}

// Every entry free in a small range, so blots, points, bars and both sides
// meet in every combination (counts no game produces included).
Board dense(std::mt19937& rng) {
    Board b;
    for (auto& v : b) v = uniform(rng, -4, 4);
    return b;
}

// Any 26 ints, extremes mixed in.
Board malformed(std::mt19937& rng) {
    static const int32_t kExtremes[] = {INT_MIN, INT_MIN + 1, INT_MIN / 2, -100000, -16, -15, 15,
                                        16,      100000,      INT_MAX / 2, INT_MAX - 1, INT_MAX};
    Board b;
    const uint32_t kind = rng() % 3;
    for (auto& v : b) {
        const uint32_t r = rng() % 10;
        if (kind == 0) v = static_cast<int32_t>(rng());
        else if (r < 3) v = kExtremes[rng() % (sizeof kExtremes / sizeof kExtremes[0])];
        else v = uniform(rng, -20, 20);
    }
    return b;
}

BoardList corpus() {
    BoardList boards;
    add_game_positions(boards, check::scaled(10000), false, 1);
    add_game_positions(boards, check::scaled(10000), true, 2);
    std::mt19937 rng(3);
    for (int i = 0; i < check::scaled(8000); ++i) {
        boards.push_back(bear_off(rng));
        boards.push_back(back_game(rng));
        boards.push_back(scattered(rng));
        boards.push_back(dense(rng));
        boards.push_back(malformed(rng));
    }
    boards.push_back(Board{});
    boards.push_back(kStart);
    std::printf("equivalence corpus: %zu boards\n", boards.size());
    return boards;
}

const BoardList& shared_corpus() {
    static const BoardList boards = corpus();
    return boards;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string show(const Board& b) {
    std::string s = "{";
    for (int i = 0; i < kBoardSize; ++i) s += std::to_string(b[i]) + (i + 1 < kBoardSize ? "," : "}");
    return s;
}

int reported = 0;

void mismatch(const char* what, const Board& b) {
    check::fail(__FILE__, __LINE__, std::string(what) + " differs on " + show(b));
    if (++reported > 20) {
        std::fprintf(stderr, "too many mismatches\n");
        std::exit(1);
    }
}

// Every feature of one board, new against old.
void compare_features(const Board& b) {
#define SAME_INT(f) \
    if (f(b) != ref::f(b)) mismatch(#f, b)
#define SAME_FLOAT(f) \
    if (!same_bits(f(b), ref::f(b))) mismatch(#f, b)
    SAME_INT(hitting_shots);
    SAME_INT(double_hitting_shots);
    SAME_INT(back_escapes);
    SAME_INT(max_point);
    SAME_INT(max_anchor_point);
    SAME_INT(break_contact);
    SAME_INT(free_pip);
    SAME_INT(compute_piploss);
    SAME_INT(timing_feature);
    SAME_INT(enter_loss);
    SAME_INT(containment_loss);
    SAME_INT(acontainment_loss);
    SAME_INT(mobility_feature);
    SAME_INT(moment2_feature);
    SAME_INT(back_rescue_escapes);
    SAME_FLOAT(backbone_feature);
    SAME_FLOAT(backg_feature);
    SAME_FLOAT(backg1_feature);
    SAME_FLOAT(containment_feature);
    SAME_FLOAT(acontainment_feature);
#undef SAME_INT
#undef SAME_FLOAT
    const auto pne = prob_no_enter_from_bar(b), ref_pne = ref::prob_no_enter_from_bar(b);
    if (!same_bits(pne.first, ref_pne.first) || !same_bits(pne.second, ref_pne.second))
        mismatch("prob_no_enter_from_bar", b);
    if (forward_anchor_points(b) != ref::forward_anchor_points(b)) mismatch("forward_anchor_points", b);
    int32_t counts[25], ref_counts[25];
    opponent_point_counts(b, counts);
    ref::opponent_point_counts(b, ref_counts);
    if (std::memcmp(counts, ref_counts, sizeof counts) != 0) mismatch("opponent_point_counts", b);
    if (flip_board(b) != ref::flip_board(b)) mismatch("flip_board", b);
}

}  // namespace

TEST(escape_tables_unchanged) {
    const EscapeTables& t = escape_tables();
    const ref::EscapeTables& r = ref::escape_tables();
    CHECK(std::memcmp(t.containment.data(), r.containment.data(), sizeof t.containment) == 0);
    CHECK(std::memcmp(t.escape.data(), r.escape.data(), sizeof t.escape) == 0);
    // count_escapes on random count arrays, any span (the out-of-range ones too).
    std::mt19937 rng(5);
    for (int i = 0; i < check::scaled(20000); ++i) {
        int32_t counts[25];
        for (auto& c : counts) c = rng() % 4 == 0 ? static_cast<int32_t>(rng()) : uniform(rng, -3, 4);
        const int n = uniform(rng, -3, 30);
        CHECK(count_escapes(counts, n) == ref::count_escapes(counts, n));
    }
}

TEST(every_feature_of_both_sides_unchanged) {
    for (const Board& b : shared_corpus()) {
        compare_features(b);
        compare_features(flip_board(b));
    }
}

TEST(encodings_unchanged_bit_for_bit) {
    float got[kExtendedInputs], want[kExtendedInputs];
    for (const Board& b : shared_corpus()) {
        std::memset(got, 0xff, sizeof got);
        ref::enc::compute_extended_contact_inputs(want, b);
        CHECK(compute_extended_contact_inputs(got, b) == got);
        if (std::memcmp(got, want, sizeof got) != 0) mismatch("compute_extended_contact_inputs", b);
        ref::enc::compute_tesauro_inputs(want, b);
        compute_tesauro_inputs(got, b);
        if (std::memcmp(got, want, kTesauroInputs * sizeof(float)) != 0) mismatch("compute_tesauro_inputs", b);
    }
}

TEST(batch_rows_unchanged) {
    // Batches of consecutive corpus boards at each kind of width: the race
    // layout, the full contact layout, a prefix of it and a padded one.
    const BoardList& boards = shared_corpus();
    const int64_t rows = 37;
    std::vector<int32_t> flat;
    std::vector<float> got, want;
    for (size_t start = 0; start + rows <= boards.size(); start += boards.size() / 50) {
        flat.clear();
        for (int64_t r = 0; r < rows; ++r) flat.insert(flat.end(), boards[start + r].begin(), boards[start + r].end());
        for (int n_inputs : {kTesauroInputs, kExtendedInputs, 100, 250, 1}) {
            got.assign(rows * n_inputs + 1, -7.0f);
            want.assign(rows * n_inputs + 1, -7.0f);
            encode_board_rows(flat.data(), rows, n_inputs, got.data());
            ref::enc::encode_board_rows(flat.data(), rows, n_inputs, want.data());
            CHECK(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)) == 0);
        }
    }
}

CHECK_MAIN()
