#include "rollout/rollout_trial.h"

#include <algorithm>
#include <array>

#include "bearoff/bearoff_db.h"
#include "core/board.h"
#include "core/movegen.h"
#include "core/roll_table.h"
#include "core/scratch_stack.h"
#include "core/stop.h"
#include "cube/cube_theory.h"
#include "cube/cubeful_rules.h"
#include "search/cubeful_search.h"
#include "cube/match_equity.h"
#include "rollout/cube_rollout_decision.h"
#include "rollout/rollout_drivers.h"
#include "rollout/rollout_strategy.h"
#include "rollout/trial_tables.h"

namespace ravek {

namespace {

thread_local ScratchStack<TrialScratch> trial_scratch;

bool state_live(const CubeInfo& info) { return info.max_cube_value < 1 || info.cube_value < info.max_cube_value; }

// Money values of a state are reported in units of its starting cube.
double money_scale(const TrialCubeState& s) {
    return s.info.is_money() ? static_cast<double>(s.info.cube_value) / static_cast<double>(s.base_cube) : 1.0;
}

// The value of a state for Probs p of the side whose view s.info has: a live
// cube by the cube formulas, a dead one cubelessly.
double state_value(const Probs& p, const TrialCubeState& s, float x) {
    return static_cast<double>(cube_rule_value(p, s.info, x)) * money_scale(s);
}

// Settles a state at value v seen by one side (seen_by_us: that side is us),
// with the luck of the dice removed. The other side's value is -v in money
// play and 1 - v (its MWC) in a match.
void settle_state(TrialCubeState& s, double v, bool seen_by_us) {
    const double ours = seen_by_us ? v : s.info.is_money() ? -v : 1.0 - v;
    s.result = ours - s.luck;
    s.finished = true;
}

// The luck the trial accumulates from the reporting side's view.
struct Luck {
    std::array<double, 5> probs{};
    double equity = 0.0;

    // deltas: the mover's Probs minus their expectation; us: the mover is the
    // reporting side.
    void add(const std::array<double, 5>& d, double dg, bool us) {
        if (us) {
            for (size_t c = 0; c < 5; ++c) probs[c] += d[c];
            equity += dg;
        } else {
            probs[0] -= d[0];
            probs[1] += d[3];
            probs[2] += d[4];
            probs[3] += d[1];
            probs[4] += d[2];
            equity -= dg;
        }
    }
};

// Our Probs minus the probability luck, component by component.
Probs luck_removed(const Probs& ours, const Luck& luck) {
    Probs out{};
    for (size_t c = 0; c < 5; ++c) out[c] = static_cast<float>(static_cast<double>(ours[c]) - luck.probs[c]);
    return out;
}

// Settles the states of a trial without a live cube: money by the cubeless
// equity, match by the cubeless MWC, both with the luck of the dice removed
// (the MWC is linear in the probabilities, so removing the probability luck
// removes its luck exactly).
void settle_dead_trial(TrialCubeState* states, int32_t n_states, const Probs& ours, const Luck& luck,
                       bool info_is_ours) {
    for (int32_t i = 0; i < n_states; ++i) {
        TrialCubeState& s = states[i];
        if (s.finished) continue;
        const CubeInfo info = info_is_ours ? s.info : flip_cube_info(s.info);
        if (info.is_money()) {
            s.result = static_cast<double>(info.cube_value) * (cubeless_equity_double(ours) - luck.equity) /
                       static_cast<double>(s.base_cube);
        } else {
            s.result = cubeless_mwc(luck_removed(ours, luck), info.away1, info.away2, info.cube_value, info.is_crawford);
        }
        s.finished = true;
    }
}

TrialResult trial_output(const Probs& ours, const Luck& luck) {
    TrialResult r;
    r.probs = luck_removed(ours, luck);
    r.equity = cubeless_equity_double(ours) - luck.equity;
    r.scalar_vr_equity = r.equity;
    return r;
}

// What one trial carries from move to move.
struct TrialRun {
    const RolloutStrategy& rollout;
    const RolloutConfig& config;
    const Strategy& evaluator;  // the 1-ply evaluator: the bearoff wrapper, else the base
    TrialCubeState* states;
    int32_t n_states;
    FirstRollTable* first_table;  // may be null
    VrTable* vr_table;            // may be null
    TrialScratch& scratch;
    int32_t us_parity;   // we are on roll at the moves m with m % 2 == us_parity
    bool live;           // some state's cube could still be turned at the start
    bool cubeful_moves;  // moves below cubeful_limit are chosen by cubeful equity
    int32_t cubeful_limit;
    Board on_roll;  // the pre-roll board of the side on roll
    Luck luck;
    int32_t first_roll = -1;  // the first roll's index into RollTable
    // The last post-move board, seen by the last mover; before any move, the
    // start as the side that moved into it sees it.
    Board last_post_move;
    bool last_mover_is_us;

