// The cubeful N-ply search: the value of a pre-roll position for several cube
// states at once, N plies deep, with the side on roll taking its best cube
// action at every node and the cube formulas turning the leaf strategy's
// cubeless probabilities into cubeful values at the bottom.
//
// Every node is an expectation over the 21 rolls; for each roll the side on
// roll plays the move a one-ply cubeful judgement prefers (under the node's
// first cube state) and the result is searched one ply less deep from the
// other side. A node takes its cube action by comparing no double with double
// and the better of take and pass for the other side.
//
// Units inside the search: a money state's value is the cubeful equity of the
// side on roll per unit of that state's cube; a match state's value is the
// side on roll's match-winning chance. The entries convert match values to
// equity with mwc2eq at the state's score and cube.
//
// Threads: an entry runs on its caller's thread; with n_threads >= 2 and 3 or
// more plies the root's 21 rolls run on the shared pool (a child node too when
// n_threads > 21). Per-roll results are summed in roll order, so values never
// depend on the thread count. Each thread keeps its own cubeful cache and
// scratch lists; strategies are read concurrently.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/roll_table.h"
#include "core/types.h"
#include "cube/cube_info.h"

namespace ravek {

class Strategy;

// Capacity of a node's expanded cube-state list and of each roll's result
// arrays. The list doubles at every level, so the capacity bounds the depth.
constexpr int32_t kCubefulSlots = 128;
constexpr int32_t kMaxPreRollStates = 64;
constexpr int32_t kMaxDecisionStates = 32;

// The deepest search the slot capacity holds when the root node carries
// `root_states` states (a pre-roll call: its state count; a cube decision:
// twice its state count). Deeper calls throw std::invalid_argument; 1 ply
// (no search) is always allowed.
int32_t cubeful_max_plies(int32_t root_states);

// Cubeful equities of the pre-roll `board` for min(n_states, 64) states, one
// per state in order (money per unit of the state's cube, match as equity at
// the state's cube). out_probs, when not null, receives the search's averaged
// probabilities of the side on roll. plies <= 1 is the one-ply conversion
// with no cube action at the root. filter_strategy (may be null) pre-filters
// large candidate lists; deep_prefilter applies the environment's tighter
// pre-filter below the root in contact positions. n_states <= 0 writes
// nothing. std::invalid_argument when plies exceeds cubeful_max_plies.
void cubeful_equities_pre_roll(const Board& board, const CubeInfo* states, int32_t n_states,
                               const Strategy& strategy, int32_t plies, float* out_equities,
                               int32_t n_threads, const Strategy* filter_strategy, Probs* out_probs,
                               bool deep_prefilter);

// N-ply cube decisions (no double, double/take, double/pass) of the pre-roll
// `board` for min(n_states, 32) states. Below the root a finished position is
// valued by its terminal probabilities; the one-ply form evaluates the given
// position as it stands. n_states <= 0 writes nothing. std::invalid_argument
// when plies exceeds cubeful_max_plies(2 * states used).
void cubeful_cube_decisions(const Board& board, const CubeInfo* states, int32_t n_states,
                            const Strategy& strategy, int32_t plies, CubeDecision* out_decisions,
                            int32_t n_threads, const Strategy* filter_strategy, bool deep_prefilter);

// What the search records of its first two plies for a cube decision with
// per-roll details (its values and moves, so that the details and the
// decision come from one computation).
struct CubefulRollRecord {
    Board chosen{};       // the mover's post-move board
    int32_t game_over = 0;  // check_game_over of `chosen`
    // What the position after the move is worth to the side to roll next:
    // its slot values after that side's cube action and its probabilities
    // (terminal ones for a finished game), not weighted by the roll.
    float values[8] = {};
    Probs probs{};
};

struct CubefulNodeRecord {
    std::array<CubefulRollRecord, RollTable::size> rolls;
    // The node's slot values turned to the side on roll, before its cube
    // action (slots as expand_cube_states gives them, seen from that side).
    float turned[8] = {};
};

struct CubefulDecisionRecord {
    CubefulNodeRecord root;                                 // the player's rolls
    std::array<CubefulNodeRecord, RollTable::size> replies;  // from 3 plies: the node below each root roll
};

// cubeful_cube_decisions for one state (the same decision, bit for bit),
// recording the root's rolls and the nodes below them. Below those two plies
// it counts its work in the CubefulCounters: nodes searched and their cache
// hits, move generations and their candidates, and one-ply leaves.
CubeDecision cubeful_cube_decision_recorded(const Board& board, const CubeInfo& state, const Strategy& strategy,
                                           int32_t plies, int32_t n_threads, const Strategy* filter_strategy,
                                           bool deep_prefilter, CubefulDecisionRecord& record);

// The environment settings RAVEK_CUBEFUL_DEEP_THRESHOLD and
// RAVEK_CUBEFUL_DEEP_KEEP (the deep pre-filter's candidate threshold and keep
// count) are read once per process. A setting is a whole number from 1 to
// kMaxCubefulSetting written as digits only (a leading '+' allowed); anything
// else, an unset one, zero and negatives included, gives the default.
constexpr int32_t kMaxCubefulSetting = 1000000;
int32_t parse_cubeful_setting(const char* text, int32_t fallback);

// Mixes every field of one cube state into h, as the search's cache keys do.
uint64_t mix_cube_state(uint64_t h, const CubeInfo& s);

// Empties the calling thread's cubeful cache (no other thread's).
void clear_cubeful_cache();

// Process-wide work counts of the cubeful search, for benchmarks: nodes
// searched (cache hits excluded), cache hits and misses among cacheable nodes,
// and leaf candidates evaluated. Relaxed atomics; reset_cubeful_search_stats
// zeroes them.
struct CubefulSearchStats {
    int64_t nodes;
    int64_t cache_hits;
    int64_t cache_misses;
    int64_t leaf_evaluations;
};
CubefulSearchStats cubeful_search_stats();

// Bytes of one thread's cubeful cache (allocated on the thread's first stored
// node, freed when the thread ends).
size_t cubeful_cache_bytes();
void reset_cubeful_search_stats();

}  // namespace ravek
