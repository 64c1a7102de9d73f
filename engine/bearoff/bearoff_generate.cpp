// Backward induction over the placements in order of pip count: a placement's
// distribution is the roll-weighted mix of its successors' distributions,
// shifted by one roll, the side always playing to the successor with the
// fewest mean rolls.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bearoff/bearoff_db.h"
#include "bearoff/position_rank.h"
#include "core/multiversion.h"
#include "core/roll_table.h"
#include "core/stop.h"
#include "runtime/threadpool.h"

namespace ravek {
namespace {

using bearoff::kFirstGammonPosition;

constexpr int kRollCount = RollTable::size;

// Order of preference among successors: fewer mean rolls first, then the order
// in which the move generator lists its candidates (ascending lexicographic
// order of the boards), so the first of equally good candidates is taken.
// Means are non-negative floats, whose bit patterns order like their values.
inline uint64_t preference(float mean, uint32_t lex_rank) {
    uint32_t bits;
    std::memcpy(&bits, &mean, 4);
    return (uint64_t{bits} << 32) | lex_rank;
}

// The placements one checker move of `die` can reach. With no other checkers
// on the board every die can be played: a checker above the die's point moves
// down, one on it bears off, and with nothing higher the highest checker bears
// off. The empty placement has no moves.
inline int single_die_successors(const BearoffDB::SidePosition& c, int die, uint32_t* out) {
    int highest = 0;
    for (int p = bearoff::kPoints; p >= 1; --p)
        if (c[p - 1] > 0) {
            highest = p;
            break;
        }
    int n = 0;
    for (int p = 1; p <= highest; ++p) {
        if (c[p - 1] == 0 || (p < die && p != highest)) continue;
        BearoffDB::SidePosition next = c;
        --next[p - 1];
        if (p > die) ++next[p - die - 1];
        out[n++] = bearoff::rank(next.data());
    }
    return n;
}

int pip_count(const BearoffDB::SidePosition& c) {
    int pips = 0;
    for (int k = 0; k < bearoff::kPoints; ++k) pips += (k + 1) * c[k];
    return pips;
}

// Placements [first, last) grouped by pip count, lowest first. A move always
// lowers the pip count, so every successor of a group lies in an earlier group
// and the placements of one group may be worked on in any order, or at once.
struct PipLevels {
    std::vector<uint32_t> positions;
    std::vector<size_t> starts;  // group g is positions[starts[g] .. starts[g + 1])
};

PipLevels levels_by_pip(const std::vector<BearoffDB::SidePosition>& all, uint32_t first, uint32_t last) {
    constexpr int kMaxPips = bearoff::kMaxCheckers * bearoff::kPoints;
    std::vector<size_t> starts(kMaxPips + 2, 0);
    for (uint32_t i = first; i < last; ++i) ++starts[pip_count(all[i]) + 1];
    for (int p = 0; p <= kMaxPips; ++p) starts[p + 1] += starts[p];
    PipLevels levels;
    levels.starts = starts;
    levels.positions.resize(last - first);
    for (uint32_t i = first; i < last; ++i) levels.positions[starts[pip_count(all[i])]++] = i;
    return levels;
}

// Runs work(position) for every position, group by group, on up to n_threads
// threads. The positions are cut into chunks in group order and handed out by
// one counter; a chunk starts only once every chunk of the previous non-empty
// group is done, so the threads flow from one group into the next without a
// full stop. Chunks are taken in order by running threads, so the chunks a
// waiting thread needs are always in hand and the wait ends. The results do not
// depend on the thread count.
template <class Work>
void for_each_by_pip(const PipLevels& levels, int n_threads, const Work& work) {
    constexpr size_t kChunk = 32;
    struct Chunk {
        size_t begin, end;
        int32_t group, after;  // after: the group that must be complete first, or -1
    };
    std::vector<Chunk> chunks;
    std::vector<int32_t> group_chunks(levels.starts.size(), 0);
    int32_t previous = -1;
    for (size_t g = 0; g + 1 < levels.starts.size(); ++g) {
        const size_t begin = levels.starts[g], end = levels.starts[g + 1];
        if (begin == end) continue;
        for (size_t first = begin; first < end; first += kChunk)
            chunks.push_back({first, std::min(end, first + kChunk), static_cast<int32_t>(g), previous});
        group_chunks[g] = static_cast<int32_t>((end - begin + kChunk - 1) / kChunk);
        previous = static_cast<int32_t>(g);
    }
    const auto run = [&](const Chunk& c) {
        for (size_t j = c.begin; j < c.end; ++j) work(levels.positions[j]);
    };
    // A stopped call leaves the tables unfinished for the caller to throw
    // away: every thread just returns (no exception may pass through the
    // multiversioned callers).
    if (n_threads <= 1) {
        for (const Chunk& c : chunks) {
            if (stop_requested()) return;
            run(c);
        }
        return;
    }

    std::atomic<size_t> next{0};
    const std::unique_ptr<std::atomic<int32_t>[]> done(new std::atomic<int32_t>[group_chunks.size()]());
    run_on_workers(n_threads, [&] {
        for (size_t k = next.fetch_add(1); k < chunks.size(); k = next.fetch_add(1)) {
            const Chunk& c = chunks[k];
            if (c.after >= 0)
                while (done[c.after].load(std::memory_order_acquire) < group_chunks[c.after]) {
                    if (stop_requested()) return;  // what it waits for may never be done
                    std::this_thread::yield();
                }
            if (stop_requested()) return;
            run(c);
            done[c.group].fetch_add(1, std::memory_order_release);
        }
    });
}

using Record = BearoffDB::Distribution;

}  // namespace

// Scratch of one backward induction.
struct BearoffDB::Induction {
    int n_threads;
    std::vector<SidePosition> positions;  // the counts of every index
    std::vector<uint32_t> lex_rank;       // index -> place in lexicographic order
    std::vector<uint32_t> by_lex_rank;    // place in lexicographic order -> index
    std::vector<uint64_t> preference;     // of each placement as a successor
    // best_after[n][i][d - 1]: the most preferred placement n + 1 moves of die d
    // lead to from i (a whole double is four such moves, a roll of two dice one
    // move, then one more of the other die).
    std::vector<std::array<uint64_t, 6>> best_after[3];
    // The chosen successor for each roll of each placement of all 15.
    std::vector<std::array<uint32_t, kRollCount>> gammon_choice;

