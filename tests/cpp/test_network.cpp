// The network: logistics, initial weights, the four evaluation passes against a
// plain scalar model, the training step, the weights file and concurrent first
// use.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "nn/extend.h"
#include "nn/network.h"
#include "nn/sigmoid.h"

using namespace ravek;

namespace {

// Copies the float's bytes into an integer so callers compare exact bit patterns. Unlike ==, this
// tells 0 from -0 and treats two NaNs with the same pattern as equal.
uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// True only when all five outputs match bit for bit. It is used wherever two evaluation paths must
// agree exactly rather than within a tolerance.
bool same_bits(const Probs& a, const Probs& b) {
    for (int k = 0; k < 5; ++k)
        if (bits(a[k]) != bits(b[k])) return false;
    return true;
}

// Gives the largest absolute difference over the five outputs, for paths that may round
// differently from a full pass.
float max_diff(const Probs& a, const Probs& b) {
    float m = 0;
    for (int k = 0; k < 5; ++k) m = std::max(m, std::fabs(a[k] - b[k]));
    return m;
}

// The Cephes expf-based logistic, one value at a time, written from the
// published algorithm and constants. 2^n is formed as a float, so n = 128
// gives infinity and n = -127 gives zero.
float reference_exact_logistic(float x) {
    // Negated first because the result is 1 / (1 + exp(-x)), with exp(-x) formed below as y * 2^n.
    float v = -x;
    // A NaN fails this comparison and becomes the upper bound, then passes the next one. So a NaN
    // input is evaluated as the clamped value, and the bit comparison against the vector version
    // covers that case.
    v = v < 88.3762626647949f ? v : 88.3762626647949f;
    v = v > -88.3762626647949f ? v : -88.3762626647949f;
    float fx = v * 1.44269504088896341f;
    // Adding 0.5 before flooring rounds the scaled value to the nearest integer n, the power of
    // two applied at the end.
    fx = fx + 0.5f;
    const float n = std::floor(fx);
    // n times two separate constants is removed in two steps, in this order. Each step rounds on
    // its own, and results are compared bit for bit, so merging or reordering the steps would
    // change the last bits.
    float r = v - n * 0.693359375f;
    r = r - n * -2.12194440e-4f;
    const float z = r * r;
    // The polynomial is evaluated in Horner form with a separate multiply and add per step, then
    // combined as y * z + r + 1, again with one rounding per operation.
    float y = 1.9875691500E-4f;
    y = y * r + 1.3981999507E-3f;
    y = y * r + 8.3334519073E-3f;
    y = y * r + 4.1665795894E-2f;
    y = y * r + 1.6666665459E-1f;
    y = y * r + 5.0000001201E-1f;
    y = y * z;
    y = y + r;
    y = y + 1.0f;
    // Worked: n >= 128 makes y * pow2n infinite and the result 1 / inf = 0, while n <= -127 makes
    // it 0 and the result exactly 1.
    const float pow2n = n >= 128.0f ? INFINITY : n <= -127.0f ? 0.0f : std::ldexp(1.0f, static_cast<int>(n));
    return 1.0f / (1.0f + y * pow2n);
}

// The network's outputs computed plainly from its raw weights: each hidden sum
// is the bias plus value * weight for every non-zero input in index order, one
// fused multiply-add each; units of complete blocks of eight take the exact
// logistic, the others and the outputs the table one; an output is its bias
// plus the dot product in the network's fixed summation order.
Probs reference_forward(const NeuralNetwork& net, const float* x) {
    // Hidden row h holds ni input weights, then its bias at index ni, so with ni = 196 row 5
    // starts at 5 * 197 = 985. Output row k holds nh weights, then its bias.
    const int nh = net.n_hidden(), ni = net.n_inputs();
    const std::vector<float>& hw = net.hidden_weights();
    const std::vector<float>& ow = net.output_weights();
    std::vector<float> a(nh);
    for (int h = 0; h < nh; ++h) {
        const float* row = hw.data() + static_cast<size_t>(h) * (ni + 1);
        float s = row[ni];
        // Zero and NaN inputs are skipped, so a NaN counts as zero. The rest are folded in by
        // index with one rounding each, because another order or unfused multiply-adds would
        // change the bits being compared.
        for (int i = 0; i < ni; ++i)
            if (x[i] != 0.0f && !std::isnan(x[i])) s = std::fma(x[i], row[i], s);
        // Only complete blocks of eight take the exact logistic. With nh = 100, units 0 to 95 do
        // and 96 to 99 use the table; with nh = 7, none do.
        a[h] = h < nh / 8 * 8 ? reference_exact_logistic(s) : fast_sigmoid(s);
    }
    Probs out;
    for (int k = 0; k < 5; ++k) {
        const float* w = ow.data() + static_cast<size_t>(k) * (nh + 1);
        const int full = nh / 8 * 8;
        // Unit h adds into lane h % 8 with a separate multiply and add. The lanes are joined in
        // this fixed tree and the leftover units are added one by one, since float addition is not
        // associative and forward must match this order exactly.
        float lane[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int h = 0; h < full; ++h) lane[h % 8] = lane[h % 8] + a[h] * w[h];
        float s = ((lane[0] + lane[4]) + (lane[2] + lane[6])) + ((lane[1] + lane[5]) + (lane[3] + lane[7]));
        for (int h = full; h < nh; ++h) s = s + a[h] * w[h];
        // The bias is added after the whole dot product rather than used as its starting value,
        // which also affects rounding.
        out[k] = fast_sigmoid(w[nh] + s);
    }
    return out;
}

// Sparse vectors like board encodings: mostly zeros, a few 1s and fractions.
std::vector<float> sparse_inputs(std::mt19937& rng, int n, double density) {
    // Each entry is non-zero with probability density; of those, about 70% are 1 and the rest
    // fractions in [0, 3). The number of draws depends on the outcomes, so a seed reproduces the
    // same vectors only when calls come in the same order.
    std::vector<float> x(n, 0.0f);
    std::uniform_real_distribution<double> u(0, 1);
    for (float& v : x) {
        if (u(rng) < density) v = u(rng) < 0.7 ? 1.0f : static_cast<float>(u(rng) * 3);
    }
    return x;
}

// A fresh directory under the system's temporary directory, removed with its
// files at scope exit.
struct TempDir {
    std::string path;
    // mkdtemp replaces the trailing XXXXXX in the buffer in place and creates the directory, so
    // the template must be a writable buffer, as data() of a non-const string is.
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ravek-nn-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    // Removes the directory together with every file written into it during the check.
    ~TempDir() { std::filesystem::remove_all(path); }
    // Joins a name to the directory without creating or checking the file.
    std::string file(const char* name) const { return path + "/" + name; }
};

// Reads the whole file into memory. A missing file yields an empty vector, which the extension
// check uses to show no destination was written.
std::vector<char> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

// Creates or truncates the file, so an empty vector leaves an empty file, one of the refused
// inputs below.
void write_bytes(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Counts the directory's direct entries. This shows that a save, failed or not, leaves no extra
// file beside the target.
int count_entries(const std::string& dir) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) n += entry.exists();
    return n;
}

}  // namespace

