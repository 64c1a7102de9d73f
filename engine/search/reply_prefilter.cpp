#include "search/reply_prefilter.h"

#include <algorithm>
#include <limits>

#include "core/board.h"
#include "strategy/strategy.h"

namespace ravek {

void prefilter_candidates(const Strategy& prefilter, bool is_race, size_t keep, BoardList& candidates,
                          PrefilterScratch& scratch) {
    scratch.ranked.clear();
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Board& c = candidates[i];
        double score = check_game_over(c) != 0 ? 1e30 : prefilter.evaluate(c, is_race);
        if (score != score) score = -std::numeric_limits<double>::infinity();
        scratch.ranked.emplace_back(-score, static_cast<int32_t>(i));
    }
    keep = std::min(keep, scratch.ranked.size());
    // The `keep` smallest (score, index) pairs in order. No two pairs are
    // equal, so this is the one order a partial sort gives too.
    const auto kept_end = scratch.ranked.begin() + static_cast<std::ptrdiff_t>(keep);
    if (kept_end != scratch.ranked.end()) std::nth_element(scratch.ranked.begin(), kept_end, scratch.ranked.end());
    std::sort(scratch.ranked.begin(), kept_end);
    scratch.kept.clear();
    for (size_t i = 0; i < keep; ++i) scratch.kept.push_back(candidates[static_cast<size_t>(scratch.ranked[i].second)]);
    candidates.swap(scratch.kept);
}

}  // namespace ravek
