#include "core/movegen.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

namespace ravek {
namespace {

constexpr size_t kScratchReserve = 16;
constexpr uint32_t kDedupSlots = 2048;

using ScratchLists = std::array<BoardList, 4>;

inline bool is_open(int32_t entry) { return entry >= -1; }

// One more checker on a point or bar. Counts stop at the largest int32, so
// no board, however absurd, makes a count overflow.
inline void add_checker(int32_t& count) { count += count != INT32_MAX; }

// Moves one player checker from `from` to `to`, hitting a lone opposing checker.
inline void move_checker(Board& b, int from, int to) {
    --b[from];
    if (b[to] == -1) {
        b[to] = 0;
        add_checker(b[kOpponentBar]);
    }
    add_checker(b[to]);
}

inline bool has_checker_in_play(const Board& b) {
    if (b[kPlayerBar] > 0) return true;
    for (int i = 1; i <= 24; ++i)
        if (b[i] > 0) return true;
    return false;
}

void reserve_scratch(ScratchLists& scratch) {
    for (auto& list : scratch) list.reserve(kScratchReserve);
}

// A hash for the dedup tables: the board read as 13 words in two independent
// multiply chains (short dependency chains), then mixed so that the low bits
// the tables index by depend on every entry.
inline uint64_t board_hash(const Board& b) {
    static_assert(sizeof(Board) == 13 * sizeof(uint64_t), "a board is 13 words");
    uint64_t w[13];
    std::memcpy(w, b.data(), sizeof w);
    uint64_t h1 = 0x9e3779b97f4a7c15ULL, h2 = 0xc2b2ae3d27d4eb4fULL;
    for (int i = 0; i < 12; i += 2) {
        h1 = (h1 ^ w[i]) * 0xff51afd7ed558ccdULL;
        h2 = (h2 ^ w[i + 1]) * 0xc4ceb9fe1a85ec53ULL;
    }
    uint64_t h = (h1 ^ w[12]) * 0x9e3779b97f4a7c15ULL ^ h2;
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ULL;
    return h ^ (h >> 29);
}

// The boards a roll's lines have passed through after the same number of
// moves. A board met again there leads to exactly the lines it led to the
// first time, whose results are all in the list already, in their places: so
// it need not be followed again, and the results and their order stay those
// of following every line. Doubles meet the same board along many orders of
// the same moves.
class SeenBoards {
public:
    SeenBoards() { stamps_.fill(0); }

    void reset() {
        if (++generation_ == 0) {
            stamps_.fill(0);
            generation_ = 1;
        }
        boards_.clear();
    }

