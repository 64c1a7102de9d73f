#include "core/encoding.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/board.h"
#include "core/features.h"
#include "core/stop.h"

namespace ravek {
namespace {

// Scales are single-precision constants applied to (float)(integer).
constexpr float kHalf = 0.5f;
constexpr float kFifth = 0.2f;
constexpr float kOneOver6 = 1.0f / 6.0f;
constexpr float kOneOver15 = 1.0f / 15.0f;
constexpr float kOneOver24 = 1.0f / 24.0f;
constexpr float kOneOver36 = 1.0f / 36.0f;
constexpr float kOneOver167 = 1.0f / 167.0f;
constexpr float kOneOver294 = 1.0f / 294.0f;
constexpr float kOneOver432 = 1.0f / 432.0f;
constexpr float kOneOver1296 = 1.0f / 1296.0f;
constexpr float kOneOver3600 = 1.0f / 3600.0f;
constexpr float kHundredth = 0.01f;
constexpr float kMoment2Scale = 0.0025f;

// Four units of one point's count, negative counts as 0 and counts above 15
// as 15: at least 1, 2, 3 checkers, then half of each checker beyond 3.
constexpr std::array<std::array<float, 4>, kCheckersPerSide + 1> kPointUnits = [] {
    std::array<std::array<float, 4>, kCheckersPerSide + 1> t{};
    for (int n = 0; n <= kCheckersPerSide; ++n) {
        t[n][0] = n >= 1 ? 1.0f : 0.0f;
        t[n][1] = n >= 2 ? 1.0f : 0.0f;
        t[n][2] = n >= 3 ? 1.0f : 0.0f;
        t[n][3] = n >= 4 ? static_cast<float>(n - 3) * kHalf : 0.0f;
    }
    return t;
}();

// Both sides' point units at 0 and `opponent_base`, in the player's numbering.
void all_point_units(float* out, const Board& b, int opponent_base) {
    int player[24], opponent[24];
    for (int i = 0; i < 24; ++i) {
        const int32_t c = b[i + 1];
        player[i] = std::min(std::max(c, 0), kCheckersPerSide);
        // -c clamped to 0..15, with c first raised to -15 so that negating
        // it cannot overflow.
        opponent[i] = std::max(-std::max(c, -kCheckersPerSide), 0);
    }
    for (int i = 0; i < 24; ++i) {
        std::memcpy(out + 4 * i, kPointUnits[player[i]].data(), sizeof kPointUnits[0]);
        std::memcpy(out + opponent_base + 4 * i, kPointUnits[opponent[i]].data(), sizeof kPointUnits[0]);
    }
}

// 15 minus the checkers on the points and the bar; summed wide so that any
// 26 ints give a defined answer.
int64_t player_borne_off(const Board& b) {
    int64_t on_board = b[kPlayerBar];
    for (int p = 1; p <= 24; ++p) on_board += std::max(b[p], 0);
    return kCheckersPerSide - on_board;
}

int64_t opponent_borne_off(const Board& b) {
    int64_t on_board = b[kOpponentBar];
    for (int p = 1; p <= 24; ++p) on_board += std::max<int64_t>(-int64_t{b[p]}, 0);
    return kCheckersPerSide - on_board;
}

// OFF1..OFF3: the borne-off count in three ramps of five checkers. The count
// is clamped to 0..15, the range the ramps are defined for, so a board with
// more than 15 checkers of a side (or a negative bar) still encodes sanely.
void borne_off_units(float* out, int64_t borne_off) {
    const int o = static_cast<int>(std::clamp<int64_t>(borne_off, 0, kCheckersPerSide));
    out[0] = o <= 4 ? static_cast<float>(o) * kFifth : 1.0f;
    out[1] = o <= 5 ? 0.0f : o <= 9 ? static_cast<float>(o - 5) * kFifth : 1.0f;
    out[2] = o <= 10 ? 0.0f : static_cast<float>(o - 10) * kFifth;
}

float scaled(int v, float scale) { return static_cast<float>(v) * scale; }

// The 22 feature inputs of one side from its features.
void feature_inputs(float* out, const SideFeatures& f) {
    out[0] = f.prob_no_enter;
    // No forward anchor is marked by 2.0, outside the 0..1 range of the rest.
    out[1] = f.forward_anchor > 0 ? scaled(f.forward_anchor, kOneOver6) : 2.0f;
    out[2] = scaled(f.hitting_shots, kOneOver36);
    out[3] = scaled(f.double_hitting_shots, kOneOver36);
    out[4] = scaled(f.back_escapes, kOneOver36);
    out[5] = scaled(f.max_point, kOneOver24);
    out[6] = scaled(f.max_anchor_point, kOneOver24);
    out[7] = scaled(f.break_contact, kOneOver167);
    out[8] = scaled(f.free_pip, kHundredth);
    out[9] = scaled(f.piploss, kOneOver432);
    const float k = static_cast<float>(f.acontainment_loss);
    out[10] = k * kOneOver36;
    out[11] = k * k * kOneOver1296;
    const float j = static_cast<float>(f.containment_loss);
    out[12] = j * kOneOver36;
    out[13] = j * j * kOneOver1296;
    out[14] = scaled(f.mobility, kOneOver3600);
    out[15] = scaled(f.moment2, kMoment2Scale);
    out[16] = scaled(f.enter_loss, kOneOver294);
    out[17] = scaled(f.timing, kHundredth);
    out[18] = f.backbone;
    out[19] = f.backg;
    out[20] = f.backg1;
    out[21] = scaled(f.back_rescue_escapes, kOneOver36);
}

constexpr int kTesauroOpponentBase = 98;
constexpr int kBlock = 122;
constexpr int kBarOffset = 96;
constexpr int kOffOffset = 97;
constexpr int kFeatureOffset = 100;

}  // namespace

float* compute_tesauro_inputs(float* out, const Board& b) {
    all_point_units(out, b, kTesauroOpponentBase);
    out[kBarOffset] = static_cast<float>(b[kPlayerBar]) * kHalf;
    // Unclamped: a side with more than 15 checkers gets a negative fraction.
    out[kOffOffset] = static_cast<float>(player_borne_off(b)) * kOneOver15;
    out[kTesauroOpponentBase + kBarOffset] = static_cast<float>(b[kOpponentBar]) * kHalf;
    out[kTesauroOpponentBase + kOffOffset] = static_cast<float>(opponent_borne_off(b)) * kOneOver15;
    return out;
}

float* compute_extended_contact_inputs(float* out, const Board& b) {
    all_point_units(out, b, kBlock);
    out[kBarOffset] = static_cast<float>(b[kPlayerBar]) * kHalf;
    out[kBlock + kBarOffset] = static_cast<float>(b[kOpponentBar]) * kHalf;

    borne_off_units(out + kOffOffset, player_borne_off(b));
    // The opponent's features describe it as the board's player.
    borne_off_units(out + kBlock + kOffOffset, opponent_borne_off(b));
    SideFeatures player, opponent;
    both_side_features(b, player, opponent);
    feature_inputs(out + kFeatureOffset, player);
    feature_inputs(out + kBlock + kFeatureOffset, opponent);
    return out;
}

void encode_board_rows(const int32_t* boards, int64_t rows, int n_inputs, float* out) {
    if (n_inputs <= 0) return;
    const int width = std::min(n_inputs, kExtendedInputs);
    float scratch[kExtendedInputs];
    for (int64_t i = 0; i < rows; ++i) {
        if (i % 1024 == 0) poll_stop();
        Board b;
        std::memcpy(b.data(), boards + i * kBoardSize, sizeof b);
        float* row = out + i * n_inputs;
        if (n_inputs == kTesauroInputs) {
            compute_tesauro_inputs(row, b);
        } else if (width == kExtendedInputs) {
            compute_extended_contact_inputs(row, b);
        } else {
            // A prefix of the extended inputs goes through a full-width buffer.
            std::memcpy(row, compute_extended_contact_inputs(scratch, b), width * sizeof(float));
        }
        if (n_inputs > width) std::fill(row + width, row + n_inputs, 0.0f);
    }
}

}  // namespace ravek
