/*
 * Holds the shared evaluation helpers: board encoding, single-board probabilities and equity,
 * network validation and loading, and three ways to pick the best of a roll's candidates.
 * choose_plain and choose_with_equities run a full forward pass per candidate. rank_candidates
 * runs one saved pass and then incremental passes, reusing thread-local scratch. All three score
 * finished boards by their terminal outcome without the network and return the first maximum.
 */
#include "strategy/network_eval.h"

#include <cassert>
#include <stdexcept>
#include <vector>

#include "core/argmax.h"
#include "core/board.h"
#include "core/encoding.h"
#include "core/printable.h"
#include "nn/weights_file.h"

namespace ravek {

namespace {

// The saved pass of the incremental ranking and the list of candidates that
// need the network. Per thread, so one strategy can rank on many threads at
// once; reused across calls, so a thread allocates only while its largest
// roll or network grows. Nothing evaluated inside a ranking ranks again, so
// one set per thread suffices.
struct RankScratch {
    std::vector<int> pending;
    std::vector<float> saved_sums;
    std::vector<float> saved_inputs;
};

// The function-local thread_local means each thread builds its scratch on first use and keeps it
// for later calls.
RankScratch& rank_scratch() {
    thread_local RankScratch scratch;
    return scratch;
}

}  // namespace

void encode_board(Encoding e, const Board& b, float* out) {
    if (e == Encoding::TESAURO) compute_tesauro_inputs(out, b);
    else compute_extended_contact_inputs(out, b);
}

Probs network_probs(const NeuralNetwork& net, Encoding e, const Board& b) {
    assert(net.n_inputs() == input_count(e));
    // One stack buffer of kExtendedInputs floats serves either encoding; the assert checks that
    // the network expects this encoding's input count.
    alignas(64) float inputs[kExtendedInputs];
    encode_board(e, b, inputs);
    return net.forward(inputs);
}

double network_equity(const NeuralNetwork& net, Encoding e, const Board& b) {
    return NeuralNetwork::compute_equity(network_probs(net, e, b));
}

void require_network(const std::shared_ptr<NeuralNetwork>& net, Encoding e, const char* owner,
                     const char* role) {
    // Missing is tested before size, so a null network is never dereferenced. For example, a
    // 196-input network in an extended role reports "must have 244 inputs, got 196".
    if (!net) throw std::invalid_argument(std::string(owner) + ": the " + role + " network is missing");
    if (net->n_inputs() != input_count(e)) {
        throw std::invalid_argument(std::string(owner) + ": the " + role + " network must have " +
                                    std::to_string(input_count(e)) + " inputs, got " +
                                    std::to_string(net->n_inputs()));
    }
}

std::shared_ptr<NeuralNetwork> load_network(const std::string& path, int n_hidden, int n_inputs,
                                            const std::string& failure_text) {
    auto net = std::make_shared<NeuralNetwork>(n_hidden, n_inputs, 0.1f, 42u);
    // On failure the message is the caller's prefix, then the path passed through printable, then
    // whatever weights_file_mismatch reports for the expected sizes.
    if (!net->load_weights(path))
        throw std::runtime_error(failure_text + printable(path) +
                                 weights_file_mismatch(path, n_hidden, n_inputs));
    // This runs after a successful load and before the network is handed to callers.
    net->ensure_transposed();
    return net;
}

int choose_plain(const NeuralNetwork& net, Encoding e, const BoardList& candidates) {
    assert(!candidates.empty() && "candidate lists are never empty");
    // Returns -1 for an empty list when asserts are compiled out; a single candidate returns 0
    // without being evaluated.
    if (candidates.empty()) return -1;
    if (candidates.size() == 1) return 0;
    FirstMax<double> best;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const int code = check_game_over(candidates[i]);
        best.offer(i, code != 0 ? terminal_equity(code) : network_equity(net, e, candidates[i]));
    }
    return best.index();
}

int choose_with_equities(const NeuralNetwork& net, Encoding e, const BoardList& candidates,
                         double* equities) {
    assert(!candidates.empty() && "candidate lists are never empty");
    // There is no single-candidate shortcut, so equities[0] is still written for a lone candidate.
    if (candidates.empty()) return -1;
    FirstMax<double> best;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const int code = check_game_over(candidates[i]);
        const double eq = code != 0 ? terminal_equity(code) : network_equity(net, e, candidates[i]);
        if (equities) equities[i] = eq;
        best.offer(i, eq);
    }
    return best.index();
}

int rank_candidates(const NeuralNetwork& net, Encoding e, const BoardList& candidates,
                    double* equities, Probs* probs, Probs* best_probs) {
    assert(!candidates.empty() && "candidate lists are never empty");
    assert(net.n_inputs() == input_count(e));
    const size_t n = candidates.size();
    if (n == 0) return -1;

    // A lone candidate takes a plain full pass and leaves the thread scratch untouched.
    if (n == 1) {
        const int code = check_game_over(candidates[0]);
        const Probs p = code != 0 ? terminal_probs(code) : network_probs(net, e, candidates[0]);
        const double eq = code != 0 ? terminal_equity(code) : NeuralNetwork::compute_equity(p);
        if (equities) equities[0] = eq;
        if (probs) probs[0] = p;
        if (best_probs) *best_probs = p;
        return 0;
    }

    RankScratch& s = rank_scratch();
    s.pending.clear();
    FirstMax<double> best;
    Probs chosen{};

    // Finished candidates first: they need no network and win ties.
    for (size_t i = 0; i < n; ++i) {
        const int code = check_game_over(candidates[i]);
        if (code == 0) {
            s.pending.push_back(static_cast<int>(i));
            continue;
        }
        const double eq = terminal_equity(code);
        if (equities) equities[i] = eq;
        if (probs) probs[i] = terminal_probs(code);
        // offer returns true when this candidate becomes the new best, so chosen always holds the
        // probabilities of the current leader.
        if (best.offer(i, eq)) chosen = terminal_probs(code);
    }

    if (!s.pending.empty()) {
        // Resized to this network's sizes on every call, since one thread may rank with networks
        // of different shapes.
        s.saved_sums.resize(static_cast<size_t>(net.n_hidden()));
        s.saved_inputs.resize(static_cast<size_t>(input_count(e)));
        alignas(64) float inputs[kExtendedInputs];
        bool first = true;
        for (const int i : s.pending) {
            encode_board(e, candidates[static_cast<size_t>(i)], inputs);
            // The first pending candidate does the full pass and saves the hidden sums and inputs.
            // Later candidates pass only their own inputs and reuse the saved state.
            const Probs p = first ? net.forward_save(inputs, s.saved_sums.data(), s.saved_inputs.data())
                                  : net.forward_incremental(inputs, s.saved_sums.data(), s.saved_inputs.data());
            first = false;
            const double eq = NeuralNetwork::compute_equity(p);
            if (equities) equities[i] = eq;
            if (probs) probs[i] = p;
            // Candidates are offered under their list index, but ties go by offer order. For
            // example, a network candidate at index 0 with equity 1.0 loses to a finished
            // candidate at index 1 with equity 1.0.
            if (best.offer(static_cast<size_t>(i), eq)) chosen = p;
        }
    }

    if (best_probs) *best_probs = chosen;
    return best.index();
}

}  // namespace ravek
