// Network throughput on one thread: full passes, incremental passes over the
// candidates of one roll, and training steps, for 120x196 and 120x244 networks,
// against the machine's measured fused multiply-add peak.
//
// Inputs are stand-in encodings of seeded game positions: the point units,
// bars and borne-off inputs of both sides laid out as the real encodings lay
// them out, and for 244 inputs 22 feature slots per side whose values depend on
// the checkers in a window of points, so that a move changes the features near
// the points it touches. Their density and change pattern follow the real
// encodings'.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "corpus.h"
#include "nn/network.h"
#include "nn/network_kernels.h"
#include "nn/simd.h"

using namespace ravek;

namespace {

void point_units(float* out, int n) {
    n = n < 0 ? 0 : n > 15 ? 15 : n;
    out[0] = n >= 1 ? 1.0f : 0.0f;
    out[1] = n >= 2 ? 1.0f : 0.0f;
    out[2] = n >= 3 ? 1.0f : 0.0f;
    out[3] = n >= 4 ? static_cast<float>(n - 3) * 0.5f : 0.0f;
}

int checkers(const Board& b, int sign) {
    int n = sign > 0 ? b[25] : b[0];
    for (int p = 1; p <= 24; ++p) n += b[p] * sign > 0 ? b[p] * sign : 0;
    return n;
}

// Feature slot f of the side whose view is s: zero or a value in (0, 1],
// depending on the checkers of both sides on a window of seven points.
float feature(const Board& s, int f) {
    uint32_t h = 2166136261u ^ static_cast<uint32_t>(f);
    const int start = (f * 5) % 19;
    for (int p = start; p <= start + 6; ++p) h = (h ^ static_cast<uint32_t>(s[p] + 16)) * 16777619u;
    h ^= h >> 13;
    return h % 10 < 7 ? static_cast<float>(h % 1000 + 1) / 1000.0f : 0.0f;
}

void encode(const Board& b, int n_inputs, float* out) {
    if (n_inputs == 196) {
        for (int p = 1; p <= 24; ++p) {
            point_units(out + 4 * (p - 1), b[p]);
            point_units(out + 98 + 4 * (p - 1), -b[p]);
        }
        out[96] = static_cast<float>(b[25]) * 0.5f;
        out[97] = static_cast<float>(15 - checkers(b, 1)) * (1.0f / 15);
        out[194] = static_cast<float>(b[0]) * 0.5f;
        out[195] = static_cast<float>(15 - checkers(b, -1)) * (1.0f / 15);
        return;
    }
    const Board flipped = flip_board(b);
    for (int side = 0; side < 2; ++side) {
        float* block = out + 122 * side;
        const Board& s = side == 0 ? b : flipped;
        for (int p = 1; p <= 24; ++p) point_units(block + 4 * (p - 1), side == 0 ? b[p] : -b[p]);
        block[96] = static_cast<float>(side == 0 ? b[25] : b[0]) * 0.5f;
        const int off = 15 - checkers(s, 1);
        block[97] = off >= 5 ? 1.0f : static_cast<float>(off) * 0.2f;
        block[98] = off >= 10 ? 1.0f : off > 5 ? static_cast<float>(off - 5) * 0.2f : 0.0f;
        block[99] = off > 10 ? static_cast<float>(off - 10) * 0.2f : 0.0f;
        for (int f = 0; f < 22; ++f) block[100 + f] = feature(s, f);
    }
}

uint64_t mix_probs(uint64_t h, const Probs& p) {
    for (float v : p) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        h = (h ^ bits) * 0x100000001b3ULL;
    }
    return h;
}

// Fused multiply-adds per second of a loop that does nothing else: twelve
// independent chains of eight lanes each; 0 without the AVX2 kernels.
#if RAVEK_HAS_AVX2_LANES
RAVEK_AVX2_TARGET double avx2_fma_peak() {
    __m256 acc[12];
    for (int j = 0; j < 12; ++j) acc[j] = _mm256_set1_ps(static_cast<float>(j));
    const __m256 a = _mm256_set1_ps(0.999999f), b = _mm256_set1_ps(1e-7f);
    const long iters = 20000000;
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < iters; ++i)
        for (int j = 0; j < 12; ++j) acc[j] = _mm256_fmadd_ps(acc[j], a, b);
    const double s = bench::seconds_since(t0);
    float sink = 0;
    for (int j = 0; j < 12; ++j) sink += _mm256_cvtss_f32(acc[j]);
    if (sink == 12345.0f) std::printf(" ");
    return 12.0 * 8.0 * static_cast<double>(iters) / s;
}
#endif