// Table entry i holds the logistic of i / 256 - 8. Entry 0 is x = -8, entry 2048 is x = 0 and
// gives exactly 0.5, and entry 4096 is x = 8.
TEST(sigmoid_table_and_fast_sigmoid) {
    CHECK(std::fabs(sigmoid_table[0] - 0.00033535f) < 1e-8f);
    CHECK(sigmoid_table[2048] == 0.5f);
    CHECK(std::fabs(sigmoid_table[4096] - 0.99966465f) < 1e-7f);
    for (int i = 0; i < kSigmoidTableSize; ++i)
        CHECK(std::fabs(sigmoid_table[i] - 1.0 / (1.0 + std::exp(8.0 - i / 256.0))) < 1e-7);

    // At and beyond +-8, and for NaN, fast_sigmoid returns exactly 1 or 0 rather than the table's
    // end values.
    CHECK(fast_sigmoid(0.0f) == 0.5f);
    CHECK(fast_sigmoid(8.0f) == 1.0f);
    CHECK(fast_sigmoid(100.0f) == 1.0f);
    CHECK(fast_sigmoid(-8.0f) == 0.0f);
    CHECK(fast_sigmoid(-1e30f) == 0.0f);
    CHECK(fast_sigmoid(NAN) == 0.0f);
    CHECK(std::fabs(fast_sigmoid(7.999f) - 0.99966f) < 1e-5f);
    CHECK(std::fabs(fast_sigmoid(-7.999f) - 0.00034f) < 1e-5f);
    // At each interior table point the result must be the stored entry itself, with no
    // interpolation error.
    for (int i = 1; i <= 4095; ++i) CHECK(fast_sigmoid(i / 256.0f - 8.0f) == sigmoid_table[i]);
    // The largest float below 8 rounds its table position up to 4096; it
    // must read the table's end, not past it.
    const float below8 = std::nextafter(8.0f, 0.0f);
    CHECK(std::fabs(fast_sigmoid(below8) - sigmoid_table[4096]) < 1e-7f);
    CHECK(fast_sigmoid(-below8) >= sigmoid_table[0]);
    // Monotone between neighbouring table points.
    for (float x = -7.99f; x < 7.99f; x += 0.013f) CHECK(fast_sigmoid(x) <= fast_sigmoid(x + 0.013f));
}

