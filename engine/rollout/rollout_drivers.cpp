#include "rollout/rollout_drivers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/board.h"
#include "core/scratch_stack.h"
#include "core/stop.h"
#include "cube/cubeful_rules.h"
#include "search/cubeful_search.h"
#include "rollout/cancelled.h"
#include "rollout/rollout_trial.h"
#include "rollout/trial_tables.h"
#include "search/multiply_strategy.h"
#include "runtime/position_cache.h"
#include "runtime/threadpool.h"

namespace ravek {

namespace {

constexpr int32_t kChunk = 8;
// Trials whose dice and results a call holds at once (a multiple of kChunk):
// windows of them run one after another and are summed in trial order, so a
// rollout of any size needs memory for this many only.
constexpr int32_t kWindow = 4096;

// Running sums of one statistic.
struct Moments {
    double sum = 0.0;
    double sum_sq = 0.0;
    void add(double x) {
        sum += x;
        sum_sq += x * x;
    }
    void add(const Moments& o) {
        sum += o.sum;
        sum_sq += o.sum_sq;
    }
};

struct TrialMoments {
    Moments equity;
    std::array<Moments, 5> probs;
    void add(const TrialResult& t) {
        equity.add(t.equity);
        for (size_t c = 0; c < 5; ++c) probs[c].add(static_cast<double>(t.probs[c]));
    }
    void add(const TrialMoments& o) {
        equity.add(o.equity);
        for (size_t c = 0; c < 5; ++c) probs[c].add(o.probs[c]);
    }
};

struct CubeTrialRecord {
    double nd = 0.0;
    double dt = 0.0;
    TrialResult trial;
};

struct CubeMoments {
    Moments nd;
    Moments dt;
    TrialMoments trials;
    void add(const CubeMoments& o) {
        nd.add(o.nd);
        dt.add(o.dt);
        trials.add(o.trials);
    }
};

// Every thread of a rollout starts from empty N-ply and cubeful caches of its
// own, once per call; a nested rollout keeps those of the trial it serves
// (every key names all its value depends on).
std::atomic<uint64_t> next_call_id{1};
thread_local uint64_t caches_started_for = 0;

void start_thread_caches(const RolloutStrategy& rollout, uint64_t call_id) {
    if (rollout.is_nested() || caches_started_for == call_id) return;
    MultiPlyStrategy::clear_cache();
    clear_cubeful_cache();
    caches_started_for = call_id;
}

[[noreturn]] void throw_cancelled() { throw RolloutCancelled(); }

// The flag a rollout's threads stop at: a nested rollout has none of its own.
const std::atomic<bool>* cancel_flag_of(const RolloutStrategy& r) {
    return r.is_nested() ? nullptr : r.settings().cancel_flag;
}

// What every driver call prepares: the thread count, the progress interval
// and the shared tables.
struct RolloutCall {
    const RolloutStrategy& rollout;
    RolloutStrategy::WorkingFor working;  // the calling thread works for it
    uint64_t id = next_call_id.fetch_add(1, std::memory_order_relaxed);
    // Every thread of the call stops at its next check once the rollout is
    // cancelled, as it does when the call is stopped.
    StopLink cancellation;
    int32_t n_trials;
    int32_t threads;
    int32_t interval;  // 0: no progress
    bool precompute;
    TrialDiceSource dice;
    std::atomic<int32_t> done{0};  // trials of the batch in progress, for progress reports
    SharedPositionCache* shared = nullptr;
    std::unique_ptr<FirstRollTable> first = std::make_unique<FirstRollTable>();
    std::unique_ptr<VrTable> vr = std::make_unique<VrTable>();

    RolloutCall(const RolloutStrategy& r, const RolloutProgress& progress)
        : rollout(r),
          working(r),
          cancellation(cancel_flag_of(r), &throw_cancelled),
          n_trials(r.settings().n_trials),
          threads(1),
          interval(0),
          precompute(false) {
        dice = r.prepared_dice();
        start_thread_caches(r, id);
        const int32_t depth = r.settings().truncation_depth;
        threads = std::max(1, std::min({n_trials, rollout_thread_count(r.settings()), hardware_threads()}));
        precompute = depth == 0 || depth >= 2;
        interval = progress ? std::max(1, n_trials / 100) : 0;
        if (threads > 1) shared = &r.prepared_shared_cache();
        // A one-thread call cancelled already stops before it fills its tables;
        // on several threads the workers stop at their next check.
        if (threads <= 1 && cancelled()) throw RolloutCancelled();
    }

