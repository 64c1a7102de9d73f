// Evaluation of boards, and of the candidate boards of one roll, with one
// network fed through one of the two input encodings. The network strategies
// differ only in how they pick the network; what happens once it is picked
// lives here.
//
// Every function is safe on many threads at once: the network is only read,
// and scratch is per call or per thread.
#pragma once

#include <memory>
#include <string>

#include "core/encoding.h"
#include "core/types.h"
#include "nn/network.h"

namespace ravek {

// The two input layouts a network can be trained for.
enum class Encoding { TESAURO, EXTENDED };

constexpr int input_count(Encoding e) { return e == Encoding::TESAURO ? kTesauroInputs : kExtendedInputs; }

// The encoding a network of `n_inputs` reads: extended for exactly 244 inputs,
// Tesauro otherwise.
constexpr Encoding encoding_for_inputs(int n_inputs) {
    return n_inputs == kExtendedInputs ? Encoding::EXTENDED : Encoding::TESAURO;
}

// Writes the input_count(e) values of the encoding of `b`.
void encode_board(Encoding e, const Board& b, float* out);

// Network output for one board (no game-over test).
Probs network_probs(const NeuralNetwork& net, Encoding e, const Board& b);

// Cubeless equity of network_probs, in double precision.
double network_equity(const NeuralNetwork& net, Encoding e, const Board& b);

// A network a strategy is built over must exist and read the inputs of the
// encoding it will be fed; std::invalid_argument otherwise, naming `owner`
// and `role` ("GamePlanStrategy", "racing").
void require_network(const std::shared_ptr<NeuralNetwork>& net, Encoding e, const char* owner,
                     const char* role);

// Builds NeuralNetwork(n_hidden, n_inputs, 0.1, 42), loads `path` over it and
// readies its evaluation cache. A failed load throws std::runtime_error whose
// message is `failure_text` followed by the path.
std::shared_ptr<NeuralNetwork> load_network(const std::string& path, int n_hidden, int n_inputs,
                                            const std::string& failure_text);

// How a strategy built from weight files gets each network: load_network (a
// network of its own), or load_network_cached (nn/network_cache.h) where the
// evaluator is built anew from the same files call after call and only read.
using NetworkLoader = std::shared_ptr<NeuralNetwork> (*)(const std::string& path, int n_hidden, int n_inputs,
                                                         const std::string& failure_text);

// --- Move choice among the candidates of one roll with one network. ---
// Finished candidates score their terminal equity and run no network. An
// empty list breaks the candidate-list contract (see strategy.h): -1, nothing
// written.

// First maximum in list order; a lone candidate is taken unevaluated.
int choose_plain(const NeuralNetwork& net, Encoding e, const BoardList& candidates);

// First maximum in list order; every equity written when `equities` is not
// null, a lone candidate's too.
int choose_with_equities(const NeuralNetwork& net, Encoding e, const BoardList& candidates,
                         double* equities);

// The incremental ranking: finished candidates are compared first, then the
// others, each group in list order (so a finished candidate wins a tie). The
// first network-evaluated candidate takes a full pass whose state is kept;
// every other one is evaluated from that state through the inputs in which
// its encoding differs. Each output is written only when not null: every
// candidate's equity, every candidate's Probs, the chosen candidate's Probs.
int rank_candidates(const NeuralNetwork& net, Encoding e, const BoardList& candidates,
                    double* equities, Probs* probs, Probs* best_probs);

}  // namespace ravek