    // False when `b` was recorded since the last reset; records it otherwise.
    // A full table records nothing more and answers true (following a line
    // twice only costs time).
    bool first_visit(const Board& b) {
        if (boards_.size() >= kSlots / 2) return true;
        uint32_t slot = static_cast<uint32_t>(board_hash(b)) & (kSlots - 1);
        for (;;) {
            if (stamps_[slot] != generation_) {
                stamps_[slot] = generation_;
                index_[slot] = static_cast<int32_t>(boards_.size());
                boards_.push_back(b);
                return true;
            }
            if (boards_[static_cast<size_t>(index_[slot])] == b) return false;
            slot = (slot + 1) & (kSlots - 1);
        }
    }

private:
    static constexpr uint32_t kSlots = 4096;
    std::array<int32_t, kSlots> index_{};
    std::array<uint32_t, kSlots> stamps_;
    uint32_t generation_ = 0;
    BoardList boards_;
};

// One table per number of moves played before the last (doubles play four).
using SeenByDepth = std::array<SeenBoards, 3>;

// Plays dice[0..n-1] in order from `board`, handing every complete line's final
// board to `sink`. A line that bears off the last checker ends early. With
// `seen`, boards already followed after the same number of moves are skipped.
template <class Sink>
void generate_move_sequences(const Board& board, const int* dice, int n, int depth,
                             ScratchLists& scratch, SeenByDepth* seen, Sink& sink) {
    if (!has_checker_in_play(board)) {
        sink(board);
        return;
    }
    BoardList& level = scratch[depth];
    level.clear();
    generate_single_die_moves(board, dice[0], level);
    if (level.empty()) return;
    if (n == 1) {
        for (const Board& b : level) sink(b);
        return;
    }
    for (size_t i = 0; i < level.size(); ++i) {
        if (seen != nullptr && !(*seen)[static_cast<size_t>(depth)].first_visit(level[i])) continue;
        generate_move_sequences(level[i], dice + 1, n - 1, depth + 1, scratch, seen, sink);
    }
}

// The raw (unsorted, possibly repeated) lines of a roll, appended through `sink`
// for full-dice lines; single-die fallbacks go straight into `out`.
template <class Sink>
void generate_roll(const Board& board, int die1, int die2, ScratchLists& scratch, SeenByDepth& seen, Sink& sink,
                   BoardList& out) {
    if (die1 == die2) {
        const int dice[4] = {die1, die1, die1, die1};
        for (int n = 4; n >= 1; --n) {
            for (SeenBoards& s : seen) s.reset();
            generate_move_sequences(board, dice, n, 0, scratch, &seen, sink);
            if (!out.empty()) break;
        }
    } else {
        // Each order's boards after one move are distinct, and the two orders
        // go on with different dice: nothing is met twice.
        const int forward[2] = {die1, die2};
        const int backward[2] = {die2, die1};
        generate_move_sequences(board, forward, 2, 0, scratch, nullptr, sink);
        generate_move_sequences(board, backward, 2, 0, scratch, nullptr, sink);
        if (out.empty()) generate_single_die_moves(board, std::max(die1, die2), out);
        if (out.empty()) generate_single_die_moves(board, std::min(die1, die2), out);
    }
    if (out.empty()) out.push_back(board);
}

struct MoveDedupTable {
    MoveDedupTable() {
        keys.fill(-1);
        stamps.fill(0);
    }
    std::array<int32_t, kDedupSlots> keys;
    std::array<uint32_t, kDedupSlots> stamps;
    uint32_t generation = 0;
};

// Growable index of `out` for the rare roll with more distinct results than the
// fixed table holds (only malformed boards get there). Once a call spills, every
// board of `out` is indexed here and the fixed table is no longer consulted.
struct OverflowIndex {
    std::vector<int32_t> slots;  // indices into out, -1 empty
    size_t count = 0;
    bool active = false;

    __attribute__((noinline)) void start(const BoardList& out) {
        active = true;
        rebuild(out, 4 * out.size());
    }
    void stop() { active = false; }