TEST(exact_logistic_matches_cephes_reference) {
    // Hand-picked edge values come first: signed zeros, NaNs, infinities, and the clamp bounds and
    // just past them. Random values alternating between the narrow and wide ranges follow.
    std::vector<float> xs = {0.0f, -0.0f, 1.0f, -1.0f, 8.0f, -8.0f, 20.0f, -20.0f, 87.0f, -87.0f, 88.3f,
                             -88.3f, 88.38f, -88.38f, 89.0f, -89.0f, 1e30f, -1e30f, 1e-30f, -1e-30f, 0.5f,
                             NAN, -NAN, INFINITY, -INFINITY, 88.3762626647949f, -88.3762626647949f, 0.25f};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> wide(-100.0f, 100.0f), narrow(-10.0f, 10.0f);
    for (int i = 0; i < 20000; ++i) xs.push_back(i % 2 ? wide(rng) : narrow(rng));
    // Values are taken eight at a time. With 28 fixed and 20000 random values, 20028 in all, the
    // last 4 do not fill a group and are not checked.
    for (size_t i = 0; i + 8 <= xs.size(); i += 8) {
        // Aligned to 32 bytes for the eight-float store.
        alignas(32) float out[8];
        simd::Portable::store(out, exact_logistic<simd::Portable>(simd::Portable::load(xs.data() + i)));
        for (int j = 0; j < 8; ++j) {
            const float want = reference_exact_logistic(xs[i + j]);
            CHECK(bits(out[j]) == bits(want));
            // Besides the bit match, each non-NaN result must lie within 2e-7 of the logistic
            // computed in double.
            if (!std::isnan(xs[i + j]))
                CHECK(std::fabs(out[j] - 1.0 / (1.0 + std::exp(-static_cast<double>(xs[i + j])))) < 2e-7);
        }
    }
}

// The first four hidden weights for seed 42 at scale 0.1 are fixed values, so any change in the
// random sequence or its scaling shows here.
TEST(initial_weights) {
    NeuralNetwork a(120, 196, 0.1f, 42);
    const std::vector<float>& w = a.hidden_weights();
    CHECK(std::fabs(w[0] - -0.0516964f) < 1e-7f);
    CHECK(std::fabs(w[1] - 0.1221921f) < 1e-7f);
    CHECK(std::fabs(w[2] - 0.0721333f) < 1e-7f);
    CHECK(std::fabs(w[3] - 0.0869636f) < 1e-7f);
    // The sequence does not depend on the sizes; eps only scales it.
    NeuralNetwork b(3, 1, 0.1f, 42), c(80, 244, 1.0f, 42);
    for (int i = 0; i < 4; ++i) CHECK(b.hidden_weights()[i] == w[i]);
    // With scale 1.0 the same draw, multiplied by 0.1, must give the scale-0.1 weight exactly.
    CHECK(c.hidden_weights()[0] * 0.1f == w[0]);
    NeuralNetwork d(120, 196, 0.1f, 42), e(120, 196, 0.1f, 43);
    CHECK(d.hidden_weights() == w && d.output_weights() == a.output_weights());
    CHECK(e.hidden_weights() != w);
    // Deviates of a standard normal: mean near 0, variance near 1.
    NeuralNetwork big(200, 244, 1.0f, 1);
    double sum = 0, sq = 0;
    for (float v : big.hidden_weights()) sum += v, sq += double(v) * v;
    const double n = static_cast<double>(big.hidden_weights().size());
    CHECK(std::fabs(sum / n) < 0.01);
    CHECK(std::fabs(sq / n - 1.0) < 0.02);
    // A new network reports cache_ready() false until it is first evaluated or loaded, as later
    // checks show.
    CHECK(!a.cache_ready());
}

