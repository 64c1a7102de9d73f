// The AVX2/FMA lanes and network kernels, and the AVX-512 kernel set, against
// the portable ones, bit for bit, on random data: every lane operation
// (special values included), the exact logistic, and the four network kernels
// over sizes that reach every block count, the scalar and masked tails and the
// input list's refills. On a CPU without them only the choice of kernels is
// checked.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "check.h"
#include "nn/network_kernels.h"
#include "nn/sigmoid.h"
#include "nn/simd.h"

using namespace ravek;

namespace {

uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Equal bits, or both NaN: a NaN's payload may follow either operand and is
// never read.
bool same(float a, float b) { return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b)); }

bool same(const float* a, const float* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}

// n floats aligned to 32 bytes.
class Aligned {
public:
    explicit Aligned(size_t n) : storage_(n + 8) {
        const auto address = reinterpret_cast<uintptr_t>(storage_.data());
        data_ = reinterpret_cast<float*>((address + 31) & ~uintptr_t{31});
    }
    float* data() { return data_; }
    float& operator[](size_t i) { return data_[i]; }

private:
    std::vector<float> storage_;
    float* data_;
};

// Ordinary values, exact zeros of both signs, tiny and huge magnitudes, and
// now and then any bit pattern at all (NaN, infinities, subnormals).
float random_float(std::mt19937& rng) {
    std::uniform_real_distribution<float> ordinary(-4.0f, 4.0f);
    switch (rng() % 10) {
        case 0: return 0.0f;
        case 1: return -0.0f;
        case 2: {
            const uint32_t b = static_cast<uint32_t>(rng());
            float f;
            std::memcpy(&f, &b, sizeof f);
            return f;
        }
        case 3: return std::ldexp(ordinary(rng), static_cast<int>(rng() % 200) - 100);
        default: return ordinary(rng);
    }
}

// Every lane operation of the set S on eight-lane inputs a, b, c (n holds
// integral exponents for pow2), results one after another into `out`.
constexpr int kOpResults = 8 * 23;

template <class S>
void all_operations(const float* a, const float* b, const float* c, const float* n, unsigned mask, float* out) {
    using Vec8 = typename S::Vec8;
    const Vec8 va = S::load(a), vb = S::load(b), vc = S::load(c);
    const Vec8 r[] = {S::add(va, vb), S::sub(va, vb), S::mul(va, vb),      S::div(va, vb),
                      S::fma(va, vb, vc), S::min(va, vb), S::max(va, vb),  S::floor(va),
                      S::nan_to_zero(va), S::pow2(S::load(n)), S::broadcast(a[3]), S::zero(),
                      S::load_aligned(a)};
    int k = 0;
    for (const Vec8& v : r) S::store(out + 8 * k++, v);
    S::store_aligned(out + 8 * k++, va);
    out[8 * k] = static_cast<float>(S::nonzero_mask(va));
    out[8 * k + 1] = static_cast<float>(S::unequal_mask(va, vb));
    out[8 * k + 2] = S::reduce_add(va);
    ++k;
    // compress_store: the selected lanes and their numbers; the rest of the
    // output is not part of its result.
    float values[8];
    int32_t indices[8];
    const int count = S::compress_store(va, mask, 100, values, indices);
    out[8 * k] = static_cast<float>(count);
    for (int j = 0; j < count; ++j) {
        out[8 * k + 1 + 2 * j] = values[j];
        out[8 * k + 2 + 2 * j] = static_cast<float>(indices[j]);
    }
    k += 3;
    // The exact logistic, alone and in groups of four.
    Vec8 single = va, group[4] = {va, vb, vc, S::mul(va, vc)};
    exact_logistic<S, 1>(&single);
    S::store(out + 8 * k++, single);
    exact_logistic<S, 4>(group);
    for (const Vec8& v : group) S::store(out + 8 * k++, v);
}

#if RAVEK_HAS_AVX2_LANES
RAVEK_AVX2_ENTRY void all_operations_avx2(const float* a, const float* b, const float* c, const float* n,
                                          unsigned mask, float* out) {
    all_operations<simd::Avx2>(a, b, c, n, mask, out);
}
#endif

}  // namespace

TEST(the_widest_kernels_are_used_where_the_cpu_has_them) {
    const NetworkKernels* avx2 = avx2_network_kernels();
    CHECK(avx2 == nullptr || &network_kernels() == avx2 || &network_kernels() == avx512_network_kernels());
    CHECK(avx2 != nullptr || &network_kernels() == &portable_network_kernels());
#if !RAVEK_HAS_AVX2_LANES
    CHECK(avx2 == nullptr);
#endif
    if (avx2 == nullptr) std::printf("note: no AVX2/FMA kernels here; only the portable ones run\n");
    // The AVX-512 set is the widest, and only where AVX2 is there too.
    const NetworkKernels* avx512 = avx512_network_kernels();
    CHECK(avx512 == nullptr || (&network_kernels() == avx512 && avx2 != nullptr));
#if !RAVEK_HAS_AVX2_LANES
    CHECK(avx512 == nullptr);
#endif
    if (avx512 == nullptr) std::printf("note: no AVX-512 kernels here\n");
}

