// A process-wide memo of network outputs: the Probs that one network's weights
// (named by NeuralNetwork::weights_stamp, which changes with every change of
// the weights) give one board under one encoding. A search meets the same leaf
// boards many times (a cube decision's probability search walks the tree its
// decision search walked; sibling subtrees transpose), and a full network pass
// is a pure function of these three, so a remembered output is bit for bit the
// output a new pass would give.
//
// Fixed size (8 MiB, mapped on first use, in huge pages where the system
// gives them), direct-mapped, newest entry wins.
// Any number of threads read and write it at once without locks: each entry is
// guarded by a sequence counter, a reader that meets an entry being written
// takes it as a miss, and a writer that meets another writer skips its store.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace ravek {

// Where an output would live in the memo: computed once for a prefetch and
// the lookup or store that follows. `encoding` is a small tag of the input
// layout (0 or 1). A board with a count outside -128..127 has no place (it is
// never kept).
struct OutputSlot {
    uint64_t key[4];  // the board's 26 counts as bytes, then the network's tag
    uint64_t slot;
    bool valid;
};
OutputSlot network_output_slot(uint64_t stamp, int encoding, const Board& board);

// Starts loading the slot's entry, so that a batch of lookups overlaps its
// memory latencies.
void prefetch_network_output(const OutputSlot& slot);

// True, with `out` set, when the memo holds the output for the slot's key.
bool find_network_output(const OutputSlot& slot, Probs& out);

// Remembers an output.
void store_network_output(const OutputSlot& slot, const Probs& probs);

}  // namespace ravek