    bool cancelled() const {
        const std::atomic<bool>* flag = rollout.settings().cancel_flag;
        return flag != nullptr && flag->load(std::memory_order_relaxed);
    }
};

// A worker thread of a multi-threaded rollout works for its shared cache.
class WorkerScope {
public:
    explicit WorkerScope(const RolloutCall& call) : working_(call.rollout), saved_(current_shared_cache) {
        start_thread_caches(call.rollout, call.id);
        current_shared_cache = call.shared;
    }
    ~WorkerScope() { current_shared_cache = saved_; }
    WorkerScope(const WorkerScope&) = delete;
    WorkerScope& operator=(const WorkerScope&) = delete;

private:
    RolloutStrategy::WorkingFor working_;
    SharedPositionCache* saved_;
};

// Runs trials begin..end-1 of the batch in progress (call.n_trials in all):
// trial(t) plays trial t. Progress counts the whole batch.
template <class Trial>
void run_trials(RolloutCall& call, const RolloutProgress& progress, int32_t begin, int32_t end, Trial&& trial) {
    const int32_t n = call.n_trials;
    if (call.threads <= 1) {
        // One thread: progress after every interval of trials; cancellation
        // is looked at before every chunk too.
        for (int32_t t = begin; t < end; ++t) {
            if (t % kChunk == 0 && call.cancelled()) throw RolloutCancelled();
            trial(t);
            if (call.interval > 0 && ((t + 1) % call.interval == 0 || t + 1 == n)) progress(t + 1, n);
        }
        return;
    }
    std::atomic<int32_t> next{begin};
    std::atomic<bool> failed{false};
    run_on_workers(call.threads, [&] {
        WorkerScope scope(call);
        try {
            for (;;) {
                if (failed.load(std::memory_order_relaxed) || call.cancelled()) return;
                const int32_t start = next.fetch_add(kChunk);
                if (start >= end) return;
                const int32_t stop = std::min(start + kChunk, end);
                for (int32_t t = start; t < stop; ++t) trial(t);
                if (call.interval > 0) {
                    const int32_t d = call.done.fetch_add(stop - start) + (stop - start);
                    if (d % call.interval < kChunk || d >= n) progress(std::min(d, n), n);
                }
            }
        } catch (...) {
            failed.store(true, std::memory_order_relaxed);
            throw;
        }
    });
    if (call.cancelled()) throw RolloutCancelled();
}

// The stream buffers of the trials a thread plays (nested ones included).
thread_local ScratchStack<DiceStream> stream_scratch;

// Runs every trial of a batch window by window: play(t, dice, record) plays
// trial t into its record, and add(record) takes the records in trial order.
template <class Record, class Play, class Add>
void run_batch(RolloutCall& call, const RolloutProgress& progress, const TrialDiceSource& dice, Play&& play,
               Add&& add) {
    call.done.store(0);
    std::vector<Record> records(static_cast<size_t>(std::min(call.n_trials, kWindow)));
    for (int32_t begin = 0; begin < call.n_trials; begin += kWindow) {
        const int32_t end = std::min(call.n_trials, begin + kWindow);
        run_trials(call, progress, begin, end, [&](int32_t t) {
            auto buffer = stream_scratch.acquire();  // a nested rollout takes another
            play(t, dice.stream(static_cast<uint64_t>(t), *buffer), records[static_cast<size_t>(t - begin)]);
        });
        for (int32_t t = begin; t < end; ++t) add(records[static_cast<size_t>(t - begin)]);
    }
}

double mean_of(const Moments& m, int64_t n) { return m.sum / static_cast<double>(n); }

void fill_trial_stats(const TrialMoments& m, int64_t n, Probs& probs, Probs& errors, double& equity,
                      double& equity_se) {
    for (size_t c = 0; c < 5; ++c) {
        probs[c] = static_cast<float>(mean_of(m.probs[c], n));
        errors[c] = static_cast<float>(rollout_std_error(m.probs[c].sum, m.probs[c].sum_sq, n));
    }
    equity = mean_of(m.equity, n);
    equity_se = rollout_std_error(m.equity.sum, m.equity.sum_sq, n);
}

// The ND and DT states of a cube rollout, seen by the side on roll.
void cube_states(const CubeInfo& info, TrialCubeState& nd, TrialCubeState& dt) {
    nd = TrialCubeState{};
    nd.info = info;
    nd.base_cube = info.cube_value;
    dt = nd;
    dt.info.cube_value = doubled_cube(info.cube_value);
    dt.info.owner = CubeOwner::OPPONENT;
}

// The second-move data of one first roll, once its first-roll table entry is
// ready; safe from several threads (the entry is claimed once).
void fill_second_move(RolloutCall& call, int32_t roll, const CubeInfo* states, int32_t n_states) {
    claim_entry(call.vr->entry_state[static_cast<size_t>(roll)], [&] {
        vr_expected_step(call.rollout, *call.first, roll, call.vr->entries[static_cast<size_t>(roll)],
                         n_states > 0 ? states : nullptr, n_states);
    });
}

// Fills the first-roll table and (when pre-computing) the second-move data of
// one roll; safe from several threads (each entry is claimed once).
void fill_roll(RolloutCall& call, const Board& board, int32_t roll, const CubeInfo* states, int32_t n_states) {
    const float x = n_states > 0 ? state_cube_x(states[0], position_cube_x(board)) : 0.0f;
    claim_entry(call.first->state[static_cast<size_t>(roll)],
                [&] { first_roll_move(call.rollout, board, roll, *call.first, states, n_states, x); });
    if (call.precompute) {
        // The second move is cubeful only below the cubeful move limit.
        const int32_t n_second = 1 < cubeful_move_limit(call.rollout.settings()) ? n_states : 0;
        fill_second_move(call, roll, states, n_second);
    }
}

CubeMoments cube_batch(RolloutCall& call, const Board& board, const CubeInfo& info, const TrialDiceSource& dice,
                       const RolloutProgress& progress) {
    CubeMoments m;
    run_batch<CubeTrialRecord>(
        call, progress, dice,
        [&](int32_t, const DiceStream& stream, CubeTrialRecord& rec) {
            TrialCubeState states[2];
            cube_states(info, states[0], states[1]);
            rec.trial = run_trial(call.rollout, board, false, states, 2, stream, dice.length, call.first.get(),
                                  call.vr.get());
            rec.nd = states[0].result;
            rec.dt = states[1].result;
        },
        [&](const CubeTrialRecord& rec) {
            m.nd.add(rec.nd);
            m.dt.add(rec.dt);
            m.trials.add(rec.trial);
        });
    return m;
}

CubeRolloutResult cube_result(const CubeMoments& m, int64_t n) {
    CubeRolloutResult r;
    r.equity_nd = mean_of(m.nd, n);
    r.equity_nd_se = rollout_std_error(m.nd.sum, m.nd.sum_sq, n);
    r.equity_dt = mean_of(m.dt, n);
    r.equity_dt_se = rollout_std_error(m.dt.sum, m.dt.sum_sq, n);
    fill_trial_stats(m.trials, n, r.probs, r.prob_std_errors, r.scalar_vr_equity, r.cubeless_se);
    r.cubeless_equity = cubeless_equity(r.probs);
    r.scalar_vr_se = r.cubeless_se;
    return r;
}

// The table states of a cube rollout's first moves: cubeful when trial moves
// are chosen by cubeful equity.
int32_t table_states(const RolloutStrategy& rollout, const TrialCubeState* states, CubeInfo* out) {
    if (!rollout.settings().cubeful_trial_moves) return 0;
    out[0] = states[0].info;
    out[1] = states[1].info;
    return 2;
}

// Fills the tables of a rollout before its trials, for the first mover's
// pre-roll `board` (cubeful first moves under `tstates` when given): in roll
// order on one thread, else rolls handed out by a shared counter.
void fill_tables(RolloutCall& call, const Board& board, const CubeInfo* tstates, int32_t n_tstates) {
    if (call.threads <= 1) {
        for (int32_t roll = 0; roll < RollTable::size; ++roll) fill_roll(call, board, roll, tstates, n_tstates);
        return;
    }
    std::atomic<int32_t> next_roll{0};
    run_on_workers(std::min(call.threads, RollTable::size), [&] {
        WorkerScope scope(call);
        for (int32_t roll = next_roll.fetch_add(1); roll < RollTable::size; roll = next_roll.fetch_add(1)) {
            fill_roll(call, board, roll, tstates, n_tstates);
        }
    });
}

// What both cube drivers do first: the call for the pre-roll `board` with the
// side on roll's cube `info`, and its tables filled for the ND and DT states.
// Then rollouts(call) rolls the trials out.
template <class Rollouts>
CubeRolloutResult cube_rollout_call(const RolloutStrategy& rollout, const Board& board, const CubeInfo& info,
                                    const RolloutProgress& progress, Rollouts&& rollouts) {
    check_cube_life(info);
    RolloutCall call(rollout, progress);
    TrialCubeState proto[2];
    cube_states(info, proto[0], proto[1]);
    CubeInfo tstates[2];
    const int32_t n_tstates = table_states(rollout, proto, tstates);
    fill_tables(call, board, tstates, n_tstates);
    return rollouts(call);
}

// Batches of trials, each with dice of its own, until the no-double standard
// error over all of them reaches the target (or max_batches ran).
CubeRolloutResult cube_batches_to_target_se(RolloutCall& call, const Board& board, const CubeInfo& info,
                                            const RolloutProgress& progress) {
    const RolloutConfig& cfg = call.rollout.settings();
    const double target = cfg.target_se;
    const int32_t max_batches = std::max(1, cfg.max_batches);
    CubeMoments total;
    int64_t trials = 0;
    int32_t batches = 0;
    bool converged = false;
    double nd_se = 0.0;
    for (;;) {
        // Each batch draws its dice afresh from a seed of its own.
        TrialDiceSource dice = call.dice;
        dice.seed = cfg.seed + static_cast<uint32_t>(batches) * 0x9E3779B9u;
        const TrialPermutations tables(dice.seed);
        dice.tables = &tables;
        total.add(cube_batch(call, board, info, dice, progress));
        trials += call.n_trials;
        ++batches;
        nd_se = rollout_std_error(total.nd.sum, total.nd.sum_sq, trials);
        // Not a number or not above 0: one batch.
        if (!(target > 0.0) || nd_se <= target) {
            converged = true;
            break;
        }
        if (batches >= max_batches) break;
    }
    CubeRolloutResult r = cube_result(total, trials);
    r.batched = true;
    r.batches = batches;
    r.total_trials = trials;
    r.converged = converged;
    return r;
}

}  // namespace

double rollout_std_error(double sum, double sum_sq, int64_t n) {
    if (n <= 0) return 0.0;
    const double dn = static_cast<double>(n);
    const double m = sum / dn;
    return std::sqrt(std::max(0.0, sum_sq / dn - m * m) / dn);
}

RolloutResult run_rollout_trials(const RolloutStrategy& rollout, const Board& board,
                                 const RolloutProgress& progress) {
    RolloutCall call(rollout, progress);

    // The opponent of the board's player makes the first move.
    fill_tables(call, flip_board(board), nullptr, 0);

    TrialMoments m;
    run_batch<TrialResult>(
        call, progress, call.dice,
        [&](int32_t, const DiceStream& stream, TrialResult& record) {
            record = run_trial(rollout, board, true, nullptr, 0, stream, call.dice.length, call.first.get(),
                               call.vr.get());
        },
        [&](const TrialResult& record) { m.add(record); });
    RolloutResult out;
    fill_trial_stats(m, call.n_trials, out.mean_probs, out.prob_std_errors, out.equity, out.std_error);
    out.scalar_vr_equity = out.equity;
    out.scalar_vr_se = out.std_error;
    return out;
}

CubeRolloutResult rollout_cube_decision(const RolloutStrategy& rollout, const Board& board, const CubeInfo& info,
                                        const RolloutProgress& progress) {
    return cube_rollout_call(rollout, board, info, progress, [&](RolloutCall& call) {
        return cube_result(cube_batch(call, board, info, call.dice, progress), call.n_trials);
    });
}

CubeRolloutResult rollout_cube_decision_to_target_se(const RolloutStrategy& rollout, const Board& board,
                                                     const CubeInfo& info, const RolloutProgress& progress) {
    return cube_rollout_call(rollout, board, info, progress,
                             [&](RolloutCall& call) { return cube_batches_to_target_se(call, board, info, progress); });
}

}  // namespace ravek