TEST(sizes_are_checked) {
    // Zero and negative sizes are refused, and so are shapes whose weight counts overflow int. For
    // row length nh * (ni + 1), 46341 * 46341 = 2147488281 is above 2147483647, and ni =
    // 2147483647 overflows ni + 1 itself.
    const int bad[][2] = {{0, 196}, {120, 0}, {-1, 196}, {120, -5}, {65536, 65536}, {1, 2147483647},
                          {2147483647, 1}, {46341, 46340}};
    for (const auto& s : bad) CHECK_THROWS(NeuralNetwork(s[0], s[1], 0.1f, 42), std::invalid_argument);
    NeuralNetwork one(1, 1, 0.1f, 42);
    // The smallest shape has one hidden row of weight plus bias and five output rows of weight
    // plus bias.
    CHECK(one.hidden_weights().size() == 2 && one.output_weights().size() == 10);
}

TEST(forward_matches_plain_model) {
    std::mt19937 rng(11);
    // Shapes cover hidden counts that are whole blocks of eight (120, 600, 8), blocks plus a
    // remainder (100, 13) and fewer than eight (7), and input counts down to 1.
    const int shapes[][2] = {{120, 196}, {120, 244}, {80, 244}, {100, 196}, {7, 30}, {13, 5}, {600, 50}, {8, 1}};
    for (const auto& s : shapes) {
        NeuralNetwork net(s[0], s[1], 0.3f, 5);
        for (int t = 0; t < 20; ++t) {
            // The first input of each shape is all zeros, leaving only the biases.
            std::vector<float> x = sparse_inputs(rng, s[1], t == 0 ? 0.0 : 0.15);
            CHECK(same_bits(net.forward(x.data()), reference_forward(net, x.data())));
        }
    }
}

TEST(zero_inputs_give_bias_only_outputs) {
    NeuralNetwork net(16, 10, 0.5f, 3);
    std::vector<float> zeros(10, 0.0f);
    const Probs p = net.forward(zeros.data());
    // Each hidden unit is the logistic of its bias alone.
    const std::vector<float>& ow = net.output_weights();
    for (int k = 0; k < 5; ++k) {
        // With nh = 16 each output row has 17 entries and its bias at 16; with ni = 10 each hidden
        // row has 11 and its bias at 10. The tolerance allows for the table logistic against exp
        // in double.
        double z = ow[k * 17 + 16];
        for (int h = 0; h < 16; ++h) z += ow[k * 17 + h] / (1.0 + std::exp(-net.hidden_weights()[h * 11 + 10]));
        CHECK(std::fabs(p[k] - 1.0 / (1.0 + std::exp(-z))) < 1e-5);
    }
}

TEST(batch_save_and_incremental_agree) {
    std::mt19937 rng(21);
    for (int nh : {120, 100, 7}) {
        const int ni = 244;
        NeuralNetwork net(nh, ni, 0.2f, 9);
        const int rows = 9;
        std::vector<float> batch;
        for (int r = 0; r < rows; ++r) {
            std::vector<float> x = sparse_inputs(rng, ni, 0.2);
            batch.insert(batch.end(), x.begin(), x.end());
        }
        std::vector<Probs> out(rows + 1);
        // A sentinel one past the batch shows that forward_batch writes exactly rows results, and
        // nothing for a batch of zero rows.
        out[rows] = {9, 9, 9, 9, 9};
        net.forward_batch(batch.data(), out.data(), rows);
        for (int r = 0; r < rows; ++r) CHECK(same_bits(out[r], net.forward(batch.data() + r * ni)));
        CHECK(out[rows][0] == 9.0f);
        net.forward_batch(batch.data(), out.data() + rows, 0);
        CHECK(out[rows][0] == 9.0f);

        std::vector<float> sums(nh), saved(ni);
        // forward_save must return the plain forward result and record the input in saved. Copies
        // of this state are kept to show at the end that forward_incremental never modifies it.
        const Probs base = net.forward_save(batch.data(), sums.data(), saved.data());
        CHECK(same_bits(base, net.forward(batch.data())));
        CHECK(std::equal(saved.begin(), saved.end(), batch.begin()));
        const std::vector<float> sums_copy = sums, saved_copy = saved;
        CHECK(same_bits(net.forward_incremental(batch.data(), sums.data(), saved.data()), base));

        // A few changed inputs, then every row of the batch (hundreds of
        // changes between unrelated rows), then all inputs changed.
        std::vector<float> x(batch.begin(), batch.begin() + ni);
        // Six random positions are set to 0, 1 or 2; a position may be hit twice.
        for (int c = 0; c < 6; ++c) x[rng() % ni] = static_cast<float>(rng() % 3);
        // Incremental results need only agree with a full pass within 2e-6, not bit for bit.
        CHECK(max_diff(net.forward_incremental(x.data(), sums.data(), saved.data()), net.forward(x.data())) < 2e-6f);
        for (int r = 1; r < rows; ++r) {
            const float* row = batch.data() + r * ni;
            // Each row is measured against the state saved from row 0, so rows differing in many
            // inputs are covered.
            CHECK(max_diff(net.forward_incremental(row, sums.data(), saved.data()), out[r]) < 2e-6f);
        }
        std::vector<float> dense(ni);
        // Dense values from 0.01 to about 1.01 change every input at once, so the bound widens to
        // 1e-5.
        for (float& v : dense) v = static_cast<float>(rng() % 1000) / 997.0f + 0.01f;
        CHECK(max_diff(net.forward_incremental(dense.data(), sums.data(), saved.data()), net.forward(dense.data())) <
              1e-5f);
        // The sums and saved input are unchanged after all these calls, so every incremental
        // evaluation above starts from the state saved for row 0.
        CHECK(sums == sums_copy && saved == saved_copy);
    }
}