double measured_fma_peak() {
#if RAVEK_HAS_AVX2_LANES
    if (avx2_network_kernels() != nullptr) return avx2_fma_peak();
#endif
    return 0.0;
}

struct Workload {
    int n_inputs;
    std::vector<float> positions;   // one encoding per corpus position
    std::vector<float> candidates;  // encodings of the candidates of one roll per position
    std::vector<int> group_start;   // first candidate of each position's roll
    double nonzero_per_position = 0;
    double changes_per_candidate = 0;
};

Workload make_workload(const BoardList& corpus, int n_inputs) {
    Workload w;
    w.n_inputs = n_inputs;
    std::vector<float> x(n_inputs);
    size_t nonzero = 0, changes = 0, changed_candidates = 0;
    BoardList moves;
    for (size_t c = 0; c < corpus.size(); ++c) {
        encode(corpus[c], n_inputs, x.data());
        for (float v : x) nonzero += v != 0.0f;
        w.positions.insert(w.positions.end(), x.begin(), x.end());
        const int d1 = 1 + static_cast<int>(c % 6), d2 = 1 + static_cast<int>(c / 6 % 6);
        possible_moves(corpus[c], d1, d2, moves);
        w.group_start.push_back(static_cast<int>(w.candidates.size() / n_inputs));
        const size_t first = w.candidates.size();
        for (size_t m = 0; m < moves.size(); ++m) {
            encode(moves[m], n_inputs, x.data());
            if (m > 0) {
                for (int i = 0; i < n_inputs; ++i) changes += x[i] != w.candidates[first + i];
                ++changed_candidates;
            }
            w.candidates.insert(w.candidates.end(), x.begin(), x.end());
        }
    }
    w.group_start.push_back(static_cast<int>(w.candidates.size() / n_inputs));
    w.nonzero_per_position = static_cast<double>(nonzero) / static_cast<double>(corpus.size());
    w.changes_per_candidate = static_cast<double>(changes) / static_cast<double>(changed_candidates);
    return w;
}

}  // namespace

