/*
 * Answers exactly from the bearoff database whenever it covers every board in question and
 * forwards everything else to the wrapped base strategy. Single boards are tested one by one with
 * is_bearoff, while move choices go to the database only when every candidate is covered, so one
 * list is never scored partly by exact values and partly by estimates. Exact equities are cubeless
 * and computed in double precision, and among equal equities the first candidate wins. The answer
 * identity combines this instance's id, the database's generation and the base's own identity.
 */
#include "bearoff/bearoff_strategy.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/argmax.h"
#include "core/board.h"
#include "core/hash_mix.h"

namespace ravek {

namespace {

// The exact value of a post-move board: the player has just moved and the
// opponent rolls next.
inline Probs exact_probs(const BearoffDB& db, const Board& post_move) { return db.lookup_probs(post_move, true); }

}  // namespace

BearoffStrategy::BearoffStrategy(std::shared_ptr<Strategy> base, const BearoffDB* db)
    : base_(std::move(base)), db_(db), nesting_(1) {
    if (!base_) throw std::invalid_argument("BearoffStrategy needs a base strategy");
    if (!db_) throw std::invalid_argument("BearoffStrategy needs a bearoff database");
    // Depth counts only a directly wrapped BearoffStrategy, whose own depth already includes every
    // wrapper below it.
    if (const auto* inner = dynamic_cast<const BearoffStrategy*>(base_.get())) nesting_ = inner->nesting_ + 1;
    if (nesting_ > kMaxNesting)
        throw std::invalid_argument("BearoffStrategy wrappers nest at most " + std::to_string(kMaxNesting) +
                                    " deep");
}

BearoffStrategy::BearoffStrategy(std::shared_ptr<Strategy> base, std::shared_ptr<const BearoffDB> db)
    : BearoffStrategy(std::move(base), db.get()) {
    // Stored only after the delegated checks pass, so a null database throws before any ownership
    // is kept.
    db_owner_ = std::move(db);
}

double BearoffStrategy::evaluate(const Board& post_move, bool is_race) const {
    if (db_->is_bearoff(post_move)) return cubeless_equity_double(exact_probs(*db_, post_move));
    return base_->evaluate(post_move, is_race);
}

Probs BearoffStrategy::evaluate_board(const Board& post_move, const Board& pre_move) const {
    if (db_->is_bearoff(post_move)) return exact_probs(*db_, post_move);
    return base_->evaluate_board(post_move, pre_move);
}

Probs BearoffStrategy::evaluate_probs(const Board& post_move, bool is_race) const {
    if (db_->is_bearoff(post_move)) return exact_probs(*db_, post_move);
    return base_->evaluate_probs(post_move, is_race);
}

bool BearoffStrategy::all_bearoff(const BoardList& candidates) const {
    // An empty list is never the database's choice, so exact_choice returns -1 and the base
    // decides.
    if (candidates.empty()) return false;
    for (const Board& c : candidates)
        if (!db_->is_bearoff(c)) return false;
    return true;
}

int BearoffStrategy::exact_choice(const BoardList& candidates) const {
    if (!all_bearoff(candidates)) return -1;
    // FirstMax keeps the earliest of equal equities and starts at index 0.
    FirstMax<double> best;
    for (size_t i = 0; i < candidates.size(); ++i)
        best.offer(i, cubeless_equity_double(exact_probs(*db_, candidates[i])));
    return best.index();
}

int BearoffStrategy::best_move_index(const BoardList& candidates, const Board& pre_move) const {
    const int exact = exact_choice(candidates);
    return exact >= 0 ? exact : base_->best_move_index(candidates, pre_move);
}

int BearoffStrategy::best_move_index_by_race(const BoardList& candidates, bool is_race) const {
    const int exact = exact_choice(candidates);
    return exact >= 0 ? exact : base_->best_move_index_by_race(candidates, is_race);
}

int BearoffStrategy::best_move_index_cubeful(const BoardList& candidates, const Board& pre_move,
                                             const CubeInfo& cube, float cube_x) const {
    return cubeful_index_by_indices(*this, candidates, pre_move, cube, cube_x, -1);
}

void BearoffStrategy::best_move_indices_cubeful(const BoardList& candidates, const Board& pre_move,
                                                const CubeInfo* infos, int n_infos, float cube_x,
                                                int* out_indices) const {
    // Checked first because all_bearoff is false on an empty list, which would otherwise pass it
    // to the base.
    if (candidates.empty()) {
        // Outside the contract: no index is valid, and the base is not asked.
        for (int k = 0; k < n_infos; ++k) out_indices[k] = -1;
        return;
    }
    if (!all_bearoff(candidates)) {
        base_->best_move_indices_cubeful(candidates, pre_move, infos, n_infos, cube_x, out_indices);
        return;
    }
    // The exact values are already consistent with the board: no sanitising.
    thread_local std::vector<Probs> probs;
    probs.resize(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) probs[i] = exact_probs(*db_, candidates[i]);
    choose_cubeful_indices(probs.data(), probs.size(), infos, n_infos, cube_x, out_indices);
}

uint64_t BearoffStrategy::answer_identity() const {
    // Regenerating or reloading the database changes its generation and so this identity, as does
    // any change in the base's identity.
    return hash_mix(hash_mix(instance_id(), bearoff_identity(db_)), base_->answer_identity());
}

uint64_t bearoff_identity(const BearoffDB* db) { return db != nullptr ? db->generation() : 0; }

}  // namespace ravek