TEST(nan_inputs_count_as_zero) {
    // Five positions are zero in x and NaN in with_nan. Every evaluation path must give the
    // zero-input result bit for bit, including incremental evaluation from state saved with either
    // input.
    NeuralNetwork net(120, 196, 0.2f, 4);
    std::mt19937 rng(5);
    std::vector<float> x = sparse_inputs(rng, 196, 0.15), with_nan = x;
    for (int i : {0, 3, 17, 100, 195}) {
        x[i] = 0.0f;
        with_nan[i] = NAN;
    }
    const Probs want = net.forward(x.data());
    CHECK(same_bits(net.forward(with_nan.data()), want));
    std::vector<float> sums(120), saved(196);
    CHECK(same_bits(net.forward_save(with_nan.data(), sums.data(), saved.data()), want));
    CHECK(same_bits(net.forward_incremental(with_nan.data(), sums.data(), saved.data()), want));
    CHECK(same_bits(net.forward_incremental(x.data(), sums.data(), saved.data()), want));
    // Saved from clean inputs, evaluated on the NaN ones.
    net.forward_save(x.data(), sums.data(), saved.data());
    CHECK(same_bits(net.forward_incremental(with_nan.data(), sums.data(), saved.data()), want));
}

TEST(training_pass) {
    NeuralNetwork net(24, 40, 0.3f, 8);
    std::mt19937 rng(2);
    std::vector<float> x = sparse_inputs(rng, 40, 0.3);
    const Probs p = net.forward_train(x.data());
    // The entry after the 24 hidden activations is a constant 1, which pairs with each output
    // bias.
    CHECK(net.train_hidden()[24] == 1.0f);
    CHECK(net.train_inputs() == x);
    for (int k = 0; k < 5; ++k) {
        CHECK(p[k] == net.train_outputs()[k]);
        // The output derivative must lie in [0, 0.25], the range of o * (1 - o) for o in [0, 1].
        CHECK(net.train_output_deriv()[k] >= 0.0f && net.train_output_deriv()[k] <= 0.25f);
    }
    // Table logistic everywhere: close to forward, not necessarily equal.
    CHECK(max_diff(p, net.forward(x.data())) < 1e-4f);

    // Target equal to the outputs, or a zero rate, changes no weight.
    const std::vector<float> hw = net.hidden_weights(), ow = net.output_weights();
    // With the target equal to the outputs every error term is zero, so no weight moves.
    net.backprop_update(p, 0.5f);
    CHECK(net.hidden_weights() == hw && net.output_weights() == ow);
    net.forward(x.data());
    CHECK(net.cache_ready());
    // A zero rate also changes nothing, and the network stays ready to evaluate afterwards.
    net.backprop_update({1, 1, 1, 0, 0}, 0.0f);
    CHECK(net.hidden_weights() == hw && net.output_weights() == ow);
    CHECK(net.cache_ready());  // kept in step by the update

    // Repeated steps towards a target lower the squared error, and forward
    // follows the new weights.
    const Probs target = {0.9f, 0.3f, 0.05f, 0.1f, 0.01f};
    auto err = [&](const Probs& q) {
        double e = 0;
        for (int k = 0; k < 5; ++k) e += (q[k] - target[k]) * (q[k] - target[k]);
        return e;
    };
    // Fifty steps at rate 0.1 must at least halve the squared error.
    const double before = err(net.forward(x.data()));
    for (int s = 0; s < 50; ++s) {
        net.forward_train(x.data());
        net.backprop_update(target, 0.1f);
    }
    const Probs after = net.forward(x.data());
    CHECK(err(after) < before * 0.5);
    // A network built at scale 0 and given the trained weights must evaluate identically, showing
    // that forward uses the updated weights.
    NeuralNetwork copy(24, 40, 0.0f, 1);
    copy.set_weights(net.hidden_weights(), net.output_weights());
    CHECK(same_bits(copy.forward(x.data()), after));
}