    void rebuild(const BoardList& out, size_t min_slots) {
        size_t n = 1;
        while (n < min_slots) n <<= 1;
        slots.assign(n, -1);
        count = 0;
        for (size_t i = 0; i < out.size(); ++i) place(out[i], static_cast<int32_t>(i));
    }
    void place(const Board& b, int32_t index) {
        const size_t mask = slots.size() - 1;
        size_t i = board_hash(b) & mask;
        while (slots[i] >= 0) i = (i + 1) & mask;
        slots[i] = index;
        ++count;
    }
    __attribute__((noinline)) void offer(const Board& b, BoardList& out) {
        if (2 * (count + 1) > slots.size()) rebuild(out, 4 * (count + 1));
        const size_t mask = slots.size() - 1;
        size_t i = board_hash(b) & mask;
        while (slots[i] >= 0) {
            if (out[slots[i]] == b) return;
            i = (i + 1) & mask;
        }
        slots[i] = static_cast<int32_t>(out.size());
        ++count;
        out.push_back(b);
    }
};

// Appends `b` to `out` unless an equal board is already there.
inline void offer(MoveDedupTable& table, OverflowIndex& overflow, const Board& b, BoardList& out) {
    if (__builtin_expect(overflow.active, 0)) {
        overflow.offer(b, out);
        return;
    }
    uint32_t slot = static_cast<uint32_t>(board_hash(b)) & (kDedupSlots - 1);
    for (uint32_t probes = 0; probes < kDedupSlots; ++probes) {
        if (table.stamps[slot] != table.generation) {
            table.stamps[slot] = table.generation;
            table.keys[slot] = static_cast<int32_t>(out.size());
            out.push_back(b);
            if (__builtin_expect(out.size() == kDedupSlots, 0)) overflow.start(out);
            return;
        }
        if (out[table.keys[slot]] == b) return;
        slot = (slot + 1) & (kDedupSlots - 1);
    }
}

struct FastState {
    FastState() { reserve_scratch(scratch); }
    ScratchLists scratch;
    SeenByDepth seen;
    MoveDedupTable table;
    OverflowIndex overflow;
};

}  // namespace

void generate_single_die_moves(const Board& board, int die, BoardList& out) {
    assert(die >= 1 && die <= 6);
    if (board[kPlayerBar] > 0) {
        const int to = 25 - die;
        if (is_open(board[to])) {
            Board next = board;
            move_checker(next, kPlayerBar, to);
            out.push_back(next);
        }
        return;
    }

    bool can_bear_off = true;
    for (int k = 7; k <= 24; ++k) {
        if (board[k] > 0) {
            can_bear_off = false;
            break;
        }
    }

    for (int j = 1; j <= 6; ++j) {
        if (board[j] <= 0) continue;
        if (j - die >= 1) {
            if (is_open(board[j - die])) {
                Board next = board;
                move_checker(next, j, j - die);
                out.push_back(next);
            }
        } else if (can_bear_off) {
            bool allowed = die == j;
            if (!allowed) {
                allowed = true;  // die > j: only from the highest occupied home point
                for (int h = j + 1; h <= 6; ++h) {
                    if (board[h] > 0) {
                        allowed = false;
                        break;
                    }
                }
            }
            if (allowed) {
                Board next = board;
                --next[j];
                out.push_back(next);
            }
        }
    }

    for (int k = 7; k <= 24; ++k) {
        if (board[k] > 0 && is_open(board[k - die])) {
            Board next = board;
            move_checker(next, k, k - die);
            out.push_back(next);
        }
    }
}

namespace {

// Sorts boards into ascending lexicographic order. Each board's first
// kKeyEntries entries are packed five bits apiece into one integer whose
// order is theirs, so most comparisons are one integer comparison and the
// boards themselves move once; a list with an entry outside -16..15 there
// (never a real position) is sorted directly.
constexpr int kKeyEntries = 12;

struct KeyedBoard {
    uint64_t key;
    uint32_t index;
};

bool pack_key(const Board& b, uint64_t& key) {
    uint64_t k = 0;
    for (int i = 0; i < kKeyEntries; ++i) {
        const int32_t v = b[static_cast<size_t>(i)];
        if (v < -16 || v > 15) return false;
        k = (k << 5) | static_cast<uint64_t>(v + 16);
    }
    key = k;
    return true;
}

void sort_boards(BoardList& boards) {
    thread_local std::vector<KeyedBoard> keyed;
    thread_local BoardList sorted;
    keyed.resize(boards.size());
    for (size_t i = 0; i < boards.size(); ++i) {
        if (!pack_key(boards[i], keyed[i].key)) {
            std::sort(boards.begin(), boards.end());
            return;
        }
        keyed[i].index = static_cast<uint32_t>(i);
    }
    std::sort(keyed.begin(), keyed.end(), [&boards](const KeyedBoard& a, const KeyedBoard& b) {
        if (a.key != b.key) return a.key < b.key;
        return std::lexicographical_compare(boards[a.index].begin() + kKeyEntries, boards[a.index].end(),
                                            boards[b.index].begin() + kKeyEntries, boards[b.index].end());
    });
    sorted.resize(boards.size());
    for (size_t i = 0; i < keyed.size(); ++i) sorted[i] = boards[keyed[i].index];
    boards.swap(sorted);
}

}  // namespace

void possible_moves(const Board& board, int die1, int die2, BoardList& out) {
    // The hash-deduplicated generation leaves far fewer boards to order than
    // the raw lines; sorting its distinct boards gives the canonical list.
    possible_moves_fast(board, die1, die2, out);
    if (out.size() > 1) sort_boards(out);
}

BoardList possible_moves(const Board& board, int die1, int die2) {
    BoardList out;
    out.reserve(32);
    possible_moves(board, die1, die2, out);
    return out;
}

void possible_moves_fast(const Board& board, int die1, int die2, BoardList& out) {
    assert(die1 >= 1 && die1 <= 6 && die2 >= 1 && die2 <= 6);
    thread_local FastState state;
    out.clear();
    MoveDedupTable& table = state.table;
    if (++table.generation == 0) {
        table.stamps.fill(0);
        table.generation = 1;
    }
    OverflowIndex& overflow = state.overflow;
    overflow.stop();
    auto append = [&table, &overflow, &out](const Board& b) { offer(table, overflow, b, out); };
    generate_roll(board, die1, die2, state.scratch, state.seen, append, out);
    overflow.stop();
}

}  // namespace ravek
