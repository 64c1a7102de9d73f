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

// The pre-roll Probs of the side on roll at Y for a 1-ply cube decision.
Probs pre_roll_probs(const RolloutStrategy& rollout, const Board& y, const VrEntry* entry) {
    if (entry != nullptr) return entry->base_probs;
    if (rollout.is_bearoff_position(y)) return sanitized_probs(rollout.bearoff_db()->lookup_probs(y, false), y);
    const Board f = flip_board(y);
    return sanitized_probs(invert_probs(rollout.base()->evaluate_board(f, f)), y);
}

// The cube decisions of the taking-part states (their infos in `infos`).
void trial_cube_decisions(const RolloutStrategy& rollout, const Board& y, const CubeInfo* infos, int32_t k,
                          float x, const VrEntry* entry, int32_t m, int32_t first_roll, VrTable* vr_table,
                          CubeDecision* out) {
    const TrialEvalConfig& ce = rollout.cube_eval();
    if (ce.rollout_trials > 0) {
        for (int32_t j = 0; j < k; ++j) {
            const CubeRolloutResult r = rollout_cube_decision(*rollout.cube_rollout(), y, infos[j], {});
            out[j] = decide_from_cube_rollout(r, infos[j]).decision;
        }
        return;
    }
    if (ce.ply <= 1) {
        const Probs p = pre_roll_probs(rollout, y, entry);
        for (int32_t j = 0; j < k; ++j) out[j] = cube_decision_1ply(p, infos[j], state_cube_x(infos[j], x));
        return;
    }
    auto search = [&](CubeDecision* dst) {
        cubeful_cube_decisions(y, infos, k, rollout.trial_evaluator(), ce.ply, dst, 1, rollout.move_prefilter(),
                               true);
    };
    if (m != 1 || vr_table == nullptr || first_roll < 0) {
        search(out);
        return;
    }
    // The second move's decisions are the same in every trial with the same
    // first roll and states: computed once per first roll.
    MoveOneCubeCache& cache = vr_table->cube[static_cast<size_t>(first_roll)];
    const bool computed = claim_entry(vr_table->cube_state[static_cast<size_t>(first_roll)], [&] {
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

}  // namespace

int32_t cubeful_move_limit(const RolloutConfig& config) {
    return config.cubeful_late_threshold >= 1 ? config.cubeful_late_threshold : config.ultra_late_threshold;
}

uint64_t trial_cube_key(const CubeInfo& info) { return mix_cube_state(0xCBF29CE484222325ULL, info); }

TrialResult run_trial(const RolloutStrategy& rollout, const Board& start_board, bool start_is_post_move,
                      TrialCubeState* states, int32_t n_states, const DiceStream& stream, int32_t stream_length,
                      FirstRollTable* first_table, VrTable* vr_table) {
    const RolloutConfig& cfg = rollout.settings();
    n_states = std::clamp(n_states, 0, kMaxTrialCubeStates);
    const int32_t parity = start_is_post_move ? 1 : 0;
    bool live = false;
    for (int32_t i = 0; i < n_states; ++i) live = live || state_live(states[i].info);
    const bool cubeful_moves = cfg.cubeful_trial_moves && live && n_states > 0;
    const int32_t cubeful_limit = cubeful_move_limit(cfg);
    const int32_t n_trials = cfg.n_trials;

    Board y = start_board;
    if (start_is_post_move) {
        y = flip_board(start_board);
        for (int32_t i = 0; i < n_states; ++i) states[i].info = flip_cube_info(states[i].info);
    }
    const int32_t move_limit = cfg.truncation_depth > 0 ? cfg.truncation_depth : 9999;
    const int32_t last_move = std::min(std::min(stream_length, static_cast<int32_t>(stream.size())), move_limit);
    const Strategy& S = rollout.trial_evaluator();

    auto lease = trial_scratch.acquire();
    TrialScratch& scratch = *lease;
    Luck luck;
    int32_t first_roll = -1;
    Board last_post_move = start_board;  // seen by the last mover
    int32_t last_mover_move = -1;

    auto open_infos = [&](CubeInfo* out) {
        int32_t k = 0;
        for (int32_t i = 0; i < n_states; ++i) {
            if (!states[i].finished) out[k++] = states[i].info;
        }
        return k;
    };

    for (int32_t m = 0; m < last_move; ++m) {
        poll_stop();
        const DiceRoll d = stream[static_cast<size_t>(m)];
        const int32_t r = RollTable::index[static_cast<size_t>(d.die1)][static_cast<size_t>(d.die2)];
        if (m == 0) first_roll = r;
        const bool us_on_roll = m % 2 == parity;

        // 1. The second move's shared data.
        VrEntry* entry = nullptr;
        if (m == 1 && vr_table != nullptr && first_table != nullptr && first_roll >= 0) {
            CubeInfo back[kMaxTrialCubeStates];
            int32_t k = 0;
            if (cubeful_moves && 1 < cubeful_limit) {
                for (int32_t i = 0; i < n_states; ++i) {
                    if (!states[i].finished) back[k++] = flip_cube_info(states[i].info);
                }
            }
            VrEntry& e = vr_table->entries[static_cast<size_t>(first_roll)];
            claim_entry(vr_table->entry_state[static_cast<size_t>(first_roll)],
                        [&] { vr_expected_step(rollout, *first_table, first_roll, e, k > 0 ? back : nullptr, k); });
            entry = &e;
        }

        // 2. Cube life.
        const float x = entry != nullptr ? entry->cube_x : position_cube_x(y);

        // 3. Cube action.
        if (live && m > 0) {
            int32_t idx[kMaxTrialCubeStates];
            CubeInfo infos[kMaxTrialCubeStates];
            int32_t k = 0;
            for (int32_t i = 0; i < n_states; ++i) {
                const TrialCubeState& s = states[i];
                if (!s.finished && state_live(s.info) && may_double(s.info)) {
                    idx[k] = i;
                    infos[k] = s.info;
                    ++k;
                }
            }
            if (k > 0) {
                CubeDecision dec[kMaxTrialCubeStates];
                trial_cube_decisions(rollout, y, infos, k, x, entry, m, first_roll, vr_table, dec);
                for (int32_t j = 0; j < k; ++j) {
                    TrialCubeState& s = states[idx[j]];
                    if (!dec[j].should_double) continue;
                    if (dec[j].is_beaver) {
                        s.info.cube_value = doubled_cube(doubled_cube(s.info.cube_value));
                        s.info.owner = CubeOwner::OPPONENT;
                    } else if (dec[j].should_take) {
                        s.info.cube_value = doubled_cube(s.info.cube_value);
                        s.info.owner = CubeOwner::OPPONENT;
                    } else {
                        // Passed: the side on roll wins the cube as it stands.
                        double v;
                        double w;
                        if (s.info.is_money()) {
                            v = money_scale(s);
                            w = -v;
                        } else {
                            v = met_after_win(s.info.away1, s.info.away2, s.info.cube_value, s.info.is_crawford);
                            w = 1.0 - v;
                        }
                        s.result = (us_on_roll ? v : w) - s.luck;
                        s.finished = true;
                    }
                }
                const bool all_finished =
                    std::all_of(states, states + n_states, [](const TrialCubeState& s) { return s.finished; });
                if (all_finished) {
                    const Board f = flip_board(y);
                    Probs p = sanitized_probs(invert_probs(S.evaluate_board(f, f)), y);
                    if (!us_on_roll) p = invert_probs(p);
                    return trial_output(p, luck);
                }
            }
        }

        // 4. Whether variance reduction runs at this move.
        const bool vr = rollout.vr_enabled() && !(m == 0 && n_trials % 36 == 0) &&
                        !(m >= cfg.ultra_late_threshold && m % 2 == 1 && n_trials >= 288);

        // 5. Candidates.
        BoardList& candidates = scratch.candidates[static_cast<size_t>(r)];
        if (entry != nullptr) {
            candidates.clear();  // the entry holds the move
        } else if (vr) {
            for (int32_t k = 0; k < RollTable::size; ++k) {
                const RollEntry& e = RollTable::entries[static_cast<size_t>(k)];
                possible_moves_fast(y, e.die1, e.die2, scratch.candidates[static_cast<size_t>(k)]);
            }
        } else {
            possible_moves_fast(y, d.die1, d.die2, candidates);
        }

        // 6. The move strategy.
        const Strategy* M = &trial_move_strategy(rollout, m);
        const bool m_is_base = M == rollout.base().get();

        // 7. Expected values.
        std::array<Probs, RollTable::size> roll_probs_local;
        std::array<int32_t, RollTable::size> move_index_local;
        const std::array<Probs, RollTable::size>* roll_probs = nullptr;
        const std::array<int32_t, RollTable::size>* move_index = nullptr;
        std::array<double, 5> mean{};
        double mean_equity = 0.0;
        double expected_cube[kMaxTrialCubeStates] = {0.0, 0.0};
        if (vr) {
            if (entry != nullptr) {
                roll_probs = &entry->roll_probs;
                move_index = &entry->move_index;
                mean = entry->mean_probs;
                mean_equity = entry->mean_equity;
            } else {
                for (int32_t k = 0; k < RollTable::size; ++k) {
                    roll_probs_local[static_cast<size_t>(k)] = trial_move_probs(
                        rollout, scratch.candidates[static_cast<size_t>(k)], y, S, &move_index_local[static_cast<size_t>(k)]);
                    const int32_t w = RollTable::entries[static_cast<size_t>(k)].weight;
                    for (size_t c = 0; c < 5; ++c) {
                        mean[c] += w * static_cast<double>(roll_probs_local[static_cast<size_t>(k)][c]);
                    }
                }
                for (size_t c = 0; c < 5; ++c) mean[c] /= RollTable::total_weight;
                mean_equity = 2.0 * mean[0] - 1.0 + mean[1] - mean[3] + mean[2] - mean[4];
                roll_probs = &roll_probs_local;
                move_index = &move_index_local;
            }
            if (live) {
                for (int32_t i = 0; i < n_states; ++i) {
                    if (states[i].finished) continue;
                    double sum = 0.0;
                    for (int32_t k = 0; k < RollTable::size; ++k) {
                        sum += RollTable::entries[static_cast<size_t>(k)].weight *
                               state_value((*roll_probs)[static_cast<size_t>(k)], states[i],
                                           state_cube_x(states[i].info, x));
                    }
                    expected_cube[i] = sum / RollTable::total_weight;
                }
            }
        }

        // 8. The move, by one rule wherever it is made (trial_move_choice).
        Board c = y;
        if (entry != nullptr) {
            c = entry->chosen_board[static_cast<size_t>(r)];
        } else if (candidates.size() == 1) {
            c = candidates[0];
        } else if (candidates.size() > 1) {
            CubeInfo open[kMaxTrialCubeStates];
            const int32_t k = cubeful_moves && m < cubeful_limit ? open_infos(open) : 0;
            const float move_x = k > 0 ? state_cube_x(open[0], x) : x;
            if (m == 0 && first_table != nullptr) {
                // Every trial plays the table's first move, so the second
                // move's shared data always belongs to the position the trial
                // reached.
                claim_entry(first_table->state[static_cast<size_t>(r)], [&] {
                    first_roll_move(rollout, y, r, *first_table, k > 0 ? open : nullptr, k, move_x);
                });
                c = first_table->board[static_cast<size_t>(r)];
            } else {
                // Where variance reduction ran, it has made the base's choice.
                const int32_t made = k == 0 && m_is_base && move_index != nullptr ? (*move_index)[static_cast<size_t>(r)] : -1;
                const int32_t index =
                    made >= 0 ? made : trial_move_choice(rollout, *M, candidates, y, open, k, move_x);
                c = candidates[static_cast<size_t>(index)];
            }
        }

        // 9. Luck: the 1-ply value of the best move for this roll against its
        // mean over all rolls.
        if (vr) {
            const Probs& a = (*roll_probs)[static_cast<size_t>(r)];
            std::array<double, 5> delta{};
            for (size_t k = 0; k < 5; ++k) delta[k] = static_cast<double>(a[k]) - mean[k];
            const double dg = 2.0 * a[0] - 1.0 + a[1] - a[3] + a[2] - a[4] - mean_equity;
            luck.add(delta, dg, us_on_roll);
            if (live) {
                for (int32_t i = 0; i < n_states; ++i) {
                    if (states[i].finished) continue;
                    const double dv = state_value(a, states[i], state_cube_x(states[i].info, x)) - expected_cube[i];
                    states[i].luck += us_on_roll ? dv : -dv;
                }
            }
        }

        last_post_move = c;
        last_mover_move = m;

        // 10. Game over.
        if (const int code = check_game_over(c)) {
            const Probs p = terminal_probs(code);  // the mover's view
            if (live) {
                for (int32_t i = 0; i < n_states; ++i) {
                    TrialCubeState& s = states[i];
                    if (s.finished) continue;
                    const double v = static_cast<double>(finished_state_value(p, s.info));
                    if (s.info.is_money()) {
                        const double scaled = v * money_scale(s);
                        s.result = (us_on_roll ? scaled : -scaled) - s.luck;
                    } else {
                        s.result = (us_on_roll ? v : 1.0 - v) - s.luck;
                    }
                    s.finished = true;
                }
            }
            const Probs ours = us_on_roll ? p : invert_probs(p);
            if (!live) settle_dead_trial(states, n_states, ours, luck, us_on_roll);
            return trial_output(ours, luck);
        }

        // 11. The other side's turn.
        y = flip_board(c);
        for (int32_t i = 0; i < n_states; ++i) {
            if (!states[i].finished) states[i].info = flip_cube_info(states[i].info);
        }
    }

    // Truncation: value the position after the last move.
    if (last_mover_move < 0) {
        // No move was played (an empty stream): the start itself.
        last_post_move = start_is_post_move ? start_board : flip_board(start_board);
        last_mover_move = start_is_post_move ? parity : 1 - parity;
    }
    const Board& h = last_post_move;
    const bool last_is_us = last_mover_move % 2 == parity;
    bool any_open = false;
    for (int32_t i = 0; i < n_states; ++i) any_open = any_open || !states[i].finished;
    const int32_t tply = rollout.effective_truncation_ply();

    Probs p{};  // the last mover's Probs after h
    if (live && tply > 1 && any_open) {
        CubeInfo open[kMaxTrialCubeStates];
        int32_t idx[kMaxTrialCubeStates];
        int32_t k = 0;
        for (int32_t i = 0; i < n_states; ++i) {
            if (!states[i].finished) {
                idx[k] = i;
                open[k++] = states[i].info;
            }
        }
        float equities[kMaxTrialCubeStates] = {0.0f, 0.0f};
        Probs on_roll{};
        cubeful_equities_pre_roll(y, open, k, S, tply, equities, 1, rollout.move_prefilter(), &on_roll, true);
        p = sanitized_probs(invert_probs(on_roll), h);
        for (int32_t j = 0; j < k; ++j) {
            TrialCubeState& s = states[idx[j]];
            const double e = equities[j];
            if (s.info.is_money()) {
                const double v = e * money_scale(s);
                s.result = (last_is_us ? -v : v) - s.luck;
            } else {
                const double mwc = eq2mwc(static_cast<float>(e), s.info.away1, s.info.away2, s.info.cube_value,
                                          s.info.is_crawford);
                s.result = (last_is_us ? 1.0 - mwc : mwc) - s.luck;
            }
            s.finished = true;
        }
    } else {
        if (rollout.is_bearoff_position(h)) {
            p = rollout.bearoff_db()->lookup_probs(h, true);
        } else if (tply < 2) {
            p = rollout.truncation_strategy()->evaluate_board(h, h);
        } else {
            const CubeInfo dead = dead_money_cube();
            float equity = 0.0f;
            Probs on_roll{};
            cubeful_equities_pre_roll(y, &dead, 1, S, tply, &equity, 1, rollout.move_prefilter(), &on_roll, true);
            p = invert_probs(on_roll);
        }
        sanitize_probs(p, h);
        if (live) {
            const float x = position_cube_x(y);
            for (int32_t i = 0; i < n_states; ++i) {
                TrialCubeState& s = states[i];
                if (s.finished) continue;
                TrialCubeState mover = s;
                mover.info = flip_cube_info(s.info);
                const double v = state_value(p, mover, state_cube_x(mover.info, x));
                if (s.info.is_money()) {
                    s.result = (last_is_us ? v : -v) - s.luck;
                } else {
                    s.result = (last_is_us ? v : 1.0 - v) - s.luck;
                }
                s.finished = true;
            }
        }
    }
    const Probs ours = last_is_us ? p : invert_probs(p);
    // The states were turned to the side to roll next.
    if (!live) settle_dead_trial(states, n_states, ours, luck, !last_is_us);
    return trial_output(ours, luck);
}

}  // namespace ravek
