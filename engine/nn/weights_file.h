// Why a weights file does not load into a network of given sizes, told in
// words for error messages: the file's header holds its shape, which is what a
// caller most often gets wrong (each entry point has its own default sizes).
#pragma once

#include <string>

namespace ravek {

// " (the file holds ...; expected ...)" for a file that opens but does not fit
// a network of n_hidden hidden units and n_inputs inputs (another shape, not a
// weights file, cut short, weights that are not finite); empty when the file
// cannot be opened or looks loadable, where the path alone says enough.
std::string weights_file_mismatch(const std::string& path, int n_hidden, int n_inputs);

}  // namespace ravek