TEST(training_step_by_hand) {
    // One hidden unit, one input: the update written out.
    NeuralNetwork net(1, 1, 0.0f, 1);
    // Hidden weights are weight then bias. Output k has its weight at 2k and its bias at 2k + 1.
    net.set_weights({0.5f, -0.25f}, {0.3f, 0.1f, -0.2f, 0.0f, 0.4f, 0.2f, -0.6f, 0.3f, 0.7f, -0.1f});
    const float x = 2.0f;
    net.forward_train(&x);
    // Worked: the hidden sum is -0.25 + 0.5 * 2 = 0.75, so a = fast_sigmoid(0.75).
    const float a = fast_sigmoid(-0.25f + 0.5f * 2.0f);
    CHECK(net.train_hidden()[0] == a);
    const Probs target = {1, 0, 0, 1, 0};
    const float alpha = 0.5f;
    const std::vector<float> ow = net.output_weights();
    float d[5], e = 0.0f;
    for (int k = 0; k < 5; ++k) {
        const float o = fast_sigmoid(ow[2 * k + 1] + a * ow[2 * k]);
        CHECK(net.train_outputs()[k] == o);
        // Delta is (target - o) * o(1 - o), with o - o * o taken as one fused operation. e sums
        // delta times each output weight as read before the update, so the hidden step must use
        // the old output weights.
        d[k] = (target[k] - o) * std::fma(-o, o, o);
        e = k == 0 ? d[0] * ow[0] : e + d[k] * ow[2 * k];
    }
    net.backprop_update(target, alpha);
    for (int k = 0; k < 5; ++k) {
        // The expected products are grouped as (alpha * delta) * activation to match the update's
        // rounding. The bias uses the constant input 1.
        CHECK(net.output_weights()[2 * k] == ow[2 * k] + (alpha * d[k]) * a);
        CHECK(net.output_weights()[2 * k + 1] == ow[2 * k + 1] + (alpha * d[k]) * 1.0f);
    }
    // The hidden gradient is a(1 - a) times alpha * e, applied to the input 2 and to the bias.
    const float g = std::fma(-a, a, a) * (alpha * e);
    CHECK(net.hidden_weights()[0] == 0.5f + g * x);
    CHECK(net.hidden_weights()[1] == -0.25f + g);
}

TEST(saturated_hidden_unit_keeps_its_row) {
    NeuralNetwork net(2, 3, 0.0f, 1);
    // Unit 0 sums to 20 (activation exactly 1), unit 1 to 0.
    net.set_weights({10, 10, 0, 0, 0.1f, -0.1f, 0.2f, 0}, {0.3f, 0.3f, 0, 0.3f, 0.3f, 0, 0.3f, 0.3f, 0, 0.3f, 0.3f, 0,
                                                              0.3f, 0.3f, 0});
    // With inputs 1, 1, 0, unit 1's sum is 0.1 - 0.1 + 0 = 0, so its activation is 0.5 and its
    // derivative non-zero, while unit 0 saturates.
    const float x[3] = {1, 1, 0};
    net.forward_train(x);
    CHECK(net.train_hidden()[0] == 1.0f && net.train_hidden_deriv()[0] == 0.0f);
    const std::vector<float> before = net.hidden_weights();
    net.backprop_update({1, 1, 1, 1, 1}, 1.0f);
    // Unit 0's row, indices 0 to 3, keeps every weight because its derivative is 0. Unit 1's first
    // weight, whose input is 1, moves.
    for (int i = 0; i < 4; ++i) CHECK(net.hidden_weights()[i] == before[i]);
    CHECK(net.hidden_weights()[4] != before[4]);
}

