// One-sided bearoff database: for every placement of at most 15 checkers on a
// side's six home points, the distribution of the number of rolls that side
// needs to bear off all its checkers (and, for placements of all 15, how long
// it keeps all 15 on the board). Two one-sided entries give the exact Probs of
// a position where both sides bear off without contact.
//
// Built by backward induction (generate) or read from its file (load). Tables
// once installed are never written again: a load or generate builds a new set
// aside and installs it whole, so any number of threads may look up while
// another reloads. Each lookup reads one set throughout, the old or the new,
// and a set stays alive while a thread may still be reading it: each thread
// keeps the last two sets it read (about 4.9 MB each) until its lookups meet
// newer ones, so a replaced set may outlive its database for a while. A
// failed load or an unfinished generate leaves the tables in use as they
// were.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/types.h"
#include "runtime/long_held_mutex.h"

namespace ravek {

class BearoffDB {
public:
    static constexpr int kPoints = 6;
    static constexpr int kMaxCheckers = 15;
    static constexpr int kMaxRolls = 32;                   // entries of one distribution
    static constexpr uint32_t kPositions = 54264;          // C(21, 6)
    static constexpr uint32_t kGammonPositions = 15504;    // C(20, 5): all 15 on six points
    static constexpr uint32_t kOne = 65535;                // probabilities are fractions of this

    // Entry k: P(event after exactly / at k rolls) x 65535.
    using Distribution = std::array<uint16_t, kMaxRolls>;
    // Checker counts on a side's points 1..6, point 1 first.
    using SidePosition = std::array<int32_t, kPoints>;

    // Every table zero, not loaded. The tables (about 4.9 MB) live on the
    // heap, so a build made aside is installed by swapping a pointer; every
    // database that was never loaded shares one set of zero tables.
    BearoffDB();
    ~BearoffDB();
    BearoffDB(const BearoffDB&) = delete;
    BearoffDB& operator=(const BearoffDB&) = delete;

    // Rank of a placement: by number of checkers first, 0 for no checkers,
    // 54263 for 15 on point 6. std::invalid_argument for a negative count or
    // more than 15 checkers.
    static uint32_t position_index(const SidePosition& checkers);
    // Inverse of position_index; std::out_of_range for an index past 54263.
    static SidePosition index_to_position(uint32_t index);

    // The player's side is the positive counts on points 1..6, the opponent's
    // the negative counts on points 24..19 read as its points 1..6; other signs
    // count as 0. std::invalid_argument when the side has more than 15 there.
    static uint32_t player_position_index(const Board& board);
    static uint32_t opponent_position_index(const Board& board);

    // Loaded, both bars empty, no player checker on points 7..24, no opponent
    // checker on points 1..18 and at most 15 checkers a side.
    bool is_bearoff(const Board& board) const;

    // Exact cubeless Probs of the board's player. post_move false: the player
    // rolls first; true: the opponent rolls first (the player has just moved).
    // Does not test is_bearoff; a database that is not loaded gives zeros.
    Probs lookup_probs(const Board& board, bool post_move) const;
    // Mean rolls to bear off of the player's side (player 0) or the opponent's
    // (any other value); lookup_epc scales it to an effective pip count (x 49/6).
    float get_mean_rolls(const Board& board, int player) const;
    float lookup_epc(const Board& board, int player) const;

    // Builds every table from scratch on the calling thread and up to
    // n_threads - 1 pool workers (below 1: one per hardware thread), then
    // installs them. The tables do not depend on the thread count.
    void generate(int n_threads = 0);

    // The file: "RAEB" header of 28 bytes, then the four tables, little-endian.
    // save writes a temporary file beside `path` and renames it over `path`
    // only when every byte reached the disk; load installs new tables only
    // when the whole file is valid. Both report failure by returning false.
    // Loads and generates on one database run one at a time.
    bool save(const std::string& path) const;
    bool load(const std::string& path);

    // A number of the tables in use, unique in the process: 0 while the
    // database was never loaded, a new one after every successful load or
    // generate. Answers keyed by it never mix two sets of tables.
    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    bool is_loaded() const { return generation() != 0; }

    // Copies out of the tables in use (index = position_index of a side).
    Distribution distribution(uint32_t index) const;
    float mean_rolls(uint32_t index) const;
    // The record number of a 15-checker placement, -1 for the others.
    int32_t gammon_index(uint32_t index) const;
    uint32_t gammon_record_count() const;
    // P(all 15 still on the board after k rolls) of a placement of all 15;
    // none for other placements or when there are no records.
    std::optional<Distribution> gammon_record(uint32_t index) const;

private:
    struct Tables {
        std::array<Distribution, kPositions> distributions;
        std::array<float, kPositions> mean_rolls;
        std::array<int32_t, kPositions> gammon_index;
        std::array<Distribution, kGammonPositions> gammon_records;
        uint32_t gammon_record_count;
    };

    struct Induction;
    static void generate_distributions(Tables& t, Induction& g);
    static void generate_gammon_distributions(Tables& t, const Induction& g);
    static bool parse_file(const std::string& bytes, Tables& t);
    static const Distribution* gammon_record(const Tables& t, uint32_t index);

    // The tables in use, kept alive for the calling thread until its next
    // lookup finds another set installed: a lookup costs no lock and no
    // shared counter while the tables stay the same.
    const Tables& pinned() const;
    const Tables& pin_current() const;  // pinned()'s way when the set changed
    // Puts `fresh` in use under a new generation number.
    void install(std::shared_ptr<const Tables> fresh);

    mutable std::mutex tables_mutex_;     // guards tables_ and the generation's change
    std::shared_ptr<const Tables> tables_;  // never null
    std::atomic<uint64_t> generation_{0};
    // One load or generate at a time.
    LongHeldMutex writer_mutex_{
        "this BearoffDB was being loaded or generated when the process forked and cannot be loaded or "
        "generated in the child; make a new one"};
};

}  // namespace ravek