    explicit Induction(int threads) : n_threads(threads) {
        // Every placement in lexicographic order of its counts, point 1 first.
        positions.resize(kPositions);
        lex_rank.resize(kPositions);
        by_lex_rank.reserve(kPositions);
        SidePosition c{};
        const auto visit = [&](auto&& self, int point, int left) -> void {
            if (point == kPoints) {
                const uint32_t index = bearoff::rank(c.data());
                positions[index] = c;
                lex_rank[index] = static_cast<uint32_t>(by_lex_rank.size());
                by_lex_rank.push_back(index);
                return;
            }
            for (c[point] = 0; c[point] <= left; ++c[point]) self(self, point + 1, left - c[point]);
            c[point] = 0;
        };
        visit(visit, 0, kMaxCheckers);
        preference.resize(kPositions);
        for (auto& table : best_after) table.resize(kPositions);
        gammon_choice.resize(kGammonPositions);
    }
};

void BearoffDB::generate(int n_threads) {
    if (n_threads < 1) n_threads = ThreadPool::instance().n_workers();
    const std::lock_guard<LongHeldMutex> writer(writer_mutex_);
    // Built aside and installed whole, so the database never holds half a build.
    auto fresh = std::make_shared<Tables>();
    auto induction = std::make_unique<Induction>(n_threads);
    generate_distributions(*fresh, *induction);
    throw_if_stopped();
    generate_gammon_distributions(*fresh, *induction);
    throw_if_stopped();
    install(std::move(fresh));
}

RAVEK_MULTIVERSION void BearoffDB::generate_distributions(Tables& t, Induction& g) {
    t.distributions[0] = Distribution{};
    t.distributions[0][0] = static_cast<uint16_t>(kOne);
    t.mean_rolls[0] = 0.0f;
    g.preference[0] = preference(0.0f, g.lex_rank[0]);
    for (auto& table : g.best_after) table[0].fill(g.preference[0]);

    const PipLevels levels = levels_by_pip(g.positions, 1, kPositions);
    for_each_by_pip(levels, g.n_threads, [&t, &g](uint32_t position) {
        uint32_t next[6][6];
        int count[6];
        for (int d = 1; d <= 6; ++d) count[d - 1] = single_die_successors(g.positions[position], d, next[d - 1]);
        const auto best_of = [&](int first_die, int table, int die) {
            uint64_t best = UINT64_MAX;
            for (int j = 0; j < count[first_die - 1]; ++j)
                best = std::min(best, g.best_after[table][next[first_die - 1][j]][die - 1]);
            return best;
        };

        uint32_t acc[kMaxRolls] = {};
        for (int r = 0; r < kRollCount; ++r) {
            const RollEntry& roll = RollTable::entries[r];
            const uint64_t best = roll.die1 == roll.die2
                                      ? best_of(roll.die1, 2, roll.die1)
                                      : std::min(best_of(roll.die1, 0, roll.die2), best_of(roll.die2, 0, roll.die1));
            const uint32_t chosen = g.by_lex_rank[static_cast<uint32_t>(best)];
            if (position >= kFirstGammonPosition) g.gammon_choice[position - kFirstGammonPosition][r] = chosen;
            const Distribution& after = t.distributions[chosen];
            for (int k = 0; k + 1 < kMaxRolls; ++k) acc[k + 1] += static_cast<uint32_t>(roll.weight) * after[k];
        }

        // Round each probability to 1/65535 and give the rounding residue to
        // the most likely count, so every row sums to exactly 65535.
        double prob[kMaxRolls];
        int64_t q[kMaxRolls];
        int64_t total = 0;
        int largest = 0;
        for (int k = 0; k < kMaxRolls; ++k) {
            prob[k] = acc[k] / (36.0 * kOne);
            q[k] = static_cast<int64_t>(prob[k] * kOne + 0.5);
            total += q[k];
            if (prob[k] > prob[largest]) largest = k;
        }
        q[largest] += static_cast<int64_t>(kOne) - total;

        Distribution& row = t.distributions[position];
        double mean = 0.0;
        for (int k = 0; k < kMaxRolls; ++k) {
            row[k] = static_cast<uint16_t>(std::clamp<int64_t>(q[k], 0, kOne));
            mean += k * static_cast<double>(row[k]) / kOne;
        }
        t.mean_rolls[position] = static_cast<float>(mean);

        // What later placements need of this one as a successor.
        g.preference[position] = preference(t.mean_rolls[position], g.lex_rank[position]);
        for (int d = 1; d <= 6; ++d) {
            uint64_t best[3] = {UINT64_MAX, UINT64_MAX, UINT64_MAX};
            for (int j = 0; j < count[d - 1]; ++j) {
                const uint32_t s = next[d - 1][j];
                best[0] = std::min(best[0], g.preference[s]);
                best[1] = std::min(best[1], g.best_after[0][s][d - 1]);
                best[2] = std::min(best[2], g.best_after[1][s][d - 1]);
            }
            for (int n = 0; n < 3; ++n) g.best_after[n][position][d - 1] = best[n];
        }
    });
}

RAVEK_MULTIVERSION void BearoffDB::generate_gammon_distributions(Tables& t, const Induction& g) {
    for (uint32_t i = 0; i < kPositions; ++i)
        t.gammon_index[i] = i < kFirstGammonPosition ? -1 : static_cast<int32_t>(i - kFirstGammonPosition);
    t.gammon_record_count = kGammonPositions;

    // Entry k: P(all 15 still on the board after k rolls), playing the moves
    // chosen above; a roll that bears a checker off adds nothing.
    const PipLevels levels = levels_by_pip(g.positions, kFirstGammonPosition, kPositions);
    for_each_by_pip(levels, g.n_threads, [&t, &g](uint32_t position) {
        uint32_t acc[kMaxRolls] = {};
        for (int r = 0; r < kRollCount; ++r) {
            const uint32_t chosen = g.gammon_choice[position - kFirstGammonPosition][r];
            if (chosen < kFirstGammonPosition) continue;
            const Record& after = t.gammon_records[t.gammon_index[chosen]];
            for (int k = 0; k + 1 < kMaxRolls; ++k) acc[k + 1] += static_cast<uint32_t>(RollTable::entries[r].weight) * after[k];
        }
        Record& record = t.gammon_records[t.gammon_index[position]];
        record[0] = static_cast<uint16_t>(kOne);
        for (int k = 1; k < kMaxRolls; ++k) {
            const double prob = acc[k] / (36.0 * kOne);
            record[k] = static_cast<uint16_t>(std::clamp<int64_t>(static_cast<int64_t>(prob * kOne + 0.5), 0, kOne));
        }
    });
}

}  // namespace ravek
