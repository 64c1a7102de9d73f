/*
 * Holds the Strategy defaults and the free helpers for cubeful choice. Most cubeless defaults
 * funnel into scan_cubeless. It scores each candidate, using terminal Probs for finished ones and
 * evaluate_board otherwise, and fills whichever outputs are not null. The cubeful defaults gather
 * each candidate's Probs into per-thread scratch, sanitise all of them, then pick a candidate per
 * cube state with cl2cf. Instance ids come from one atomic counter bumped by every construction
 * and copy.
 */
#include "strategy/strategy.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <vector>

#include "core/argmax.h"
#include "core/board.h"
#include "cube/cube_info.h"
#include "cube/cube_theory.h"

namespace ravek {

// fetch_add keeps ids distinct across threads. Starting at 1 keeps instance ids apart from the 0
// that answer_identity gives for no strategy.
std::atomic<uint64_t> next_strategy_id{1};

namespace {

// Per-thread Probs buffers for the cubeful defaults, reused across calls. A
// stack of them, because the evaluation inside one call may itself choose
// moves cubefully on the same thread (a search or rollout inside a strategy).
class ProbsScratch {
public:
    // Takes the current thread depth as its own slot and raises the depth, so a scratch created
    // inside this one's use on the same thread takes the slot above. Example: an outer scratch
    // gets slot 0, a nested one gets slot 1.
    explicit ProbsScratch(size_t n) : depth_(depth()) {
        auto& stack = buffers();
        if (stack.size() <= depth_) stack.resize(depth_ + 1);
        ++depth();
        // assign resizes the slot to n and zeroes it, so values from an earlier roll are never
        // read.
        stack[depth_].assign(n, Probs{});
    }
    // Drops the depth back; scratches on one thread must end in reverse order of creation, which
    // block scope gives.
    ~ProbsScratch() { --depth(); }
    ProbsScratch(const ProbsScratch&) = delete;
    ProbsScratch& operator=(const ProbsScratch&) = delete;

