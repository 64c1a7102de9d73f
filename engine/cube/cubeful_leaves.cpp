#include "cube/cubeful_leaves.h"

#include <utility>
#include <vector>

#include "bearoff/bearoff_strategy.h"
#include "core/board.h"
#include "core/scratch_stack.h"
#include "nn/network.h"
#include "strategy/network_eval.h"
#include "strategy/pair_strategies.h"
#include "strategy/strategy.h"

namespace ravek {

namespace {

// The per-thread state of one pair road.
struct PairScratch {
    std::vector<int32_t> network_of;  // per named candidate
    std::vector<uint8_t> done;        // per named candidate
    std::vector<float> saved_sums;    // hidden sums of the group's full pass
    std::vector<float> saved_inputs;  // inputs of the group's full pass
};

// Groups the named candidates by network in the order of their first member;
// each group runs one full pass and evaluates the rest against it.
template <class Pair>
void evaluate_pair_groups(const Pair& strategy, PairScratch& s, const BoardList& candidates,
                          const int32_t* indices, int32_t count, Probs* out_probs) {
    const size_t n = static_cast<size_t>(count);
    s.network_of.resize(n);
    s.done.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        s.network_of[i] = strategy.network_index(candidates[static_cast<size_t>(indices[i])]);
    }
    alignas(64) float inputs[kExtendedInputs];
    for (size_t first = 0; first < n; ++first) {
        if (s.done[first]) continue;
        const int32_t k = s.network_of[first];
        const NeuralNetwork& net = *strategy.network(k);
        const Encoding e = IndexedNetworkStrategy::index_encoding(k);
        s.saved_sums.resize(static_cast<size_t>(net.n_hidden()));
        s.saved_inputs.resize(static_cast<size_t>(net.n_inputs()));

        const int32_t lead = indices[first];
        encode_board(e, candidates[static_cast<size_t>(lead)], inputs);
        out_probs[lead] = net.forward_save(inputs, s.saved_sums.data(), s.saved_inputs.data());
        s.done[first] = 1;

        for (size_t j = first + 1; j < n; ++j) {
            if (s.done[j] || s.network_of[j] != k) continue;
            const int32_t idx = indices[j];
            encode_board(e, candidates[static_cast<size_t>(idx)], inputs);
            out_probs[idx] = net.forward_incremental(inputs, s.saved_sums.data(), s.saved_inputs.data());
            s.done[j] = 1;
        }
    }
}

}  // namespace

void evaluate_leaves_backgame_pair(const BackgameAwarePairStrategy& strategy, const BoardList& candidates,
                                   const int32_t* indices, int32_t count, Probs* out_probs) {
    if (count <= 0) return;
    thread_local PairScratch scratch;
    evaluate_pair_groups(strategy, scratch, candidates, indices, count, out_probs);
}

void evaluate_leaves_gameplan_pair(const GamePlanPairStrategy& strategy, const BoardList& candidates,
                                   const int32_t* indices, int32_t count, Probs* out_probs) {
    if (count <= 0) return;
    thread_local PairScratch scratch;
    evaluate_pair_groups(strategy, scratch, candidates, indices, count, out_probs);
}

void evaluate_leaves(const Strategy& strategy, const BoardList& candidates, const int32_t* indices,
                     int32_t count, Probs* out_probs) {
    // Indices a bearoff wrapper leaves to its base; two lists so that a wrapper
    // nested in another can read one while filling the other. A base strategy
    // that searches may call back in on this thread, hence the stack.
    struct Remaining {
        std::vector<int32_t> lists[2];
    };
    thread_local ScratchStack<Remaining> stack;
    const auto frame = stack.acquire();
    std::vector<int32_t>* remaining = frame->lists;
    const Strategy* current = &strategy;
    int which = 0;
    while (count > 0) {
        if (const auto* bearoff = dynamic_cast<const BearoffStrategy*>(current)) {
            std::vector<int32_t>& rest = remaining[which];
            rest.clear();
            const BearoffDB& db = *bearoff->db();
            const bool loaded = db.is_loaded();
            for (int32_t i = 0; i < count; ++i) {
                const Board& c = candidates[static_cast<size_t>(indices[i])];
                if (loaded && db.is_bearoff(c)) {
                    out_probs[indices[i]] = db.lookup_probs(c, true);
                } else {
                    rest.push_back(indices[i]);
                }
            }
            current = bearoff->base().get();
            indices = rest.data();
            count = static_cast<int32_t>(rest.size());
            which ^= 1;
            continue;
        }
        if (const auto* backgame = dynamic_cast<const BackgameAwarePairStrategy*>(current)) {
            evaluate_leaves_backgame_pair(*backgame, candidates, indices, count, out_probs);
            return;
        }
        if (const auto* pair = dynamic_cast<const GamePlanPairStrategy*>(current)) {
            evaluate_leaves_gameplan_pair(*pair, candidates, indices, count, out_probs);
            return;
        }
        for (int32_t i = 0; i < count; ++i) {
            const Board& c = candidates[static_cast<size_t>(indices[i])];
            out_probs[indices[i]] = current->evaluate_probs(c, is_race(c));
        }
        return;
    }
}

}  // namespace ravek