TEST(non_finite_training_input_is_refused) {
    NeuralNetwork net(10, 20, 0.2f, 3);
    std::vector<float> x(20, 1.0f);
    net.forward_train(x.data());
    const std::vector<float> hw = net.hidden_weights(), ow = net.output_weights();
    // Targets holding NaN or an infinity, and a NaN or infinite rate, are refused with
    // invalid_argument and must leave every weight as it was.
    const Probs bad[] = {{NAN, 0, 0, 0, 0}, {0.5f, 0, 0, 0, NAN}, {INFINITY, 0, 0, 0, 0}, {0, -INFINITY, 0, 0, 0}};
    for (const Probs& t : bad) CHECK_THROWS(net.backprop_update(t, 0.1f), std::invalid_argument);
    const Probs win = {1, 0, 0, 0, 0};
    for (float alpha : {NAN, INFINITY}) CHECK_THROWS(net.backprop_update(win, alpha), std::invalid_argument);
    CHECK(net.hidden_weights() == hw && net.output_weights() == ow);
}

TEST(weights_file_round_trip_and_refusals) {
    TempDir dir;
    const std::string path = dir.file("w.bin");
    NeuralNetwork a(80, 244, 0.1f, 42);
    CHECK(a.save_weights(path));
    // The file is a 12-byte header followed by the floats: 80 * 245 hidden and 5 * 81 output
    // weights, 20005 in all, giving 80032 bytes.
    CHECK(read_bytes(path).size() == 12 + 4 * (80 * 245 + 5 * 81));
    NeuralNetwork b(80, 244, 0.1f, 7);
    CHECK(b.load_weights(path));
    // A successful load leaves the network ready to evaluate and equal to the saved one bit for
    // bit.
    CHECK(b.cache_ready());
    CHECK(b.hidden_weights() == a.hidden_weights() && b.output_weights() == a.output_weights());
    std::mt19937 rng(1);
    std::vector<float> x = sparse_inputs(rng, 244, 0.2);
    CHECK(same_bits(a.forward(x.data()), b.forward(x.data())));

    // Each refused file leaves the network exactly as it was.
    NeuralNetwork c(120, 244, 0.1f, 3);
    // c is evaluated first so that its ready state and outputs before the failed loads can be
    // compared with those after them.
    c.forward(x.data());
    const std::vector<float> hw = c.hidden_weights();
    const Probs p = c.forward(x.data());
    const std::vector<char> good = read_bytes(path);
    // A copy differing only at byte 8, inside the header, must be refused.
    std::vector<char> fifth = good;
    fifth[8] = 6;
    // Refused: an empty file, one shorter than the 12-byte header, and the altered header.
    const std::vector<std::vector<char>> bad = {{}, std::vector<char>(good.begin(), good.begin() + 11), fifth};
    CHECK(!c.load_weights(path));  // 80 hidden units into 120
    for (const auto& bytes : bad) {
        write_bytes(dir.file("bad.bin"), bytes);
        CHECK(!b.load_weights(dir.file("bad.bin")));
    }
    // A file one byte short of the full weights is refused too.
    write_bytes(dir.file("short.bin"), std::vector<char>(good.begin(), good.end() - 1));
    CHECK(!b.load_weights(dir.file("short.bin")));
    CHECK(!c.load_weights(dir.file("missing.bin")));
    // A directory and a name with an embedded NUL are refused rather than opened.
    CHECK(!c.load_weights(dir.path));
    CHECK(!c.load_weights(path + std::string(1, '\0') + ".x"));
    CHECK(c.hidden_weights() == hw && same_bits(c.forward(x.data()), p) && c.cache_ready());
    CHECK(b.hidden_weights() == a.hidden_weights());

    // Extra bytes after the weights do not stop a load.
    std::vector<char> longer = good;
    longer.insert(longer.end(), {1, 2, 3, 4, 5});
    write_bytes(dir.file("long.bin"), longer);
    NeuralNetwork d(80, 244, 0.1f, 9);
    CHECK(d.load_weights(dir.file("long.bin")));
    CHECK(d.hidden_weights() == a.hidden_weights());
}