    TrialRun(const RolloutStrategy& r, const Board& start_board, bool start_is_post_move, TrialCubeState* s,
             int32_t n, FirstRollTable* first, VrTable* vr, TrialScratch& lists)
        : rollout(r),
          config(r.settings()),
          evaluator(r.trial_evaluator()),
          states(s),
          n_states(std::clamp(n, 0, kMaxTrialCubeStates)),
          first_table(first),
          vr_table(vr),
          scratch(lists),
          us_parity(start_is_post_move ? 1 : 0),
          live(std::any_of(s, s + n_states, [](const TrialCubeState& st) { return state_live(st.info); })),
          cubeful_moves(config.cubeful_trial_moves && live && n_states > 0),
          cubeful_limit(cubeful_move_limit(config)),
          on_roll(start_is_post_move ? flip_board(start_board) : start_board),
          last_post_move(start_is_post_move ? start_board : flip_board(start_board)),
          last_mover_is_us(start_is_post_move) {
        // The states are seen by the side on roll.
        if (start_is_post_move) {
            for (int32_t i = 0; i < n_states; ++i) states[i].info = flip_cube_info(states[i].info);
        }
    }
};

// One move of a trial.
struct TrialMove {
    int32_t number = 0;  // counted from 0
    DiceRoll dice{};
    int32_t roll = 0;  // index into RollTable
    bool us_on_roll = false;
    const VrEntry* entry = nullptr;  // the second move's shared data
    float cube_x = 0.0f;             // the cube life of the position on roll
    bool vr = false;                 // variance reduction runs at this move
};

// What variance reduction expects at one move: the Probs after the 1-ply best
// move of each of the 21 rolls, their mean, and each open state's mean
// cubeful value.
struct VrExpectation {
    std::array<Probs, RollTable::size> own_roll_probs;  // computed here when there is no shared data
    std::array<int32_t, RollTable::size> own_move_index;
    const std::array<Probs, RollTable::size>* roll_probs = nullptr;
    const std::array<int32_t, RollTable::size>* move_index = nullptr;  // the 1-ply choice of each roll
    RollMean mean;
    double cube[kMaxTrialCubeStates] = {0.0, 0.0};

