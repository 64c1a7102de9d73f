// Seeding a 244-input contact network from a trained 196-input race network.
#pragma once

#include <cstdint>
#include <string>

namespace ravek {

// Loads src_weights into a (n_hidden, 196) network, builds a (n_hidden, 244)
// network with random weights of scale 0.01 from `seed`, copies in the output
// layer and the matching columns of each hidden row (inputs 0..97 to 0..97,
// inputs 98..195 to 107..204, the bias to the bias) and saves it to
// dst_weights. Returns true; throws std::runtime_error "Failed to load source
// weights: <src>" or "Failed to save extended weights: <dst>".
bool create_extended_from_tesauro(const std::string& src_weights, const std::string& dst_weights, int n_hidden,
                                  uint32_t seed);

}  // namespace ravek