TEST(lane_operations_agree_bit_for_bit) {
#if RAVEK_HAS_AVX2_LANES
    if (!simd::avx2_supported()) return;
    std::mt19937 rng(11);
    const int rounds = check::scaled(20000);
    for (int round = 0; round < rounds; ++round) {
        alignas(32) float a[8], b[8], c[8], n[8];
        for (int j = 0; j < 8; ++j) {
            a[j] = random_float(rng);
            // Equal lanes now and then, for unequal_mask and min/max ties.
            b[j] = rng() % 8 == 0 ? a[j] : random_float(rng);
            c[j] = random_float(rng);
            n[j] = static_cast<float>(static_cast<int>(rng() % 256) - 127);
        }
        const unsigned mask = static_cast<unsigned>(rng()) & 0xffu;
        alignas(32) float portable[kOpResults + 8] = {}, avx2[kOpResults + 8] = {};
        all_operations<simd::Portable>(a, b, c, n, mask, portable);
        all_operations_avx2(a, b, c, n, mask, avx2);
        CHECK(same(portable, avx2, kOpResults));
    }
#endif
}

// Every kernel of `wide` against the portable one.
static void check_kernels(const NetworkKernels& wide) {
    const NetworkKernels& portable = portable_network_kernels();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> weight(-0.5f, 0.5f), sum(-12.0f, 12.0f);
    // (hidden units, inputs, share of non-zero inputs): under one block,
    // ragged tails, the usual sizes, more than eight blocks (several runs),
    // and more non-zero inputs than the list holds (several refills).
    struct Size {
        int n_hidden, n_inputs;
        double density;
    };
    for (const Size size : {Size{1, 1, 1.0}, Size{7, 9, 0.5}, Size{8, 16, 0.3}, Size{13, 37, 0.4},
                            Size{120, 196, 0.15}, Size{120, 244, 0.25}, Size{200, 30, 0.8}, Size{24, 700, 0.9},
                            Size{17, 33, 0.6}, Size{128, 244, 0.3}, Size{300, 61, 0.5}}) {
        const int nh = size.n_hidden, ni = size.n_inputs;
        const size_t nh_size = static_cast<size_t>(nh), ni_size = static_cast<size_t>(ni);
        std::vector<float> transposed(ni_size * nh_size), hidden_weights(nh_size * (ni_size + 1)),
            output_weights(5 * (nh_size + 1));
        for (float& w : transposed) w = weight(rng);
        for (float& w : hidden_weights) w = weight(rng);
        for (float& w : output_weights) w = weight(rng);
        Aligned init(nh_size);
        for (int h = 0; h < nh; ++h) init[h] = weight(rng);

        for (int trial = 0; trial < check::scaled(40); ++trial) {
            // Inputs of the encodings' kinds (0, 1, fractions), a NaN now and
            // then; saved inputs equal but for a few changes, some of them NaN.
            std::vector<float> inputs(ni_size), saved(ni_size);
            for (int i = 0; i < ni; ++i) {
                const double u = std::uniform_real_distribution<double>(0, 1)(rng);
                inputs[i] = u >= size.density ? 0.0f : rng() % 3 == 0 ? 1.0f : weight(rng) + 0.5f;
                if (rng() % 50 == 0) inputs[i] = NAN;
                saved[i] = rng() % 10 == 0 ? (rng() % 4 == 0 ? NAN : weight(rng)) : inputs[i];
            }
            const float* const kinds[] = {nullptr, saved.data()};
            for (const float* with : kinds) {
                Aligned p(nh_size), a(nh_size);
                portable.hidden_sums(p.data(), init.data(), transposed.data(), nh, ni, inputs.data(), with);
                wide.hidden_sums(a.data(), init.data(), transposed.data(), nh, ni, inputs.data(), with);
                CHECK(same(p.data(), a.data(), nh_size));
            }

            // Hidden sums across the logistic's whole range, its saturation
            // included.
            Aligned sums(nh_size);
            for (int h = 0; h < nh; ++h) sums[h] = rng() % 20 == 0 ? 100.0f * sum(rng) : sum(rng);
            const Probs po = portable.outputs(sums.data(), output_weights.data(), nh);
            const Probs ao = wide.outputs(sums.data(), output_weights.data(), nh);
            CHECK(same(po.data(), ao.data(), 5));

            // A training pass, then one step from it.
            for (float& x : inputs)
                if (std::isnan(x)) x = 0.0f;
            std::vector<float> ph(nh_size + 1), ah(nh_size + 1), pd(nh_size), ad(nh_size);
            Probs pout, aout, pderiv, aderiv;
            portable.train_forward(hidden_weights.data(), output_weights.data(), nh, ni, inputs.data(), ph.data(),
                                   pd.data(), pout, pderiv);
            wide.train_forward(hidden_weights.data(), output_weights.data(), nh, ni, inputs.data(), ah.data(),
                                ad.data(), aout, aderiv);
            CHECK(same(ph.data(), ah.data(), nh_size + 1) && same(pd.data(), ad.data(), nh_size));
            CHECK(same(pout.data(), aout.data(), 5) && same(pderiv.data(), aderiv.data(), 5));

            const Probs target = {0.7f, 0.2f, 0.01f, 0.3f, 0.0f};
            std::vector<float> phw = hidden_weights, pow = output_weights, ahw = hidden_weights, aow = output_weights;
            std::vector<float> errors(nh_size);
            portable.train_update(phw.data(), pow.data(), nh, ni, inputs.data(), ph.data(), pd.data(), pout, pderiv,
                                  target, 0.1f, errors.data());
            wide.train_update(ahw.data(), aow.data(), nh, ni, inputs.data(), ph.data(), pd.data(), pout, pderiv,
                               target, 0.1f, errors.data());
            CHECK(same(phw.data(), ahw.data(), phw.size()) && same(pow.data(), aow.data(), pow.size()));
            CHECK(phw != hidden_weights);
        }
    }
}

TEST(network_kernels_agree_bit_for_bit) {
    if (const NetworkKernels* avx2 = avx2_network_kernels()) check_kernels(*avx2);
    if (const NetworkKernels* avx512 = avx512_network_kernels()) check_kernels(*avx512);
}

CHECK_MAIN()
