// The evaluation network: one hidden layer of logistic units and five logistic
// outputs in Probs order, read from an encoding of a board (196 or 244 inputs).
// It evaluates one vector, a batch of vectors, or a vector relative to a saved
// pass; it takes one gradient step at a time; and it saves and loads its
// weights file.
//
// Threads: any number of evaluation passes may run at once on one network
// (they build the evaluation cache once, under a lock). Training, loading and
// set_weights change the network without a lock: nothing else may run on the
// network meanwhile. save_weights only reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/board.h"
#include "core/types.h"

namespace ravek {

// The weight scale of a new network: std::invalid_argument unless finite.
float checked_eps(float eps);

// n floats starting on a 64-byte boundary (a vector's own data need not):
// the evaluation cache's rows then cross no more cache lines than they must,
// which the hidden-sum kernels, bound by the weights they read, feel.
class AlignedFloats {
public:
    // The entries are not kept.
    void resize(size_t n) {
        storage_.assign(n + 16, 0.0f);
        const auto address = reinterpret_cast<uintptr_t>(storage_.data());
        offset_ = ((64 - address % 64) % 64) / sizeof(float);
    }
    float* data() { return storage_.data() + offset_; }
    const float* data() const { return storage_.data() + offset_; }
    float& operator[](size_t i) { return data()[i]; }

private:
    std::vector<float> storage_;
    size_t offset_ = 0;
};

class NeuralNetwork {
public:
    // Random weights of scale eps: every hidden weight in storage order, then
    // every output weight, is eps times the next standard normal deviate of a
    // single-precision polar method fed by MT19937(seed). Throws
    // std::invalid_argument for sizes below 1 or too large to index, and for
    // an eps that is not finite or so large that a weight overflows (the
    // network could not be saved in a file that loads).
    NeuralNetwork(int n_hidden, int n_inputs, float eps, uint32_t seed);

    NeuralNetwork(const NeuralNetwork&) = delete;
    NeuralNetwork& operator=(const NeuralNetwork&) = delete;

    int n_hidden() const { return n_hidden_; }
    int n_inputs() const { return n_inputs_; }

    // Row h (n_inputs weights, then the bias) at h * (n_inputs + 1).
    const std::vector<float>& hidden_weights() const { return hidden_weights_; }
    // Row k (n_hidden weights, then the bias) at k * (n_hidden + 1).
    const std::vector<float>& output_weights() const { return output_weights_; }

    // Replaces both weight arrays (sizes must match, else std::invalid_argument)
    // and rebuilds the evaluation cache.
    void set_weights(std::vector<float> hidden, std::vector<float> output);

    // --- Evaluation passes. NaN inputs count as zero in all four. ---

    // One input vector of n_inputs values.
    Probs forward(const float* inputs) const;

    // n rows of n_inputs values, row after row; out[r] = forward(row r).
    void forward_batch(const float* inputs, Probs* out, int n) const;

    // forward(inputs), keeping the pass: saved_sums (n_hidden values) receives
    // the hidden sums before the logistic, saved_inputs (n_inputs values) a
    // copy of the inputs.
    Probs forward_save(const float* inputs, float* saved_sums, float* saved_inputs) const;

    // The output for `inputs`, computed from a saved pass by adding only the
    // inputs that differ from saved_inputs. Equal to forward(inputs) up to
    // rounding, and bit for bit equal to forward_save's result when no input
    // differs. The saved buffers are only read.
    Probs forward_incremental(const float* inputs, const float* saved_sums, const float* saved_inputs) const;

    // Makes the evaluation cache (input-major weights and hidden biases) valid;
    // the evaluation passes call it themselves.
    void ensure_transposed() const;
    bool cache_ready() const { return cache_ready_.load(std::memory_order_acquire); }

    // --- Training. ---

    // A pass with the table logistic on every unit, over the raw weights,
    // keeping what the next backprop_update needs.
    Probs forward_train(const float* inputs);

    // One gradient step of size alpha on the squared error of the five outputs
    // of the last forward_train against `target`. A target or rate that is not
    // finite throws std::invalid_argument and changes nothing. A ready
    // evaluation cache is kept in step with the new weights.
    void backprop_update(const Probs& target, float alpha);

    // State of the last forward_train.
    const std::vector<float>& train_inputs() const { return train_inputs_; }
    const std::vector<float>& train_hidden() const { return train_hidden_; }  // last entry 1
    const std::vector<float>& train_hidden_deriv() const { return train_hidden_deriv_; }
    const Probs& train_outputs() const { return train_outputs_; }
    const Probs& train_output_deriv() const { return train_output_deriv_; }

    // --- Weights file: little-endian int32 n_hidden, n_inputs, 5, then the
    // hidden and the output weights as float32 in storage order. ---

    // True when the whole file was written. The file is written to a temporary
    // name beside it and renamed into place, so on failure any old file stays.
    bool save_weights(const std::string& path) const;

    // True when the network now holds the file's weights. False, with the
    // network unchanged, when the file cannot be read, its header does not
    // match this network's sizes, it ends early or a weight is not finite
    // (NaN or infinite). Bytes after the weights are ignored.
    bool load_weights(const std::string& path);

    // Names these weights: a value drawn from one process-wide counter at
    // construction and again at every change of the weights (training,
    // loading, set_weights), so two networks, or one network before and after
    // a change, never share a stamp. Caches of network outputs key on it.
    uint64_t weights_stamp() const { return weights_stamp_.load(std::memory_order_relaxed); }

    // Cubeless equity in double precision.
    static double compute_equity(const Probs& p) { return cubeless_equity_double(p); }

private:
    Probs finish(const float* sums) const;
    // Rebuilds the evaluation cache; the caller marks it ready.
    void build_transposed() const;
    // Brings a ready evaluation cache up to date after a training step, from
    // the hidden errors of that step (the buffer is overwritten).
    void step_transposed(float* errors, float alpha);
    void new_weights_stamp();

    int32_t n_hidden_;
    int32_t n_inputs_;
    std::vector<float> hidden_weights_;
    std::vector<float> output_weights_;
    std::atomic<uint64_t> weights_stamp_{0};

    // Evaluation cache: entry i * n_hidden + h is the weight of input i into
    // hidden unit h; hidden_bias_[h] the bias of unit h.
    mutable AlignedFloats transposed_weights_;
    mutable AlignedFloats hidden_bias_;
    mutable std::atomic<bool> cache_ready_{false};
    mutable std::mutex cache_mutex_;

    std::vector<float> train_inputs_;
    std::vector<float> train_hidden_;
    Probs train_outputs_{};
    Probs train_output_deriv_{};
    std::vector<float> train_hidden_deriv_;
};

}  // namespace ravek
