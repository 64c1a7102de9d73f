// Networks loaded from weight files and kept for the next load of the same
// file, so that functions which build their evaluator from paths on every call
// read and build each network once. An entry is found by path (as given) and
// shape (hidden units, inputs) and serves only while the file is the one it
// was read from: same size, modification and status-change times, device and
// inode. A file written again, or replaced, is read again (a file rewritten in
// place within the file system's time resolution keeps its size and times and
// is not noticed; files written whole by renaming, as this engine writes them,
// always are).
//
// Bounded: at most kCachedNetworks networks; loading one more drops the least
// recently used. A failed load leaves nothing behind. The networks are shared
// by every evaluator built from them, which only read them: never train a
// network obtained here. Any number of threads may load at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace ravek {

class NeuralNetwork;

constexpr size_t kCachedNetworks = 64;

// NeuralNetwork(n_hidden, n_inputs, 0.1, 42) with the file's weights and its
// evaluation cache ready, from the cache or read now. A file that does not
// load throws std::runtime_error with `failure_text` followed by the path and
// what the file holds against what was expected.
std::shared_ptr<NeuralNetwork> load_network_cached(const std::string& path, int n_hidden, int n_inputs,
                                                   const std::string& failure_text);

// Networks held now (for tests).
size_t cached_network_count();

}  // namespace ravek