    // Valid until the next call that grows the stack; index it by position.
    Probs* data() { return buffers()[depth_].data(); }

private:
    static std::vector<std::vector<Probs>>& buffers() {
        thread_local std::vector<std::vector<Probs>> stack;
        return stack;
    }
    static size_t& depth() {
        thread_local size_t d = 0;
        return d;
    }
    size_t depth_;
};

// The cubeless scan shared by the three equity-reporting defaults.
int scan_cubeless(const Strategy& s, const BoardList& candidates, const Board& pre_move,
                  double* equities, Probs* probs, Probs* best_probs) {
    assert(!candidates.empty() && "candidate lists are never empty");
    FirstMax<double> best;
    Probs chosen{};
    for (size_t i = 0; i < candidates.size(); ++i) {
        const int code = check_game_over(candidates[i]);
        const Probs p = code == 0 ? s.evaluate_board(candidates[i], pre_move) : terminal_probs(code);
        const double e = cubeless_equity_double(p);
        if (equities) equities[i] = e;
        if (probs) probs[i] = p;
        // offer is true only when this candidate becomes the new first maximum, so chosen is
        // always the Probs of the index best will report.
        if (best.offer(i, e)) chosen = p;
    }
    if (best_probs) *best_probs = chosen;
    // On an empty list the loop never runs: chosen stays all zeros and -1 is returned.
    return candidates.empty() ? -1 : best.index();
}

}  // namespace

Strategy::Strategy() noexcept : id_(next_strategy_id.fetch_add(1)) {}

// The copy draws a new id instead of taking the source's, so the two never share cache keys by
// default.
Strategy::Strategy(const Strategy&) noexcept : id_(next_strategy_id.fetch_add(1)) {}

Strategy::~Strategy() = default;

uint64_t Strategy::instance_id() const { return id_; }

uint64_t Strategy::answer_identity() const { return instance_id(); }

Probs Strategy::evaluate_board(const Board& post_move, const Board& pre_move) const {
    return evaluate_probs(post_move, is_race(pre_move));
}

Probs Strategy::evaluate_probs(const Board& post_move, bool race) const {
    // Example: evaluate 0.4 gives half 0.2 and win 0.7; a score of 1.5 clamps to 1.0; NaN fails
    // half >= -0.5 and gives 0.
    const double half = 0.5 * evaluate(post_move, race);
    double win;
    if (half + 0.5 > 1.0) win = 1.0;
    else if (!(half >= -0.5)) win = 0.0;  // below -0.5, or not a number
    else win = half + 0.5;
    return {static_cast<float>(win), 0.0f, 0.0f, 0.0f, 0.0f};
}

int Strategy::best_move_index(const BoardList& candidates, const Board& pre_move) const {
    return best_move_index_by_race(candidates, is_race(pre_move));
}

int Strategy::best_move_index_by_race(const BoardList& candidates, bool race) const {
    assert(!candidates.empty() && "candidate lists are never empty");
    FirstMax<double> best;
    for (size_t i = 0; i < candidates.size(); ++i) best.offer(i, evaluate(candidates[i], race));
    return candidates.empty() ? -1 : best.index();
}

int Strategy::best_move_index_cubeful(const BoardList& candidates, const Board& pre_move,
                                      const CubeInfo& cube, float cube_x) const {
    assert(!candidates.empty() && "candidate lists are never empty");
    if (candidates.empty()) return -1;
    ProbsScratch scratch(candidates.size());
    // A virtual call asking only for Probs, so a subclass's own best_move_index_with_probs
    // supplies them here.
    best_move_index_with_probs(candidates, pre_move, nullptr, scratch.data());
    Probs* probs = scratch.data();
    // Every candidate is sanitised before any comparison, so each cubeful equity comes from
    // sanitised Probs.
    for (size_t i = 0; i < candidates.size(); ++i) sanitize_probs(probs[i], candidates[i]);
    // Preset to 0, then always overwritten, since the list here has at least one candidate.
    int index = 0;
    choose_cubeful_indices(probs, candidates.size(), &cube, 1, cube_x, &index);
    return index;
}

void choose_cubeful_indices(const Probs* probs, size_t n, const CubeInfo* infos, int n_infos,
                            float cube_x, int* out_indices) {
    // Each cube state runs its own first-maximum scan over the same Probs, so the n evaluations
    // serve all n_infos states.
    for (int k = 0; k < n_infos; ++k) {
        FirstMax<float> best;
        for (size_t j = 0; j < n; ++j) best.offer(j, cl2cf(probs[j], infos[k], cube_x));
        out_indices[k] = best.index();
    }
}

bool trivial_cubeful_choice(const BoardList& candidates, int n_infos, int* out_indices) {
    // With no candidate or no state, true is returned and nothing is written, leaving the caller's
    // values in place.
    if (candidates.empty() || n_infos <= 0) return true;
    if (candidates.size() > 1) return false;
    std::fill(out_indices, out_indices + n_infos, 0);
    return true;
}

int cubeful_index_by_indices(const Strategy& strategy, const BoardList& candidates, const Board& pre_move,
                             const CubeInfo& cube, float cube_x, int if_empty) {
    // Preset, so an implementation that writes nothing for an empty list leaves if_empty as the
    // answer.
    int index = if_empty;
    strategy.best_move_indices_cubeful(candidates, pre_move, &cube, 1, cube_x, &index);
    return index;
}

void Strategy::best_move_indices_cubeful(const BoardList& candidates, const Board& pre_move,
                                         const CubeInfo* infos, int n_infos, float cube_x,
                                         int* out_indices) const {
    assert(!candidates.empty() && "candidate lists are never empty");
    if (n_infos <= 0) return;
    if (candidates.empty()) {
        for (int k = 0; k < n_infos; ++k) out_indices[k] = -1;
        return;
    }
    // Unlike best_move_index_cubeful, this default calls evaluate_board once per unfinished
    // candidate instead of going through best_move_index_with_probs.
    ProbsScratch scratch(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        const int code = check_game_over(candidates[i]);
        scratch.data()[i] = code == 0 ? evaluate_board(candidates[i], pre_move) : terminal_probs(code);
    }
    Probs* probs = scratch.data();
    for (size_t i = 0; i < candidates.size(); ++i) sanitize_probs(probs[i], candidates[i]);
    choose_cubeful_indices(probs, candidates.size(), infos, n_infos, cube_x, out_indices);
}

int Strategy::best_move_index_with_equities(const BoardList& candidates, const Board& pre_move,
                                            double* equities) const {
    return scan_cubeless(*this, candidates, pre_move, equities, nullptr, nullptr);
}

int Strategy::evaluate_candidates(const BoardList& candidates, const Board& pre_move,
                                  double* equities) const {
    return best_move_index_with_equities(candidates, pre_move, equities);
}

int Strategy::best_move_index_with_probs(const BoardList& candidates, const Board& pre_move,
                                         double* equities, Probs* probs) const {
    return scan_cubeless(*this, candidates, pre_move, equities, probs, nullptr);
}

int Strategy::best_move_index_with_best_probs(const BoardList& candidates, const Board& pre_move,
                                              double* equities, Probs* best_probs) const {
    return scan_cubeless(*this, candidates, pre_move, equities, nullptr, best_probs);
}

}  // namespace ravek
