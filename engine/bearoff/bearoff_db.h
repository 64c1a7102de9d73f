// One-sided bearoff database: for every placement of at most 15 checkers on a
// side's six home points, the distribution of the number of rolls that side
// needs to bear off all its checkers (and, for placements of all 15, how long
// it keeps all 15 on the board). Two one-sided entries give the exact Probs of
// a position where both sides bear off without contact.
//
// Built by backward induction (generate) or read from its file (load). After
// that the tables are only read, so any number of threads may look up at once;
// generate, load and save must not overlap with lookups on the same database.
// A failed load or an unfinished generate never leaves partly written tables.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/types.h"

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
    // heap, so a build made aside is installed by swapping a pointer.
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
    // n_threads - 1 pool workers (below 1: one per hardware thread), then marks
    // the database loaded. The tables do not depend on the thread count.
    void generate(int n_threads = 0);

    // The file: "RAEB" header of 28 bytes, then the four tables, little-endian.
    // save writes a temporary file beside `path` and renames it over `path`
    // only when every byte reached the disk; load replaces the tables only
    // when the whole file is valid. Both report failure by returning false.
    bool save(const std::string& path) const;
    bool load(const std::string& path);

    bool is_loaded() const { return loaded_; }

    // Exchanges the tables and loaded state of the two databases, copying
    // nothing: a build made aside is installed this way while no lookup runs.
    void swap_tables(BearoffDB& other) noexcept {
        tables_.swap(other.tables_);
        std::swap(loaded_, other.loaded_);
    }

    // Read access to the tables (index = position_index of a side).
    const Distribution& distribution(uint32_t index) const { return tables_->distributions[index]; }
    float mean_rolls(uint32_t index) const { return tables_->mean_rolls[index]; }
    // The record number of a 15-checker placement, -1 for the others.
    int32_t gammon_index(uint32_t index) const { return tables_->gammon_index[index]; }
    uint32_t gammon_record_count() const { return tables_->gammon_record_count; }
    // P(all 15 still on the board after k rolls) of a placement of all 15;
    // null for other placements or when there are no records.
    const Distribution* gammon_record(uint32_t index) const;

private:
    struct Tables {
        std::array<Distribution, kPositions> distributions;
        std::array<float, kPositions> mean_rolls;
        std::array<int32_t, kPositions> gammon_index;
        // Fixed capacity, so no lookup ever meets a table being reallocated.
        std::array<Distribution, kGammonPositions> gammon_records;
        uint32_t gammon_record_count;
    };

    struct Generation;
    static void generate_distributions(Tables& t, Generation& g);
    static void generate_gammon_distributions(Tables& t, const Generation& g);
    static bool parse_file(const std::string& bytes, Tables& t);

    std::unique_ptr<Tables> tables_;  // never null
    bool loaded_ = false;
};

}  // namespace ravek
