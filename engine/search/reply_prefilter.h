// The cheap pre-filter of the searches: a long candidate list is cut to the
// candidates a cheap strategy (PubEval in the factories) scores best, before
// the costlier evaluation runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/types.h"

namespace ravek {

class Strategy;

// Reused storage of one caller (per thread).
struct PrefilterScratch {
    BoardList kept;
    std::vector<std::pair<double, int32_t>> ranked;
};

// Replaces `candidates` by its `keep` best under prefilter.evaluate(candidate,
// is_race), best first, ties in list order. A finished candidate scores 1e30;
// a score that is not a number counts lowest.
void prefilter_candidates(const Strategy& prefilter, bool is_race, size_t keep, BoardList& candidates,
                          PrefilterScratch& scratch);

}  // namespace ravek
