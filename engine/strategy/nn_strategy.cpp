/*
 * Builds the single-network strategy and scores boards with it. Each constructor checks the input
 * count before anything is kept, then derives encoding_ from that count. Scoring one board returns
 * a finished board's terminal value without the network. Move choice packs every unfinished
 * candidate into a per-thread batch, runs one forward_batch, and offers those equities after the
 * finished candidates.
 */
#include "strategy/nn_strategy.h"

#include <cassert>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/argmax.h"
#include "core/board.h"

namespace ravek {

namespace {

void require_known_inputs(int n_inputs) {
    if (n_inputs != kTesauroInputs && n_inputs != kExtendedInputs) {
        throw std::invalid_argument("NNStrategy requires a network of 196 or 244 inputs, got " +
                                    std::to_string(n_inputs));
    }
}

// Returns its argument unchanged so it can sit in the member-initializer list; a null pointer
// throws before n_inputs is read.
const std::shared_ptr<NeuralNetwork>& checked(const std::shared_ptr<NeuralNetwork>& network) {
    if (!network) throw std::invalid_argument("NNStrategy requires a network");
    require_known_inputs(network->n_inputs());
    return network;
}

// Evaluated as an argument of load_network, so a bad count throws invalid_argument before
// load_network is entered.
int checked_inputs(int n_inputs) {
    require_known_inputs(n_inputs);
    return n_inputs;
}

// The encoded rows of one roll and their outputs, per thread and reused.
struct BatchScratch {
    std::vector<float> inputs;
    std::vector<Probs> outputs;
    std::vector<int> candidate_of_row;
};

// Thread-local, so concurrent calls never share buffers; the vectors only grow, up to the largest
// roll a thread has seen.
BatchScratch& batch_scratch() {
    thread_local BatchScratch scratch;
    return scratch;
}

}  // namespace

// encoding_ reads network_, which relies on network_ being declared before encoding_.
NNStrategy::NNStrategy(std::shared_ptr<NeuralNetwork> network)
    : network_(checked(network)), encoding_(encoding_for_inputs(network_->n_inputs())) {}

NNStrategy::NNStrategy(const std::string& weights_path, int n_hidden, int n_inputs)
    : network_(load_network(weights_path, n_hidden, checked_inputs(n_inputs), "Failed to load weights from: ")),
      encoding_(encoding_for_inputs(n_inputs)) {}

NNStrategy::~NNStrategy() = default;

double NNStrategy::evaluate(const Board& post_move, bool) const {
    const int code = check_game_over(post_move);
    if (code != 0) return terminal_equity(code);
    return network_equity(*network_, encoding_, post_move);
}

Probs NNStrategy::evaluate_probs(const Board& post_move, bool) const {
    const int code = check_game_over(post_move);
    if (code != 0) return terminal_probs(code);
    return network_probs(*network_, encoding_, post_move);
}

int NNStrategy::best_move_index_by_race(const BoardList& candidates, bool) const {
    assert(!candidates.empty() && "candidate lists are never empty");
    const size_t n = candidates.size();
    if (n == 0) return -1;
    if (n == 1) return 0;

    const size_t width = static_cast<size_t>(input_count(encoding_));
    BatchScratch& s = batch_scratch();
    // Rows left over from a larger earlier roll stay in place; only the first rows entries reach
    // forward_batch.
    if (s.inputs.size() < n * width) s.inputs.resize(n * width);
    if (s.outputs.size() < n) s.outputs.resize(n);
    s.candidate_of_row.clear();

    FirstMax<double> best;
    // Finished candidates are offered here, before any network result, so they win equal equities.
    // Unfinished ones are packed densely: row r is candidate candidate_of_row[r]. For example,
    // with candidates 0..2 and only 1 finished, rows 0 and 1 are candidates 0 and 2.
    for (size_t i = 0; i < n; ++i) {
        const int code = check_game_over(candidates[i]);
        if (code != 0) {
            best.offer(i, terminal_equity(code));
            continue;
        }
        encode_board(encoding_, candidates[i], s.inputs.data() + s.candidate_of_row.size() * width);
        s.candidate_of_row.push_back(static_cast<int>(i));
    }

    const int rows = static_cast<int>(s.candidate_of_row.size());
    // Skipped when every candidate is finished, so the network is never run on zero rows.
    if (rows > 0) network_->forward_batch(s.inputs.data(), s.outputs.data(), rows);
    for (int r = 0; r < rows; ++r) {
        const size_t row = static_cast<size_t>(r);
        best.offer(static_cast<size_t>(s.candidate_of_row[row]), NeuralNetwork::compute_equity(s.outputs[row]));
    }
    return best.index();
}

}  // namespace ravek