int main() {
    const BoardList corpus = bench::game_corpus(4000);
    const int n_hidden = 120;
    const Workload loads[2] = {make_workload(corpus, 196), make_workload(corpus, 244)};

    // Checksum of the answers: full and incremental passes of seed-42 networks.
    uint64_t checksum = 0xcbf29ce484222325ULL;
    for (const Workload& w : loads) {
        const NeuralNetwork net(n_hidden, w.n_inputs, 0.1f, 42);
        std::vector<float> sums(n_hidden), saved(w.n_inputs);
        for (size_t c = 0; c < 500; ++c) {
            checksum = mix_probs(checksum, net.forward(&w.positions[c * w.n_inputs]));
            for (int m = w.group_start[c]; m < w.group_start[c + 1]; ++m) {
                const float* x = &w.candidates[static_cast<size_t>(m) * w.n_inputs];
                checksum = mix_probs(checksum, m == w.group_start[c]
                                                   ? net.forward_save(x, sums.data(), saved.data())
                                                   : net.forward_incremental(x, sums.data(), saved.data()));
            }
        }
    }
    std::printf("checksum %016llx\n", static_cast<unsigned long long>(checksum));
    std::printf("kernels: %s\n", &network_kernels() == &portable_network_kernels() ? "portable"
                                  : &network_kernels() == avx512_network_kernels()  ? "avx512 hidden sums, avx2"
                                                                                    : "avx2");

    const double peak = measured_fma_peak();
    if (peak > 0) std::printf("measured FMA peak: %.2f G single-precision FMA/s (8 lanes)\n", peak / 1e9);

    for (const Workload& w : loads) {
        NeuralNetwork net(n_hidden, w.n_inputs, 0.1f, 42);
        net.ensure_transposed();
        const size_t positions = corpus.size();
        const size_t candidates = w.candidates.size() / w.n_inputs;
        float sink = 0;

        // Positions are taken in chunks that stay in the core's cache, each
        // chunk several times over: in play the encoding has just been written.
        const size_t chunk = 16;
        const int reps = 8;

        // Full passes over the positions.
        auto t0 = std::chrono::steady_clock::now();
        for (size_t c0 = 0; c0 < positions; c0 += chunk)
            for (int r = 0; r < reps; ++r)
                for (size_t c = c0; c < std::min(positions, c0 + chunk); ++c)
                    sink += net.forward(&w.positions[c * w.n_inputs])[0];
        const double full_rate = reps * static_cast<double>(positions) / bench::seconds_since(t0);

        // Incremental passes: every candidate of a roll but the first, relative
        // to the first (which takes a saving pass).
        std::vector<float> sums(n_hidden), saved(w.n_inputs);
        size_t incremental = 0;
        double incremental_seconds = 0;
        for (size_t c0 = 0; c0 < positions; c0 += chunk) {
            for (int r = 0; r < reps; ++r) {
                for (size_t c = c0; c < std::min(positions, c0 + chunk); ++c) {
                    const int first = w.group_start[c], end = w.group_start[c + 1];
                    sink += net.forward_save(&w.candidates[static_cast<size_t>(first) * w.n_inputs], sums.data(),
                                             saved.data())[0];
                    const auto t1 = std::chrono::steady_clock::now();
                    for (int m = first + 1; m < end; ++m)
                        sink += net.forward_incremental(&w.candidates[static_cast<size_t>(m) * w.n_inputs],
                                                        sums.data(), saved.data())[0];
                    incremental_seconds += bench::seconds_since(t1);
                    incremental += static_cast<size_t>(end - first - 1);
                }
            }
        }
        const double inc_rate = static_cast<double>(incremental) / incremental_seconds;

        // The fixed cost of every pass: no input changed, so only the hidden
        // logistic and the output layer run.
        const int same_reps = 200000;
        t0 = std::chrono::steady_clock::now();
        for (int r = 0; r < same_reps; ++r) sink += net.forward_incremental(saved.data(), sums.data(), saved.data())[0];
        const double floor_rate = same_reps / bench::seconds_since(t0);

        // The same candidates by full passes, for comparison.
        t0 = std::chrono::steady_clock::now();
        for (size_t c0 = 0; c0 < positions; c0 += chunk) {
            const size_t m0 = static_cast<size_t>(w.group_start[c0]);
            const size_t m1 = static_cast<size_t>(w.group_start[std::min(positions, c0 + chunk)]);
            for (int r = 0; r < reps; ++r)
                for (size_t m = m0; m < m1; ++m) sink += net.forward(&w.candidates[m * w.n_inputs])[0];
        }
        const double cand_full_rate = reps * static_cast<double>(candidates) / bench::seconds_since(t0);

        // Training steps (forward_train + backprop_update).
        const size_t steps = 20000;
        t0 = std::chrono::steady_clock::now();
        for (size_t s = 0; s < steps; ++s) {
            const Probs p = net.forward_train(&w.positions[(s % positions) * w.n_inputs]);
            net.backprop_update({p[0] * 0.5f + 0.25f, p[1], p[2], p[3], p[4]}, 0.01f);
        }
        const double train_rate = static_cast<double>(steps) / bench::seconds_since(t0);

        const double fma_full = w.nonzero_per_position * n_hidden;
        std::printf("%dx%d  inputs: %.1f non-zero per position, %.1f changed per candidate\n", n_hidden,
                    w.n_inputs, w.nonzero_per_position, w.changes_per_candidate);
        std::printf("  full passes         %10.0f /s  (hidden-layer FMAs %.2f G/s = %.0f%% of peak)\n", full_rate,
                    full_rate * fma_full / 1e9, peak > 0 ? 100.0 * full_rate * fma_full / peak : 0.0);
        std::printf("  full, candidates    %10.0f /s\n", cand_full_rate);
        std::printf("  incremental passes  %10.0f /s\n", inc_rate);
        std::printf("  no input changed    %10.0f /s  (logistic and output layer only)\n", floor_rate);
        std::printf("  training steps      %10.0f /s\n", train_rate);
        if (sink == 12345.0f) std::printf(" ");
    }
    return 0;
}
