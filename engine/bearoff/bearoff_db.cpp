#include "bearoff/bearoff_db.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "bearoff/position_rank.h"
#include "core/multiversion.h"

namespace ravek {

static_assert(BearoffDB::kPositions == bearoff::kPositions);
static_assert(BearoffDB::kGammonPositions == bearoff::kGammonPositions);

namespace {

constexpr float kInvOne = 1.5259022e-05f;     // 1 / 65535
constexpr float kInvOneSq = 2.3283775e-10f;   // 1 / 65535^2
constexpr float kEpcPerRoll = 49.0f / 6.0f;

// Counts of one side in the side's own point order: `first` and `step` walk
// the board (1..6 upwards for the player, 24..19 downwards for the opponent),
// `sign` picks whose checkers; the other sign counts as 0.
inline int64_t side_counts(const Board& board, int first, int step, int sign, int32_t* c) {
    // 64-bit, so huge counts on a malformed board cannot wrap below the limit.
    int64_t total = 0;
    for (int k = 0; k < BearoffDB::kPoints; ++k) {
        const int64_t v = std::max<int64_t>(0, sign * int64_t{board[first + step * k]});
        c[k] = static_cast<int32_t>(std::min<int64_t>(v, BearoffDB::kMaxCheckers + 1));
        total += v;
    }
    return total;
}

inline uint32_t side_index(const Board& board, int first, int step, int sign) {
    int32_t c[BearoffDB::kPoints];
    // More than 15 would rank past the tables.
    if (side_counts(board, first, step, sign, c) > BearoffDB::kMaxCheckers)
        throw std::invalid_argument("A side has more than 15 checkers on its home board");
    return bearoff::rank(c);
}

// Generation numbers, never reused in the process; 0 is the zero tables.
std::atomic<uint64_t> last_generation{0};

// The pins of one thread: the tables it last looked up in, by generation
// number. Two slots, so that a thread working with two databases by turns
// does not pin again on every lookup. The numbers and addresses are plain
// values, read by every lookup without an initialisation check; the owning
// references beside them keep each pinned set alive until its slot is reused,
// even after it was replaced, so a lookup never loses the set it reads and a
// thread keeps at most two sets.
constexpr int kPins = 2;
constexpr uint64_t kNoGeneration = ~uint64_t{0};  // an empty slot
struct PinSlot {
    uint64_t generation;
    const void* tables;
};
thread_local PinSlot pins[kPins] = {{kNoGeneration, nullptr}, {kNoGeneration, nullptr}};
thread_local std::shared_ptr<const void> pinned_sets[kPins];
thread_local int next_pin = 0;

}  // namespace

BearoffDB::BearoffDB() {
    // One set of zero tables serves every database that was never loaded;
    // it is never freed, so no pin can outlive it.
    static const auto* const zero = new std::shared_ptr<const Tables>(std::make_shared<const Tables>());
    tables_ = *zero;
}

BearoffDB::~BearoffDB() = default;

inline const BearoffDB::Tables& BearoffDB::pinned() const {
    const uint64_t generation = generation_.load(std::memory_order_acquire);
    for (const PinSlot& pin : pins)
        if (pin.generation == generation) return *static_cast<const Tables*>(pin.tables);
    return pin_current();
}

// Out of line, so that the lookups keep only the short test above.
__attribute__((noinline, cold)) const BearoffDB::Tables& BearoffDB::pin_current() const {
    // Another set was installed (or this thread never looked): pin the set in
    // use now, which may be newer than the number the caller read and is as
    // good.
    std::shared_ptr<const Tables> current;
    uint64_t current_generation;
    {
        const std::lock_guard<std::mutex> lock(tables_mutex_);
        current = tables_;
        current_generation = generation_.load(std::memory_order_relaxed);
    }
    const int slot = next_pin;
    next_pin = (next_pin + 1) % kPins;
    pins[slot] = {current_generation, current.get()};
    pinned_sets[slot] = std::move(current);  // may free the set pinned before, which no lookup of ours reads
    return *static_cast<const Tables*>(pins[slot].tables);
}

void BearoffDB::install(std::shared_ptr<const Tables> fresh) {
    {
        const std::lock_guard<std::mutex> lock(tables_mutex_);
        tables_.swap(fresh);
        generation_.store(last_generation.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    // `fresh` now holds the replaced set: freed here unless a thread pins it.
}

uint32_t BearoffDB::position_index(const SidePosition& checkers) {
    int total = 0;
    for (int32_t c : checkers) {
        if (c < 0) throw std::invalid_argument("Checker counts must not be negative");
        total += c;
        if (total > kMaxCheckers) throw std::invalid_argument("At most 15 checkers fit in the database");
    }
    return bearoff::rank(checkers.data());
}

BearoffDB::SidePosition BearoffDB::index_to_position(uint32_t index) {
    if (index >= kPositions)
        throw std::out_of_range("Position index " + std::to_string(index) + " is out of range (0..54263)");
    // Greedy inverse of the ranking: the suffix sums S_0 >= S_1 >= .. >= S_5.
    int suffix[kPoints];
    uint32_t rest = index;
    int upper = kMaxCheckers;
    for (int k = 0; k < kPoints - 1; ++k) {
        const int lower = kPoints - k;  // the binomial's lower number for S_k
        int s = 0;
        while (s < upper && bearoff::kBinomial[s + lower][lower] <= rest) ++s;
        suffix[k] = s;
        rest -= bearoff::kBinomial[s + lower - 1][lower];
        upper = s;
    }
    suffix[kPoints - 1] = static_cast<int>(rest);
    SidePosition c;
    for (int k = 0; k < kPoints - 1; ++k) c[k] = suffix[k] - suffix[k + 1];
    c[kPoints - 1] = suffix[kPoints - 1];
    return c;
}

uint32_t BearoffDB::player_position_index(const Board& board) { return side_index(board, 1, 1, 1); }

uint32_t BearoffDB::opponent_position_index(const Board& board) { return side_index(board, 24, -1, -1); }

bool BearoffDB::is_bearoff(const Board& board) const {
    if (!is_loaded() || board[kOpponentBar] != 0 || board[kPlayerBar] != 0) return false;
    for (int p = 7; p <= 24; ++p)
        if (board[p] > 0) return false;
    for (int p = 1; p <= 18; ++p)
        if (board[p] < 0) return false;
    int32_t c[kPoints];
    return side_counts(board, 1, 1, 1, c) <= kMaxCheckers && side_counts(board, 24, -1, -1, c) <= kMaxCheckers;
}

const BearoffDB::Distribution* BearoffDB::gammon_record(const Tables& t, uint32_t index) {
    const int32_t record = t.gammon_index[index];
    if (record < 0 || static_cast<uint32_t>(record) >= t.gammon_record_count) return nullptr;
    return &t.gammon_records[record];
}

BearoffDB::Distribution BearoffDB::distribution(uint32_t index) const { return pinned().distributions.at(index); }

float BearoffDB::mean_rolls(uint32_t index) const { return pinned().mean_rolls.at(index); }

int32_t BearoffDB::gammon_index(uint32_t index) const { return pinned().gammon_index.at(index); }

uint32_t BearoffDB::gammon_record_count() const { return pinned().gammon_record_count; }

std::optional<BearoffDB::Distribution> BearoffDB::gammon_record(uint32_t index) const {
    const Tables& t = pinned();
    if (const Distribution* record = gammon_record(t, index)) return *record;
    return std::nullopt;
}

RAVEK_MULTIVERSION Probs BearoffDB::lookup_probs(const Board& board, bool post_move) const {
    const uint32_t player = player_position_index(board);
    const uint32_t opponent = opponent_position_index(board);
    const Tables& t = pinned();
    const Distribution& p = t.distributions[player];
    const Distribution& q = t.distributions[opponent];
    const Distribution* player_record = gammon_record(t, player);      // T
    const Distribution* opponent_record = gammon_record(t, opponent);  // R

    // q_done[i]: P(the opponent is off within i rolls).
    float q_done[kMaxRolls];
    float sum = 0.0f;
    for (int i = 0; i < kMaxRolls; ++i) {
        sum += static_cast<float>(q[i]) * kInvOne;
        q_done[i] = sum;
    }
    const auto product = [](uint16_t a, uint16_t b) {
        return static_cast<float>(a) * static_cast<float>(b) * kInvOneSq;
    };

    float win = 0.0f, win_gammon = 0.0f, lose_gammon = 0.0f;
    if (post_move) {
        // The opponent rolls first: the player, needing i rolls, wins when the
        // opponent needs more than i, and wins a gammon when the opponent still
        // has all 15 after its i rolls.
        for (int i = 0; i < kMaxRolls; ++i) {
            if (p[i] == 0) continue;
            win += static_cast<float>(p[i]) * kInvOne * (1.0f - q_done[i]);
            if (opponent_record) win_gammon += product(p[i], (*opponent_record)[i]);
        }
        if (player_record)
            for (int i = 1; i < kMaxRolls; ++i)
                if (q[i] != 0) lose_gammon += product(q[i], (*player_record)[i - 1]);
    } else {
        if (p[0] != 0) {
            win += static_cast<float>(p[0]) * kInvOne;
            if (opponent_record) win_gammon += static_cast<float>(p[0]) * kInvOne;
        }
        for (int i = 1; i < kMaxRolls; ++i) {
            if (p[i] == 0) continue;
            win += static_cast<float>(p[i]) * kInvOne * (1.0f - q_done[i - 1]);
            if (opponent_record) win_gammon += product(p[i], (*opponent_record)[i - 1]);
        }
        if (player_record)
            for (int i = 1; i < kMaxRolls; ++i)
                if (q[i] != 0) lose_gammon += product(q[i], (*player_record)[i]);
    }
    // Neither side has a checker in the other's home board: no backgammons.
    return {win, win_gammon, 0.0f, lose_gammon, 0.0f};
}

float BearoffDB::get_mean_rolls(const Board& board, int player) const {
    const uint32_t index = player == 0 ? player_position_index(board) : opponent_position_index(board);
    return pinned().mean_rolls[index];
}

float BearoffDB::lookup_epc(const Board& board, int player) const {
    return get_mean_rolls(board, player) * kEpcPerRoll;
}

}  // namespace ravek
