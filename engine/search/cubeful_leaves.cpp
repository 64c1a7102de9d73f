#include "search/cubeful_leaves.h"

#include <typeinfo>
#include <utility>
#include <vector>

#include "bearoff/bearoff_strategy.h"
#include "core/board.h"
#include "core/scratch_stack.h"
#include "nn/network.h"
#include "nn/output_memo.h"
#include "strategy/game_plan_strategy.h"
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

// A candidate for the network: its index, network and place in the memo.
struct PendingLeaf {
    int32_t index;
    int32_t network;
    OutputSlot slot;
};

}  // namespace

void evaluate_leaves_game_plan(const GamePlanStrategy& strategy, const BoardList& candidates,
                               const int32_t* indices, int32_t count, Probs* out_probs) {
    thread_local ScratchStack<std::vector<PendingLeaf>> stack;
    const auto frame = stack.acquire();
    std::vector<PendingLeaf>& pending = *frame;
    pending.clear();
    // Every lookup is started before the first is read: the memo is far
    // larger than the caches.
    for (int32_t i = 0; i < count; ++i) {
        const int32_t idx = indices[i];
        const Board& c = candidates[static_cast<size_t>(idx)];
        const int code = check_game_over(c);
        if (code != 0) {
            out_probs[idx] = terminal_probs(code);
            continue;
        }
        const int32_t k = strategy.network_index(c);
        const int encoding = IndexedNetworkStrategy::index_encoding(k) == Encoding::EXTENDED;
        pending.push_back({idx, k, network_output_slot(strategy.network(k)->weights_stamp(), encoding, c)});
        prefetch_network_output(pending.back().slot);
    }
    size_t missed = 0;
    for (const PendingLeaf& leaf : pending) {
        if (!find_network_output(leaf.slot, out_probs[leaf.index])) pending[missed++] = leaf;
    }
    pending.resize(missed);
    alignas(64) float inputs[kExtendedInputs];
    for (const PendingLeaf& leaf : pending) {
        const Board& c = candidates[static_cast<size_t>(leaf.index)];
        encode_board(IndexedNetworkStrategy::index_encoding(leaf.network), c, inputs);
        const Probs p = strategy.network(leaf.network)->forward(inputs);
        out_probs[leaf.index] = p;
        store_network_output(leaf.slot, p);
    }
}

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
        // Exactly the plan strategy: a subclass may judge boards its own way.
        if (typeid(*current) == typeid(GamePlanStrategy)) {
            evaluate_leaves_game_plan(static_cast<const GamePlanStrategy&>(*current), candidates, indices, count,
                                      out_probs);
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
