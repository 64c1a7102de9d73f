// Network input encodings and game plans on boards no legal game produces
// (extreme counts, negative bars): every input is written, nothing is read or
// written outside the arrays (the sanitizer builds catch that), and the
// borne-off units stay within their definition.
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "check.h"
#include "core/board.h"
#include "core/encoding.h"
#include "core/game_plan.h"

using namespace ravek;

namespace {

// Player's checkers are positive and the opponent's negative, 15 a side; the first and last
// entries hold none.
const Board kStart = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};

// Boards of any 26 values, with extremes mixed in.
Board wild_board(std::mt19937& rng) {
    // Seven values, matching the rng() % 7 pick below, reaching both ends of the int32 range.
    static const int32_t kExtremes[] = {INT_MIN, INT_MIN + 1, -100000, -16, 16, 100000, INT_MAX};
    Board b;
    for (auto& v : b) {
        const uint32_t r = rng() % 10;
        // About 2 entries in 10 take an extreme; the rest are uniform in -20..20, since rng() % 41
        // gives 0..40 before 20 is subtracted.
        v = r < 2 ? kExtremes[rng() % 7] : static_cast<int32_t>(rng() % 41) - 20;
    }
    return b;
}

// Only NaN counts as unwritten: callers prefill with NaN, so a slot an encoder skips stays NaN,
// and an encoder that writes a NaN fails too.
bool all_set(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (std::isnan(v[i])) return false;
    return true;
}

}  // namespace

TEST(every_input_written_for_any_board) {
    std::mt19937 rng(7);
    // Each buffer has one slot past its width; it must still be NaN afterwards, showing nothing
    // was written past the last input.
    float tes[kTesauroInputs + 1], ext[kExtendedInputs + 1];
    for (int n = 0; n < check::scaled(20000); ++n) {
        const Board b = wild_board(rng);
        // Refilled for every board, so a value left by the previous board cannot hide a slot this
        // board's encoding skipped.
        std::fill(std::begin(tes), std::end(tes), NAN);
        std::fill(std::begin(ext), std::end(ext), NAN);
        CHECK(compute_tesauro_inputs(tes, b) == tes);
        CHECK(compute_extended_contact_inputs(ext, b) == ext);
        CHECK(all_set(tes, kTesauroInputs) && std::isnan(tes[kTesauroInputs]));
        CHECK(all_set(ext, kExtendedInputs) && std::isnan(ext[kExtendedInputs]));
        // Point units are bounded by a count of 15; borne-off units by 0..1.
        for (int i = 0; i < 96; ++i) CHECK(ext[i] >= 0.0f && ext[i] <= 6.0f && ext[122 + i] <= 6.0f);
        // These two groups are the borne-off units, 122 entries apart like the point units above;
        // they stay in 0..1 even for negative or huge counts off.
        for (int i : {97, 98, 99, 219, 220, 221}) CHECK(ext[i] >= 0.0f && ext[i] <= 1.0f);
        const int plan = classify_game_plan(b);
        // Any board, however malformed, must classify into a plan from PURERACE to ANCHORING.
        CHECK(plan >= PURERACE && plan <= ANCHORING);
    }
}

TEST(borne_off_units_clamp_outside_zero_to_fifteen) {
    float ext[kExtendedInputs];
    Board b{};
    b[1] = 40;  // -25 off
    b[24] = -3;
    b[kOpponentBar] = -30;  // 42 off
    compute_extended_contact_inputs(ext, b);
    // A negative count off (-25) clamps all three player units to 0.
    CHECK(ext[97] == 0.0f && ext[98] == 0.0f && ext[99] == 0.0f);
    // 42 off is beyond 15, so all three opponent units saturate at 1.
    CHECK(ext[219] == 1.0f && ext[220] == 1.0f && ext[221] == 1.0f);
    float tes[kTesauroInputs];
    compute_tesauro_inputs(tes, b);
    // Compared exactly, so the input must equal -25 times the float reciprocal of 15 to the last
    // bit.
    CHECK(tes[97] == -25.0f * (1.0f / 15.0f));  // the fraction is not clamped
}

TEST(batch_rows_write_exactly_their_width) {
    std::mt19937 rng(11);
    constexpr int kRows = 5;
    std::vector<int32_t> boards(kRows * kBoardSize);
    for (int r = 0; r < kRows; ++r) {
        const Board b = wild_board(rng);
        std::memcpy(&boards[r * kBoardSize], b.data(), sizeof b);
    }
    // Any width other than kTesauroInputs gets the extended encoding: cut short below
    // kExtendedInputs, zero-filled past it, nothing written for width 0.
    for (int width : {0, 1, 100, 195, 196, 243, 244, 250}) {
        // One guard slot after the last row; for width 0 the vector is only the guard.
        std::vector<float> out(kRows * width + 1, NAN);
        encode_board_rows(boards.data(), kRows, width, out.data());
        CHECK(std::isnan(out.back()));
        for (int r = 0; r < kRows; ++r) {
            Board b;
            std::memcpy(b.data(), &boards[r * kBoardSize], sizeof b);
            float full[kExtendedInputs];
            if (width == kTesauroInputs) compute_tesauro_inputs(full, b);
            else compute_extended_contact_inputs(full, b);
            // Rows are packed at a stride of exactly width floats.
            const float* row = &out[r * width];
            for (int i = 0; i < width; ++i) CHECK(row[i] == (i < kExtendedInputs ? full[i] : 0.0f));
        }
    }
}

TEST(encoding_from_many_threads) {
    std::mt19937 rng(3);
    std::vector<Board> boards(check::scaled(2000));
    for (auto& b : boards) b = wild_board(rng);
    boards[0] = kStart;
    std::vector<float> serial(boards.size() * kExtendedInputs);
    // The single-thread result is the reference each thread's output must match.
    for (size_t i = 0; i < boards.size(); ++i) compute_extended_contact_inputs(&serial[i * kExtendedInputs], boards[i]);
    constexpr int kThreads = 4;
    std::vector<std::vector<float>> outs(kThreads, std::vector<float>(serial.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < boards.size(); ++i)
                compute_extended_contact_inputs(&outs[t][i * kExtendedInputs], boards[i]);
        });
    for (auto& th : threads) th.join();
    // Any state the encoder kept between calls and shared across threads would show here as a byte
    // difference.
    for (const auto& out : outs) CHECK(std::memcmp(out.data(), serial.data(), serial.size() * sizeof(float)) == 0);
}

TEST(plan_and_pair_names) {
    CHECK(std::strcmp(game_plan_name(PRIMING), "priming") == 0);
    CHECK(std::strcmp(game_plan_name(5), "unknown") == 0 && std::strcmp(game_plan_name(-1), "unknown") == 0);
    CHECK(game_plan_pair_index(RACING, RACING) == 0 && game_plan_pair_index(ANCHORING, ANCHORING) == 15);
    // An ATTACKING player against a pure-race opponent, counted as RACING: "att_race".
    CHECK(std::strcmp(game_plan_pair_name(game_plan_pair_index(ATTACKING, RACING) + 1), "att_race") == 0);
    // Pair names sit one above pair indices: name 0 is the pure race, names 1..16 the plan pairs,
    // 17 and -1 unknown.
    CHECK(std::strcmp(game_plan_pair_name(0), "purerace") == 0 &&
          std::strcmp(game_plan_pair_name(16), "anch_anch") == 0);
    CHECK(std::strcmp(game_plan_pair_name(17), "unknown") == 0 && std::strcmp(game_plan_pair_name(-1), "unknown") == 0);
    CHECK(classify_game_plan(kStart) == ANCHORING);
}

CHECK_MAIN()