    VrExpectation() = default;
    VrExpectation(const VrExpectation&) = delete;  // it may point into itself
    VrExpectation& operator=(const VrExpectation&) = delete;
};

// The infos of the states not finished yet (their indices in `index` when it
// is not null); their number.
int32_t open_states(const TrialRun& t, CubeInfo* infos, int32_t* index) {
    int32_t k = 0;
    for (int32_t i = 0; i < t.n_states; ++i) {
        if (t.states[i].finished) continue;
        if (index != nullptr) index[k] = i;
        infos[k++] = t.states[i].info;
    }
    return k;
}

// The second move's shared data: computed once per first roll by the trial
// that claims it (cubeful for the open states, taken back to the first
// mover's view, when the second move is chosen cubefully), read by the rest.
const VrEntry* second_move_entry(const TrialRun& t) {
    if (t.vr_table == nullptr || t.first_table == nullptr || t.first_roll < 0) return nullptr;
    CubeInfo back[kMaxTrialCubeStates];
    int32_t k = 0;
    if (t.cubeful_moves && 1 < t.cubeful_limit) {
        k = open_states(t, back, nullptr);
        for (int32_t j = 0; j < k; ++j) back[j] = flip_cube_info(back[j]);
    }
    VrEntry& e = t.vr_table->entries[static_cast<size_t>(t.first_roll)];
    claim_entry(t.vr_table->entry_state[static_cast<size_t>(t.first_roll)], [&] {
        vr_expected_step(t.rollout, *t.first_table, t.first_roll, e, k > 0 ? back : nullptr, k);
    });
    return &e;
}

// Variance reduction is left out where it gains little: at move 0 of a
// rollout whose trial count is a multiple of 36 (the stratified first roll
// is balanced already) and, from 288 trials on, at the odd late moves.
bool vr_runs_at(const TrialRun& t, int32_t m) {
    const int32_t n_trials = t.config.n_trials;
    return t.rollout.vr_enabled() && !(m == 0 && n_trials % 36 == 0) &&
           !(m >= t.config.ultra_late_threshold && m % 2 == 1 && n_trials >= 288);
}

TrialMove begin_move(TrialRun& t, int32_t m, const DiceRoll& dice) {
    TrialMove move;
    move.number = m;
    move.dice = dice;
    move.roll = RollTable::index[static_cast<size_t>(dice.die1)][static_cast<size_t>(dice.die2)];
    if (m == 0) t.first_roll = move.roll;
    move.us_on_roll = m % 2 == t.us_parity;
    if (m == 1) move.entry = second_move_entry(t);
    move.cube_x = move.entry != nullptr ? move.entry->cube_x : position_cube_x(t.on_roll);
    move.vr = vr_runs_at(t, m);
    return move;
}

// The pre-roll Probs of the side on roll for a 1-ply cube decision.
Probs pre_roll_probs(const TrialRun& t, const TrialMove& move) {
    if (move.entry != nullptr) return move.entry->base_probs;
    const Board& y = t.on_roll;
    if (t.rollout.is_bearoff_position(y)) return sanitized_probs(t.rollout.bearoff_db()->lookup_probs(y, false), y);
    const Board f = flip_board(y);
    return sanitized_probs(invert_probs(t.rollout.base()->evaluate_board(f, f)), y);
}

// The second move's N-ply cube decisions are the same in every trial with
// the same first roll and states: computed once per first roll by search(),
// and read by every trial whose states match the cached ones.
template <class Search>
void cached_second_move_decisions(VrTable& vr_table, int32_t first_roll, const CubeInfo* infos, int32_t k,
                                  Search&& search, CubeDecision* out) {
    MoveOneCubeCache& cache = vr_table.cube[static_cast<size_t>(first_roll)];
    const bool computed = claim_entry(vr_table.cube_state[static_cast<size_t>(first_roll)], [&] {
        search(out);
        cache.mask = 0;
        for (int32_t j = 0; j < k && j < kMaxTrialCubeStates; ++j) {
            cache.keys[static_cast<size_t>(j)] = trial_cube_key(infos[j]);
            cache.decisions[static_cast<size_t>(j)] = out[j];
            cache.mask = static_cast<uint8_t>(cache.mask | (1u << j));
        }
    });
    if (computed) return;
    bool usable = k <= kMaxTrialCubeStates;
    for (int32_t j = 0; usable && j < k; ++j) {
        usable = (cache.mask & (1u << j)) != 0 && cache.keys[static_cast<size_t>(j)] == trial_cube_key(infos[j]);
    }
    if (usable) {
        for (int32_t j = 0; j < k; ++j) out[j] = cache.decisions[static_cast<size_t>(j)];
    } else {
        search(out);
    }
}

// The cube decisions of the taking-part states (their infos in `infos`), by
// the rollout's cube setting: a nested rollout, 1 ply or an N-ply search.
void trial_cube_decisions(const TrialRun& t, const TrialMove& move, const CubeInfo* infos, int32_t k,
                          CubeDecision* out) {
    const TrialEvalConfig& ce = t.rollout.cube_eval();
    if (ce.rollout_trials > 0) {
        for (int32_t j = 0; j < k; ++j) {
            const CubeRolloutResult r = rollout_cube_decision(*t.rollout.cube_rollout(), t.on_roll, infos[j], {});
            out[j] = decide_from_cube_rollout(r, infos[j]).decision;
        }
        return;
    }
    if (ce.ply <= 1) {
        const Probs p = pre_roll_probs(t, move);
        for (int32_t j = 0; j < k; ++j) out[j] = cube_decision_1ply(p, infos[j], state_cube_x(infos[j], move.cube_x));
        return;
    }
    auto search = [&](CubeDecision* dst) {
        cubeful_cube_decisions(t.on_roll, infos, k, t.rollout.trial_evaluator(), ce.ply, dst, 1,
                               t.rollout.move_prefilter(), true);
    };
    if (move.number != 1 || t.vr_table == nullptr || t.first_roll < 0) {
        search(out);
    } else {
        cached_second_move_decisions(*t.vr_table, t.first_roll, infos, k, search, out);
    }
}

// A double is beavered (the cube doubles twice), taken (it doubles) or passed
// (the side on roll wins the cube as it stands, which settles the state).
void apply_cube_decision(TrialCubeState& s, const CubeDecision& d, bool us_on_roll) {
    if (!d.should_double) return;
    if (d.is_beaver) {
        s.info.cube_value = doubled_cube(doubled_cube(s.info.cube_value));
        s.info.owner = CubeOwner::OPPONENT;
    } else if (d.should_take) {
        s.info.cube_value = doubled_cube(s.info.cube_value);
        s.info.owner = CubeOwner::OPPONENT;
    } else {
        const double won = s.info.is_money()
                               ? money_scale(s)
                               : met_after_win(s.info.away1, s.info.away2, s.info.cube_value, s.info.is_crawford);
        settle_state(s, won, us_on_roll);
    }
}

// The cube action of the side on roll in every open state that is live and
// may double. True when it left every state finished.
bool take_cube_action(TrialRun& t, const TrialMove& move) {
    if (!t.live || move.number == 0) return false;
    int32_t index[kMaxTrialCubeStates];
    CubeInfo infos[kMaxTrialCubeStates];
    int32_t k = 0;
    for (int32_t i = 0; i < t.n_states; ++i) {
        const TrialCubeState& s = t.states[i];
        if (!s.finished && state_live(s.info) && may_double(s.info)) {
            index[k] = i;
            infos[k] = s.info;
            ++k;
        }
    }
    if (k == 0) return false;
    CubeDecision decisions[kMaxTrialCubeStates];
    trial_cube_decisions(t, move, infos, k, decisions);
    for (int32_t j = 0; j < k; ++j) apply_cube_decision(t.states[index[j]], decisions[j], move.us_on_roll);
    return std::all_of(t.states, t.states + t.n_states, [](const TrialCubeState& s) { return s.finished; });
}

// Every state was settled by a cube action: the trial ends with the 1-ply
// Probs of the side on roll, before its roll.
TrialResult end_after_cube_action(const TrialRun& t, const TrialMove& move) {
    const Board f = flip_board(t.on_roll);
    Probs p = sanitized_probs(invert_probs(t.evaluator.evaluate_board(f, f)), t.on_roll);
    if (!move.us_on_roll) p = invert_probs(p);
    return trial_output(p, t.luck);
}

// The candidates for the roll that came, in the thread's list for it; where
// variance reduction runs without shared data, the lists of all 21 rolls
// (the shared data holds the move itself: no candidates).
BoardList& fill_candidates(TrialRun& t, const TrialMove& move) {
    BoardList& candidates = t.scratch.candidates[static_cast<size_t>(move.roll)];
    if (move.entry != nullptr) {
        candidates.clear();
    } else if (move.vr) {
        for (int32_t k = 0; k < RollTable::size; ++k) {
            const RollEntry& e = RollTable::entries[static_cast<size_t>(k)];
            possible_moves_fast(t.on_roll, e.die1, e.die2, t.scratch.candidates[static_cast<size_t>(k)]);
        }
    } else {
        possible_moves_fast(t.on_roll, move.dice.die1, move.dice.die2, candidates);
    }
    return candidates;
}

// The expectation of variance reduction at this move: the shared data's at
// move 1, else the 1-ply best move of every roll; with a live cube, each
// open state's mean cubeful value over the rolls.
void expect_rolls(TrialRun& t, const TrialMove& move, VrExpectation& e) {
    if (move.entry != nullptr) {
        e.roll_probs = &move.entry->roll_probs;
        e.move_index = &move.entry->move_index;
        e.mean.probs = move.entry->mean_probs;
        e.mean.equity = move.entry->mean_equity;
    } else {
        for (int32_t k = 0; k < RollTable::size; ++k) {
            e.own_roll_probs[static_cast<size_t>(k)] =
                trial_move_probs(t.rollout, t.scratch.candidates[static_cast<size_t>(k)], t.on_roll, t.evaluator,
                                 &e.own_move_index[static_cast<size_t>(k)]);
        }
        e.mean = roll_mean(e.own_roll_probs);
        e.roll_probs = &e.own_roll_probs;
        e.move_index = &e.own_move_index;
    }
    if (!t.live) return;
    for (int32_t i = 0; i < t.n_states; ++i) {
        const TrialCubeState& s = t.states[i];
        if (s.finished) continue;
        double sum = 0.0;
        for (int32_t k = 0; k < RollTable::size; ++k) {
            sum += RollTable::entries[static_cast<size_t>(k)].weight *
                   state_value((*e.roll_probs)[static_cast<size_t>(k)], s, state_cube_x(s.info, move.cube_x));
        }
        e.cube[i] = sum / RollTable::total_weight;
    }
}

// The move played (its post-move board), by one rule wherever a move is made
// (trial_move_choice): the shared data's at move 1; at move 0 the first-roll
// table's, so that the second move's shared data always belongs to the
// position the trial reached; else the move strategy's choice.
Board play_trial_move(TrialRun& t, const TrialMove& move, const BoardList& candidates, const VrExpectation& e) {
    const size_t r = static_cast<size_t>(move.roll);
    if (move.entry != nullptr) return move.entry->chosen_board[r];
    if (candidates.empty()) return t.on_roll;
    if (candidates.size() == 1) return candidates[0];
    CubeInfo open[kMaxTrialCubeStates];
    const int32_t k = t.cubeful_moves && move.number < t.cubeful_limit ? open_states(t, open, nullptr) : 0;
    const float move_x = k > 0 ? state_cube_x(open[0], move.cube_x) : move.cube_x;
    if (move.number == 0 && t.first_table != nullptr) {
        claim_entry(t.first_table->state[r], [&] {
            first_roll_move(t.rollout, t.on_roll, move.roll, *t.first_table, k > 0 ? open : nullptr, k, move_x);
        });
        return t.first_table->board[r];
    }
    const Strategy& mover = trial_move_strategy(t.rollout, move.number);
    // Where variance reduction ran, it has made the base's choice.
    const bool base_plays = &mover == t.rollout.base().get();
    const int32_t made = k == 0 && base_plays && e.move_index != nullptr ? (*e.move_index)[r] : -1;
    const int32_t index =
        made >= 0 ? made : trial_move_choice(t.rollout, mover, candidates, t.on_roll, open, k, move_x);
    return candidates[static_cast<size_t>(index)];
}

// The luck of the roll that came: the 1-ply value of its best move against
// the mean over all rolls, cubeless and, with a live cube, per open state.
void add_move_luck(TrialRun& t, const TrialMove& move, const VrExpectation& e) {
    const Probs& a = (*e.roll_probs)[static_cast<size_t>(move.roll)];
    std::array<double, 5> delta{};
    for (size_t k = 0; k < 5; ++k) delta[k] = static_cast<double>(a[k]) - e.mean.probs[k];
    const double dg = cubeless_equity_double(a) - e.mean.equity;
    t.luck.add(delta, dg, move.us_on_roll);
    if (!t.live) return;
    for (int32_t i = 0; i < t.n_states; ++i) {
        TrialCubeState& s = t.states[i];
        if (s.finished) continue;
        const double dv = state_value(a, s, state_cube_x(s.info, move.cube_x)) - e.cube[i];
        s.luck += move.us_on_roll ? dv : -dv;
    }
}

// The game ended with the move just played: the open states are settled by
// its result (code: check_game_over of the post-move board).
TrialResult end_at_game_over(TrialRun& t, const TrialMove& move, int code) {
    const Probs p = terminal_probs(code);  // the mover's view
    if (t.live) {
        for (int32_t i = 0; i < t.n_states; ++i) {
            TrialCubeState& s = t.states[i];
            if (s.finished) continue;
            const double v = static_cast<double>(finished_state_value(p, s.info));
            settle_state(s, s.info.is_money() ? v * money_scale(s) : v, move.us_on_roll);
        }
    }
    const Probs ours = move.us_on_roll ? p : invert_probs(p);
    if (!t.live) settle_dead_trial(t.states, t.n_states, ours, t.luck, move.us_on_roll);
    return trial_output(ours, t.luck);
}

// The other side is on roll: the board and the open states turn to its view.
void pass_turn(TrialRun& t, const Board& played) {
    t.on_roll = flip_board(played);
    for (int32_t i = 0; i < t.n_states; ++i) {
        if (!t.states[i].finished) t.states[i].info = flip_cube_info(t.states[i].info);
    }
}

// Cubeful truncation: the N-ply cubeful search values the open states from
// the side on roll. Returns the last mover's Probs after `last`.
Probs settle_by_cubeful_search(TrialRun& t, const Board& last, int32_t ply) {
    CubeInfo open[kMaxTrialCubeStates];
    int32_t index[kMaxTrialCubeStates];
    const int32_t k = open_states(t, open, index);
    float equities[kMaxTrialCubeStates] = {0.0f, 0.0f};
    Probs on_roll{};
    cubeful_equities_pre_roll(t.on_roll, open, k, t.evaluator, ply, equities, 1, t.rollout.move_prefilter(), &on_roll,
                              true);
    for (int32_t j = 0; j < k; ++j) {
        TrialCubeState& s = t.states[index[j]];
        const double e = equities[j];
        const double v = s.info.is_money() ? e * money_scale(s)
                                           : eq2mwc(static_cast<float>(e), s.info.away1, s.info.away2,
                                                    s.info.cube_value, s.info.is_crawford);
        settle_state(s, v, !t.last_mover_is_us);
    }
    return sanitized_probs(invert_probs(on_roll), last);
}

// The last mover's Probs after `last` at truncation, cubeless: exact in a
// bearoff, else the truncation strategy at 1 ply, else the N-ply search
// under a dead cube.
Probs truncation_probs(const TrialRun& t, const Board& last, int32_t ply) {
    Probs p{};
    if (t.rollout.is_bearoff_position(last)) {
        p = t.rollout.bearoff_db()->lookup_probs(last, true);
    } else if (ply < 2) {
        p = t.rollout.truncation_strategy()->evaluate_board(last, last);
    } else {
        const CubeInfo dead = dead_money_cube();
        float equity = 0.0f;
        Probs on_roll{};
        cubeful_equities_pre_roll(t.on_roll, &dead, 1, t.evaluator, ply, &equity, 1, t.rollout.move_prefilter(),
                                  &on_roll, true);
        p = invert_probs(on_roll);
    }
    sanitize_probs(p, last);
    return p;
}

// Settles the open states by the cube formulas on the last mover's Probs p,
// each state seen by the last mover.
void settle_live_at_truncation(TrialRun& t, const Probs& p) {
    const float x = position_cube_x(t.on_roll);
    for (int32_t i = 0; i < t.n_states; ++i) {
        TrialCubeState& s = t.states[i];
        if (s.finished) continue;
        TrialCubeState mover = s;
        mover.info = flip_cube_info(s.info);
        settle_state(s, state_value(p, mover, state_cube_x(mover.info, x)), t.last_mover_is_us);
    }
}

// Truncation: the position after the last move (the start when no move was
// played) is valued and every open state settled.
TrialResult end_at_truncation(TrialRun& t) {
    const Board& last = t.last_post_move;
    const bool any_open =
        std::any_of(t.states, t.states + t.n_states, [](const TrialCubeState& s) { return !s.finished; });
    const int32_t ply = t.rollout.effective_truncation_ply();
    Probs p{};  // the last mover's Probs after `last`
    if (t.live && ply > 1 && any_open) {
        p = settle_by_cubeful_search(t, last, ply);
    } else {
        p = truncation_probs(t, last, ply);
        if (t.live) settle_live_at_truncation(t, p);
    }
    const Probs ours = t.last_mover_is_us ? p : invert_probs(p);
    // The states were turned to the side to roll next.
    if (!t.live) settle_dead_trial(t.states, t.n_states, ours, t.luck, !t.last_mover_is_us);
    return trial_output(ours, t.luck);
}

}  // namespace

int32_t cubeful_move_limit(const RolloutConfig& config) {
    return config.cubeful_late_threshold >= 1 ? config.cubeful_late_threshold : config.ultra_late_threshold;
}

uint64_t trial_cube_key(const CubeInfo& info) { return mix_cube_state(0xCBF29CE484222325ULL, info); }

TrialResult run_trial(const RolloutStrategy& rollout, const Board& start_board, bool start_is_post_move,
                      TrialCubeState* states, int32_t n_states, const DiceStream& stream, int32_t stream_length,
                      FirstRollTable* first_table, VrTable* vr_table) {
    auto lease = trial_scratch.acquire();
    TrialRun t(rollout, start_board, start_is_post_move, states, n_states, first_table, vr_table, *lease);
    const int32_t move_limit = t.config.truncation_depth > 0 ? t.config.truncation_depth : 9999;
    const int32_t last_move = std::min(std::min(stream_length, static_cast<int32_t>(stream.size())), move_limit);
    for (int32_t m = 0; m < last_move; ++m) {
        poll_stop();
        const TrialMove move = begin_move(t, m, stream[static_cast<size_t>(m)]);
        if (take_cube_action(t, move)) return end_after_cube_action(t, move);
        const BoardList& candidates = fill_candidates(t, move);
        VrExpectation expected;
        if (move.vr) expect_rolls(t, move, expected);
        const Board played = play_trial_move(t, move, candidates, expected);
        if (move.vr) add_move_luck(t, move, expected);
        t.last_post_move = played;
        t.last_mover_is_us = move.us_on_roll;
        if (const int code = check_game_over(played)) return end_at_game_over(t, move, code);
        pass_turn(t, played);
    }
    return end_at_truncation(t);
}

}  // namespace ravek