// Each failing save must keep w.bin's bytes and leave nothing else in the directory. The cases are
// a missing parent directory, an empty name, an existing directory with or without a trailing
// slash, and an embedded NUL.
TEST(failed_save_keeps_the_old_file) {
    TempDir dir;
    const std::string path = dir.file("w.bin");
    NeuralNetwork a(8, 5, 0.1f, 1), b(8, 5, 0.1f, 2);
    CHECK(a.save_weights(path));
    const std::vector<char> old = read_bytes(path);
    CHECK(!b.save_weights(dir.file("no/such/dir/w.bin")));
    CHECK(!b.save_weights(""));
    CHECK(!b.save_weights(dir.path));      // a directory cannot be replaced by a file
    CHECK(!b.save_weights(dir.path + "/"));
    // A NUL would cut the name short and overwrite w.bin.
    CHECK(!b.save_weights(path + std::string(1, '\0') + ".new"));
    CHECK(read_bytes(path) == old);
    CHECK(count_entries(dir.path) == 1);  // no temporary file left behind
    // A successful save then replaces the contents and still leaves only one entry.
    CHECK(b.save_weights(path));
    CHECK(read_bytes(path) != old);
    CHECK(count_entries(dir.path) == 1);
}

TEST(extended_from_tesauro) {
    TempDir dir;
    NeuralNetwork src(10, 196, 0.1f, 5);
    CHECK(src.save_weights(dir.file("src.bin")));
    // Extends a 196-input source to 244 inputs with 10 hidden units and seed 77.
    CHECK(create_extended_from_tesauro(dir.file("src.bin"), dir.file("dst.bin"), 10, 77));
    NeuralNetwork dst(10, 244, 0.1f, 1), fresh(10, 244, 0.01f, 77);
    CHECK(dst.load_weights(dir.file("dst.bin")));
    CHECK(dst.output_weights() == src.output_weights());
    for (int h = 0; h < 10; ++h) {
        const float* s = src.hidden_weights().data() + h * 197;
        const float* d = dst.hidden_weights().data() + h * 245;
        const float* r = fresh.hidden_weights().data() + h * 245;
        // Each 245-entry row takes source entries 0 to 97, nine new ones at 98 to 106, source 98
        // to 195 at 107 to 204 (so i = 150 reads s[141]), new ones at 205 to 243, and the source
        // bias last. New entries equal a seed-77 network at scale 0.01.
        for (int i = 0; i < 245; ++i) {
            const float want = i < 98 ? s[i] : i < 107 ? r[i] : i < 205 ? s[i - 9] : i < 244 ? r[i] : s[196];
            CHECK(d[i] == want);
        }
    }
    // Asking for 120 hidden units fails with the loader's shape message, and no bytes reach the
    // destination.
    CHECK_THROWS_WHAT(create_extended_from_tesauro(dir.file("src.bin"), dir.file("other.bin"), 120, 77),
                      std::runtime_error,
                      "Failed to load source weights: " + dir.file("src.bin") +
                          " (the file holds a network of 10 hidden units and 196 inputs; expected 120 hidden units "
                          "and 196 inputs)");
    CHECK(read_bytes(dir.file("other.bin")).empty());
}

TEST(concurrent_first_use) {
    // net is never evaluated before the threads start, so they race on its first use. The expected
    // results come from a separate network with the same seed.
    NeuralNetwork net(120, 244, 0.1f, 42);
    std::mt19937 rng(3);
    const int n = 64;
    std::vector<std::vector<float>> xs;
    for (int i = 0; i < n; ++i) xs.push_back(sparse_inputs(rng, 244, 0.2));
    std::vector<Probs> want(n);
    {
        NeuralNetwork ref(120, 244, 0.1f, 42);
        for (int i = 0; i < n; ++i) want[i] = ref.forward(xs[i].data());
    }
    std::vector<int> ok(8, 1);
    std::vector<std::thread> threads;
    // Each thread starts at a different input and flags only its own slot in ok, so no two threads
    // write the same element. sums and saved are per thread.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::vector<float> sums(120), saved(244);
            for (int r = 0; r < check::scaled(200); ++r) {
                const int i = (r + t) % n;
                if (!same_bits(net.forward(xs[i].data()), want[i])) ok[t] = 0;
                if (!same_bits(net.forward_save(xs[i].data(), sums.data(), saved.data()), want[i])) ok[t] = 0;
                // Incremental evaluation moves from the state saved for one input to the next
                // input and must stay within 2e-6 of that input's expected result.
                if (max_diff(net.forward_incremental(xs[(i + 1) % n].data(), sums.data(), saved.data()),
                             want[(i + 1) % n]) > 2e-6f)
                    ok[t] = 0;
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int v : ok) CHECK(v == 1);
}

CHECK_MAIN()
