/*
 * Works out why a weights file does not fit a network by checking in order: the 12-byte
 * little-endian header of hidden, input and output counts, then the output count of 5, then the
 * shape, then every weight for finiteness. Each check returns its own message, so the first
 * failure found is the one reported, and a file that passes every check gives an empty string.
 */
#include "nn/weights_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_io.h"

namespace ravek {

namespace {

// Assembles the four bytes little-endian whatever the host order, then reinterprets the bits as
// signed, so a header word of all ones reads as -1.
int32_t le32(const unsigned char* p) {
    const uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

std::string shape(int64_t n_hidden, int64_t n_inputs) {
    return std::to_string(n_hidden) + " hidden units and " + std::to_string(n_inputs) + " inputs";
}

}  // namespace

std::string weights_file_mismatch(const std::string& path, int n_hidden, int n_inputs) {
    FileReader file(path);
    if (!file.is_open()) return {};
    const std::string expected = "expected " + shape(n_hidden, n_inputs);
    unsigned char header[12];
    if (!file.read_exact(header, sizeof header))
        return " (the file is shorter than the 12-byte header of a weights file; " + expected + ")";
    const int32_t file_hidden = le32(header), file_inputs = le32(header + 4), outputs = le32(header + 8);
    if (outputs != 5) {
        return " (not a weights file of this engine: its header gives " + std::to_string(outputs) +
               " outputs, not 5; " + expected + ")";
    }
    if (file_hidden != n_hidden || file_inputs != n_inputs)
        return " (the file holds a network of " + shape(file_hidden, file_inputs) + "; " + expected + ")";
    // The shape fits: the weights themselves are short or not finite.
    const uint64_t count = static_cast<uint64_t>(n_hidden) * (static_cast<uint64_t>(n_inputs) + 1) +
                           5 * (static_cast<uint64_t>(n_hidden) + 1);
    std::vector<unsigned char> bytes(64 * 1024);
    for (uint64_t done = 0; done < count;) {
        // Reads at most 16384 weights at a time: with 100 hidden units and 200 inputs, count is
        // 100*201 + 5*101 = 20605, read as 16384 and then 4221.
        const uint64_t n = std::min<uint64_t>(bytes.size() / 4, count - done);
        if (!file.read_exact(bytes.data(), static_cast<size_t>(n) * 4)) {
            return " (the file ends before its " + std::to_string(count) + " weights are complete; " + expected +
                   ")";
        }
        for (uint64_t i = 0; i < n; ++i) {
            float w;
            // Weights are decoded little-endian as well, so NaN and infinity are found by their
            // bit pattern on any host.
            const int32_t bits = le32(bytes.data() + 4 * i);
            std::memcpy(&w, &bits, sizeof w);
            if (!std::isfinite(w)) return " (the file holds weights that are not finite numbers)";
        }
        done += n;
    }
    return {};
}

}  // namespace ravek
