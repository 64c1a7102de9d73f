#include "search/cubeful_search.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bearoff/bearoff_strategy.h"
#include "core/argmax.h"
#include "core/board.h"
#include "core/hash_mix.h"
#include "core/movegen.h"
#include "core/scratch_stack.h"
#include "core/stop.h"
#include "runtime/zeroed_pages.h"
#include "cube/cube_theory.h"
#include "search/cubeful_counters.h"
#include "cube/cubeful_rules.h"
#include "search/cubeful_leaves.h"
#include "cube/match_equity.h"
#include "runtime/position_cache.h"
#include "core/roll_table.h"
#include "search/reply_prefilter.h"
#include "runtime/threadpool.h"
#include "strategy/pubeval.h"
#include "strategy/strategy.h"

namespace ravek {

namespace {

constexpr float kOneOver36 = 1.0f / 36.0f;
constexpr int32_t kMaxCachedStates = 16;

// Pre-filter of a node's rolls when no deep pre-filter applies.
constexpr int32_t kPlainPrefilterThreshold = 16;
constexpr int32_t kPlainPrefilterKeep = 15;
constexpr int32_t kDefaultDeepThreshold = 16;
constexpr int32_t kDefaultDeepKeep = 14;

std::atomic<int64_t> stat_nodes{0};
std::atomic<int64_t> stat_cache_hits{0};
std::atomic<int64_t> stat_cache_misses{0};
std::atomic<int64_t> stat_leaf_evaluations{0};

inline void bump(std::atomic<int64_t>& c, int64_t by = 1) { c.fetch_add(by, std::memory_order_relaxed); }

// --- Environment settings of the deep pre-filter, read once per process. ---

int32_t positive_env_int(const char* name, int32_t fallback) {
    return parse_cubeful_setting(std::getenv(name), fallback);
}

struct DeepPrefilterSettings {
    int32_t threshold;
    int32_t keep;
};

const DeepPrefilterSettings& deep_prefilter_settings() {
    static const DeepPrefilterSettings settings{
        positive_env_int("RAVEK_CUBEFUL_DEEP_THRESHOLD", kDefaultDeepThreshold),
        positive_env_int("RAVEK_CUBEFUL_DEEP_KEEP", kDefaultDeepKeep)};
    return settings;
}

// The pre-filter of the deep search when the caller gives none.
const Strategy& fallback_prefilter() {
    static const PubEval pubeval(PubEval::WeightSource::TESAURO);
    return pubeval;
}

// --- The per-thread cache of whole nodes. ---

struct CubefulCacheEntry {
    uint64_t key;  // 0: empty
    uint64_t state_hash;
    Board board;
    int16_t plies;
    int16_t n;
    uint8_t no_double;
    float equities[kMaxCachedStates];
    Probs probs;
};

class CubefulCache {
public:
    static constexpr uint64_t kSize = 32768;
    static constexpr int kProbe = 4;

    const CubefulCacheEntry* find(uint64_t key, uint64_t state_hash, const Board& board, int32_t plies,
                                  int32_t n, bool no_double) const {
        if (!table_) return nullptr;
        for (int i = 0; i < kProbe; ++i) {
            const CubefulCacheEntry& e = table_[(key + static_cast<uint64_t>(i)) & (kSize - 1)];
            if (e.key == key && e.state_hash == state_hash && e.plies == plies && e.n == n &&
                e.no_double == static_cast<uint8_t>(no_double) && e.board == board) {
                return &e;
            }
        }
        return nullptr;
    }

    void store(uint64_t key, uint64_t state_hash, const Board& board, int32_t plies, int32_t n, bool no_double,
               const float* values, const Probs& probs) {
        if (!table_) {
            pages_ = ZeroedPages(kSize * sizeof(CubefulCacheEntry));
            table_ = static_cast<CubefulCacheEntry*>(pages_.data());
        }
        const uint64_t home = key & (kSize - 1);
        CubefulCacheEntry* slot = &table_[home];
        for (int i = 0; i < kProbe; ++i) {
            CubefulCacheEntry& e = table_[(home + static_cast<uint64_t>(i)) & (kSize - 1)];
            if (e.key == 0 || e.key == key) {
                slot = &e;
                break;
            }
        }
        slot->key = key;
        slot->state_hash = state_hash;
        slot->board = board;
        slot->plies = static_cast<int16_t>(plies);
        slot->n = static_cast<int16_t>(n);
        slot->no_double = static_cast<uint8_t>(no_double);
        std::copy_n(values, n, slot->equities);
        slot->probs = probs;
        stored_ = true;
    }

    void clear() {
        if (stored_) pages_.zero();
        stored_ = false;
    }

private:
    ZeroedPages pages_;
    CubefulCacheEntry* table_ = nullptr;
    bool stored_ = false;
};

CubefulCache& thread_cubeful_cache() {
    thread_local CubefulCache cache;
    return cache;
}

// --- The search. ---

struct SearchContext {
    const Strategy* strategy;
    const Strategy* filter_strategy;
    int32_t root_plies;
    int32_t n_threads;
    bool deep_prefilter;
    bool count_details = false;  // raise the CubefulCounters below the first two plies
    // Identities of the leaf and filter strategies for the cache keys.
    uint64_t strategy_identity;
    uint64_t filter_identity;
};

}  // namespace

uint64_t mix_cube_state(uint64_t h, const CubeInfo& s) {
    h = hash_mix(h, static_cast<uint64_t>(static_cast<int64_t>(s.cube_value)));
    h = hash_mix(h, static_cast<uint64_t>(static_cast<int64_t>(s.owner) + 3));
    h = hash_mix(h, static_cast<uint64_t>(static_cast<int64_t>(s.away1) * 131 + s.away2));
    h = hash_mix(h, s.is_crawford ? 7u : 11u);
    h = hash_mix(h, s.jacoby ? 13u : 17u);
    h = hash_mix(h, s.beaver ? 19u : 23u);
    h = hash_mix(h, static_cast<uint64_t>(static_cast<int64_t>(s.max_cube_value) + 29));
    const double life = static_cast<double>(s.cube_x_override) * 4096.0;
    const int64_t life_units =
        life >= -9.0e18 && life <= 9.0e18 ? static_cast<int64_t>(life) : (life > 0 ? INT64_MAX : INT64_MIN);
    return hash_mix(h, static_cast<uint64_t>(life_units) + 31u);
}

namespace {

// What a node's subtree depends on besides its board and depth: the leaf and
// filter strategies, the pre-filter mode (the deep pre-filter applies below
// the root only, so a root and an inner node differ) and every cube state.
uint64_t node_state_hash(const SearchContext& ctx, bool is_root, const CubeInfo* states, int32_t n) {
    uint64_t h = ctx.strategy_identity * kGoldenRatio64;
    h ^= ctx.deep_prefilter ? 0xA1FB7A83779EEA2CULL : 0xCBF29CE484222325ULL;
    h = hash_mix(h, ctx.filter_identity);
    h = hash_mix(h, ctx.deep_prefilter && is_root ? 0x5bd1e995u : 0x27d4eb2fu);
    for (int32_t i = 0; i < n; ++i) h = mix_cube_state(h, states[i]);
    return h;
}

uint64_t node_key(const Board& board, uint64_t state_hash, int32_t plies, int32_t n, bool no_double) {
    uint64_t g = kGoldenRatio64;
    for (int32_t v : board) g = (g ^ (static_cast<uint32_t>(v) + 32u)) * 0x100000001B3ULL;
    uint64_t k = hash_mix(g, state_hash);
    k = hash_mix(k, static_cast<uint64_t>(plies) * 0x517CC1B727220A95ULL);
    k = hash_mix(k, static_cast<uint64_t>(n) * 0x6C62272E07BB0142ULL);
    k ^= (k << 12) + (k >> 4) + (no_double ? 0xC37D6E4ACEB75932ULL : 0x9E41607FBC52F2BEULL);
    return k == 0 ? 1 : k;
}

struct RollTask {
    const Board* board;
    int32_t plies;
    const SearchContext* ctx;
    const CubeInfo* expanded;  // seen from the opponent, 2n slots
    int32_t n2;
    bool child_parallel;
    const Strategy* prefilter;  // may be null
    int32_t prefilter_threshold;
    int32_t prefilter_keep;
    const CubeInfo* states;  // the node's own states, from the side on roll
    CubefulRollRecord* records = nullptr;        // this node's rolls, when recorded
    CubefulNodeRecord* child_records = nullptr;  // the nodes below them, when recorded
};

// Where a recorded node writes: its own record and those of its children.
struct NodeRecording {
    CubefulNodeRecord* node;
    CubefulNodeRecord* children;  // one per roll, or null
};

// Counted for the cube details below their first two plies.
bool counts_details(const SearchContext& ctx, int32_t plies) {
    return ctx.count_details && plies <= ctx.root_plies - 2;
}

struct RollScratch {
    BoardList candidates;
    PrefilterScratch prefilter;
    std::vector<Probs> probs;
    std::vector<int32_t> codes;
    std::vector<int32_t> to_evaluate;
    RollScratch() { candidates.reserve(32); }
};

void cubeful_leaf(const Board& board, const CubeInfo* states, int32_t n, const Probs& mover_probs,
                  float* out_values, Probs* out_probs);
void cubeful_nply_node(const Board& board, const CubeInfo* states, int32_t n, const SearchContext& ctx,
                       int32_t plies, bool no_double, float* out_values, Probs* out_probs, bool parallel,
                       const NodeRecording* recording = nullptr);

// Empty states are worth 0 whatever the search gave their slots.
void zero_empty_states(const CubeInfo* states, int32_t n, float* values) {
    for (int32_t i = 0; i < n; ++i) {
        if (is_empty_state(states[i])) values[i] = 0.0f;
    }
}

// --- One roll of a node. ---

// The roll's legal moves, pre-filtered when there are more than the threshold.
void roll_candidates(const RollTask& t, const RollEntry& roll, RollScratch& s) {
    possible_moves_fast(*t.board, roll.die1, roll.die2, s.candidates);
    if (counts_details(*t.ctx, t.plies)) {
        bump(cubeful_counters::move_gen_count);
        bump(cubeful_counters::total_candidates, static_cast<int64_t>(s.candidates.size()));
    }
    if (t.prefilter != nullptr && static_cast<int32_t>(s.candidates.size()) > t.prefilter_threshold) {
        prefilter_candidates(*t.prefilter, is_race(*t.board), static_cast<size_t>(t.prefilter_keep), s.candidates,
                             s.prefilter);
    }
}

// The move a roll plays: its place in the candidate list, its game-over code
// and its probabilities from the mover's side (left zero for a lone move whose
// child needs none).
struct ChosenMove {
    size_t index = 0;
    int32_t code = 0;
    Probs probs{};
};

// A lone move is taken unevaluated; only a leaf child needs its Probs.
ChosenMove lone_move(const RollTask& t, const Board& move) {
    ChosenMove chosen;
    chosen.code = check_game_over(move);
    if (chosen.code == 0 && t.plies - 1 < 2) {
        chosen.probs = t.ctx->strategy->evaluate_probs(move, is_race(move));
        bump(stat_leaf_evaluations);
    }
    return chosen;
}

// The first candidate with the highest one-ply cubeful value under the node's
// first cube state; the unfinished candidates are evaluated in one batch.
ChosenMove best_candidate(const RollTask& t, RollScratch& s) {
    const size_t count = s.candidates.size();
    s.probs.resize(count);
    s.codes.resize(count);
    s.to_evaluate.clear();
    for (size_t i = 0; i < count; ++i) {
        s.codes[i] = check_game_over(s.candidates[i]);
        if (s.codes[i] != 0) {
            s.probs[i] = terminal_probs(s.codes[i]);
        } else {
            s.to_evaluate.push_back(static_cast<int32_t>(i));
        }
    }
    evaluate_leaves(*t.ctx->strategy, s.candidates, s.to_evaluate.data(),
                    static_cast<int32_t>(s.to_evaluate.size()), s.probs.data());
    bump(stat_leaf_evaluations, static_cast<int64_t>(s.to_evaluate.size()));
    FirstMax<float> choice;
    for (size_t i = 0; i < count; ++i) choice.offer(i, cl2cf(s.probs[i], t.states[0], position_cube_x(s.candidates[i])));
    ChosenMove chosen;
    chosen.index = static_cast<size_t>(choice.index());
    chosen.code = s.codes[chosen.index];
    chosen.probs = s.probs[chosen.index];
    return chosen;
}

// What the position after the move is worth to the opponent, slot by slot,
// and its probabilities from the opponent's side: terminal ones for a finished
// game, a node one ply less deep, or a one-ply leaf.
void value_after_move(const RollTask& t, int32_t roll_index, const Board& moved, const ChosenMove& move,
                      float* child_values, Probs& child_probs) {
    const SearchContext& ctx = *t.ctx;
    if (move.code != 0) {
        child_probs = invert_probs(terminal_probs(move.code));
        for (int32_t j = 0; j < t.n2; ++j) child_values[j] = finished_state_value(child_probs, t.expanded[j]);
        return;
    }
    const Board flipped = flip_board(moved);
    if (t.plies - 1 >= 2) {
        const NodeRecording below{t.child_records != nullptr ? &t.child_records[roll_index] : nullptr, nullptr};
        cubeful_nply_node(flipped, t.expanded, t.n2, ctx, t.plies - 1, false, child_values, &child_probs,
                          t.child_parallel, below.node != nullptr ? &below : nullptr);
    } else {
        if (ctx.count_details) bump(cubeful_counters::leaf_count);
        cubeful_leaf(flipped, t.expanded, t.n2, move.probs, child_values, &child_probs);
    }
}

void record_roll(const RollTask& t, int32_t roll_index, const Board& moved, int32_t code, const float* child_values,
                 const Probs& child_probs) {
    CubefulRollRecord& record = t.records[roll_index];
    record.chosen = moved;
    record.game_over = code;
    std::copy_n(child_values, std::min<int32_t>(t.n2, 8), record.values);
    record.probs = child_probs;
}

void cubeful_roll(const RollTask& t, int32_t roll_index, float* out_values, Probs& out_probs) {
    const RollEntry& roll = RollTable::entries[static_cast<size_t>(roll_index)];
    const float w = static_cast<float>(roll.weight);

    thread_local ScratchStack<RollScratch> scratch_stack;
    const auto scratch = scratch_stack.acquire();
    RollScratch& s = *scratch;

    roll_candidates(t, roll, s);
    const ChosenMove move = s.candidates.size() == 1 ? lone_move(t, s.candidates[0]) : best_candidate(t, s);
    const Board& moved = s.candidates[move.index];

    float child_values[kCubefulSlots];
    Probs child_probs{};
    value_after_move(t, roll_index, moved, move, child_values, child_probs);
    if (t.records != nullptr) record_roll(t, roll_index, moved, move.code, child_values, child_probs);
    for (int32_t j = 0; j < t.n2; ++j) out_values[j] = w * child_values[j];
    for (size_t k = 0; k < 5; ++k) out_probs[k] = w * child_probs[k];
}

void cubeful_leaf(const Board& board, const CubeInfo* states, int32_t n, const Probs& mover_probs,
                  float* out_values, Probs* out_probs) {
    Probs p = invert_probs(mover_probs);
    sanitize_probs(p, board);
    float base_x;
    if (n > 0 && !is_empty_state(states[0]) && states[0].cube_x_override >= 0.0f) {
        base_x = states[0].cube_x_override;
    } else {
        base_x = position_cube_x(board);
    }
    CubeInfo expanded[kCubefulSlots];
    expand_cube_states(states, n, false, expanded, false);
    float values[kCubefulSlots];
    for (int32_t j = 0; j < 2 * n; ++j) {
        const CubeInfo& s = expanded[j];
        const float x = state_cube_x(s, base_x);
        values[j] = cube_rule_value(p, s, x);
    }
    apply_cube_actions(out_values, n, values, expanded);
    zero_empty_states(states, n, out_values);
    if (out_probs != nullptr) *out_probs = p;
}

// --- The node. ---

// A node's place in the CubefulCache: nodes of two or more plies with 1 to
// kMaxCachedStates states are cached.
struct NodeCachePlace {
    bool cacheable = false;
    uint64_t state_hash = 0;
    uint64_t key = 0;
};

NodeCachePlace node_cache_place(const Board& board, const CubeInfo* states, int32_t n, const SearchContext& ctx,
                                int32_t plies, bool no_double) {
    NodeCachePlace place;
    place.cacheable = plies >= 2 && n >= 1 && n <= kMaxCachedStates;
    if (place.cacheable) {
        place.state_hash = node_state_hash(ctx, plies == ctx.root_plies, states, n);
        place.key = node_key(board, place.state_hash, plies, n, no_double);
    }
    return place;
}

// One call of cubeful_nply_node: what its steps share.
struct NodeCall {
    const Board& board;
    const CubeInfo* states;  // from the side on roll
    int32_t n;
    const SearchContext& ctx;
    int32_t plies;
    bool no_double;
    float* out_values;
    Probs* out_probs;  // may be null
    const NodeRecording* recording;  // may be null
    NodeCachePlace cache;
};

// The 21 rolls' results, each roll writing only its own arrays.
struct RollResults {
    float values[RollTable::size][kCubefulSlots];
    Probs probs[RollTable::size];
};

// Stores a cacheable node with its values (already in out_values).
void store_node(const NodeCall& node, const Probs& p) {
    if (!node.cache.cacheable) return;
    thread_cubeful_cache().store(node.cache.key, node.cache.state_hash, node.board, node.plies, node.n,
                                 node.no_double, node.out_values, p);
}

// A node the CubefulCache holds is answered whole. A recorded node is
// searched whatever the cache holds: its record is what the caller wants.
bool answer_from_cache(const NodeCall& node) {
    if (!node.cache.cacheable) return false;
    const CubefulCacheEntry* e =
        node.recording == nullptr
            ? thread_cubeful_cache().find(node.cache.key, node.cache.state_hash, node.board, node.plies, node.n,
                                          node.no_double)
            : nullptr;
    if (e == nullptr) {
        bump(stat_cache_misses);
        return false;
    }
    bump(stat_cache_hits);
    if (counts_details(node.ctx, node.plies)) bump(cubeful_counters::cache_hit_count);
    std::copy_n(e->equities, node.n, node.out_values);
    if (node.out_probs != nullptr) *node.out_probs = e->probs;
    return true;
}

// A finished game is valued from its terminal probabilities.
bool answer_finished_game(const NodeCall& node) {
    const int32_t code = check_game_over(node.board);
    if (code == 0) return false;
    const Probs p = terminal_probs(code);
    for (int32_t i = 0; i < node.n; ++i) node.out_values[i] = finished_state_value(p, node.states[i]);
    if (node.out_probs != nullptr) *node.out_probs = p;
    store_node(node, p);
    return true;
}

// Every state empty or dead: the node is worth the cubeless values of its
// probabilities, which the workers of one rollout share. Not at a cube
// decision's root (no_double).
bool all_dead_node(const NodeCall& node) {
    return node.cache.cacheable && !node.no_double &&
           std::all_of(node.states, node.states + node.n,
                       [](const CubeInfo& s) { return is_empty_state(s) || s.is_dead(); });
}

void set_cubeless_values(const NodeCall& node, const Probs& p) {
    for (int32_t i = 0; i < node.n; ++i) {
        node.out_values[i] = is_empty_state(node.states[i]) ? 0.0f : cubeless_state_value(p, node.states[i]);
    }
}

// The all-dead shortcut: probabilities another worker of the rollout has
// computed answer the node; otherwise the node claims the shared entry (when
// it is free) for the result it computes.
bool answer_from_shared_cache(const NodeCall& node, SharedClaim& claim) {
    SharedPositionCache* shared = current_shared_cache;
    if (shared == nullptr) return false;
    const SharedPositionCache::Lookup r = shared->find_or_claim(node.cache.key ^ kGoldenRatio64, node.board);
    if (r.status != SharedPositionCache::Lookup::Status::ready) {
        claim.hold(r.entry);
        return false;
    }
    set_cubeless_values(node, r.probs);
    if (node.out_probs != nullptr) *node.out_probs = r.probs;
    store_node(node, r.probs);
    return true;
}

// What the node's rolls need: its states expanded (seen from the opponent),
// the children's parallel flag, the records and the pre-filter.
RollTask make_roll_task(const NodeCall& node, const CubeInfo* expanded, bool parallel) {
    const SearchContext& ctx = node.ctx;
    // The settings are read on the first node of the process, used or not.
    const DeepPrefilterSettings& deep = deep_prefilter_settings();
    RollTask task;
    task.board = &node.board;
    task.plies = node.plies;
    task.ctx = &ctx;
    task.expanded = expanded;
    task.n2 = 2 * node.n;
    task.child_parallel = parallel && node.plies - 1 > 2 && ctx.n_threads > 21;
    task.states = node.states;
    if (node.recording != nullptr) {
        task.records = node.recording->node->rolls.data();
        task.child_records = node.recording->children;
    }
    if (ctx.deep_prefilter && node.plies < ctx.root_plies && !is_race(node.board)) {
        task.prefilter = ctx.filter_strategy != nullptr ? ctx.filter_strategy : &fallback_prefilter();
        task.prefilter_threshold = deep.threshold;
        task.prefilter_keep = deep.keep;
    } else {
        task.prefilter = ctx.filter_strategy;
        task.prefilter_threshold = kPlainPrefilterThreshold;
        task.prefilter_keep = kPlainPrefilterKeep;
    }
    return task;
}

void run_rolls(const RollTask& task, bool parallel, RollResults& results) {
    const int32_t n_threads = task.ctx->n_threads;
    if (parallel && n_threads > 1) {
        // Rolls are handed out one at a time, doubles (the costliest) first, so
        // the participants stay busy however uneven the rolls are.
        std::atomic<int32_t> next_roll{0};
        run_on_workers(std::min(n_threads, RollTable::size), [&] {
            for (int32_t r; (r = next_roll.fetch_add(1, std::memory_order_relaxed)) < RollTable::size;) {
                cubeful_roll(task, r, results.values[r], results.probs[r]);
            }
        });
    } else {
        for (int32_t r = 0; r < RollTable::size; ++r) cubeful_roll(task, r, results.values[r], results.probs[r]);
    }
}

// The mean over the rolls turned to the side on roll: its slot values before
// the cube action into `turned` (a money node negates the opponent's equity, a
// match node takes the complement of the opponent's MWC) and the returned
// probabilities. Summed in roll order, whichever thread finished first.
Probs mean_over_rolls(const RollResults& results, int32_t n2, bool money, float* turned) {
    double value_sums[kCubefulSlots] = {};
    double prob_sums[5] = {};
    for (int32_t r = 0; r < RollTable::size; ++r) {
        for (int32_t j = 0; j < n2; ++j) value_sums[j] += results.values[r][j];
        for (size_t k = 0; k < 5; ++k) prob_sums[k] += results.probs[r][k];
    }
    for (int32_t j = 0; j < n2; ++j) {
        const float mean = static_cast<float>(value_sums[j]) * kOneOver36;
        turned[j] = money ? -mean : 1.0f - mean;
    }
    Probs opponent_mean;
    for (size_t k = 0; k < 5; ++k) opponent_mean[k] = static_cast<float>(prob_sums[k]) * kOneOver36;
    return invert_probs(opponent_mean);
}

// The side on roll's cube action for every state, from its expanded slots
// (flipped back here to that side); an all-dead node keeps cubeless values.
void take_cube_actions(const NodeCall& node, CubeInfo* expanded, const float* turned, const Probs& p,
                       bool all_dead) {
    for (int32_t j = 0; j < 2 * node.n; ++j) {
        if (!is_empty_state(expanded[j])) expanded[j] = flip_cube_info(expanded[j]);
    }
    apply_cube_actions(node.out_values, node.n, turned, expanded);
    if (all_dead) {
        set_cubeless_values(node, p);
    } else {
        zero_empty_states(node.states, node.n, node.out_values);
    }
}

void cubeful_nply_node(const Board& board, const CubeInfo* states, int32_t n, const SearchContext& ctx,
                       int32_t plies, bool no_double, float* out_values, Probs* out_probs, bool parallel,
                       const NodeRecording* recording) {
    const NodeCall node{board, states, n, ctx, plies, no_double, out_values, out_probs, recording,
                        node_cache_place(board, states, n, ctx, plies, no_double)};
    if (answer_from_cache(node)) return;
    bump(stat_nodes);
    poll_stop();
    if (answer_finished_game(node)) return;
    if (counts_details(ctx, plies)) {
        bump(cubeful_counters::leaf_count);
        bump(cubeful_counters::internal_count);
    }
    SharedClaim claim;
    const bool all_dead = all_dead_node(node);
    // A recorded node is searched whatever a cache holds (its record is what
    // the caller wants), and valued as any other.
    if (all_dead && node.recording == nullptr && answer_from_shared_cache(node, claim)) return;

    // The node's expanded list and its rolls' results live in its frame: a
    // search allocates nothing per node.
    CubeInfo expanded[kCubefulSlots];
    expand_cube_states(states, n, no_double, expanded, true);
    const RollTask task = make_roll_task(node, expanded, parallel);
    RollResults rolls;
    run_rolls(task, parallel, rolls);

    const bool money = n <= 0 || is_empty_state(states[0]) || states[0].is_money();
    float turned[kCubefulSlots];
    const Probs p = mean_over_rolls(rolls, 2 * n, money, turned);
    if (recording != nullptr) std::copy_n(turned, std::min<int32_t>(2 * n, 8), recording->node->turned);
    take_cube_actions(node, expanded, turned, p, all_dead);
    if (out_probs != nullptr) *out_probs = p;
    store_node(node, p);
    claim.complete(p);
}

// The one-ply value of a pre-roll board: probabilities of the side on roll
// (terminal ones for a finished game when `finished_test`), sanitised.
Probs one_ply_probs(const Board& board, const Strategy& strategy, bool finished_test, int32_t* code_out) {
    const int32_t code = finished_test ? check_game_over(board) : 0;
    *code_out = code;
    if (code != 0) return terminal_probs(code);
    Probs p = invert_probs(strategy.evaluate_probs(flip_board(board), is_race(board)));
    sanitize_probs(p, board);
    return p;
}

void check_depth(int32_t plies, int32_t root_states) {
    const int32_t limit = cubeful_max_plies(root_states);
    if (plies <= limit) return;
    throw std::invalid_argument("cubeful search depth of " + std::to_string(plies) + " plies exceeds the limit of " +
                                std::to_string(limit) + " plies for " + std::to_string(root_states) +
                                " cube states at the root");
}

SearchContext make_context(const Strategy& strategy, const Strategy* filter_strategy, int32_t plies,
                           int32_t n_threads, bool deep_prefilter) {
    SearchContext ctx;
    ctx.strategy = &strategy;
    ctx.filter_strategy = filter_strategy;
    ctx.root_plies = plies;
    ctx.n_threads = n_threads;
    ctx.deep_prefilter = deep_prefilter;
    ctx.strategy_identity = answer_identity(&strategy);
    ctx.filter_identity = answer_identity(filter_strategy);
    return ctx;
}

// The root's rolls run on the pool from two threads and three plies.
bool root_is_parallel(int32_t n_threads, int32_t plies) { return n_threads >= 2 && plies >= 3; }

// A cube decision's root holds each state twice: as it is (no double) and
// with the cube doubled and owned by the other side (double/take).
void decision_root_pair(const CubeInfo& state, CubeInfo* pair) {
    pair[0] = state;
    pair[1] = state;
    pair[1].cube_value = doubled_cube(state.cube_value);
    pair[1].owner = CubeOwner::OPPONENT;
}

}  // namespace

int32_t parse_cubeful_setting(const char* text, int32_t fallback) {
    if (text == nullptr) return fallback;
    const char* c = text;
    if (*c == '+') ++c;
    if (*c == '\0') return fallback;
    int64_t v = 0;
    for (; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return fallback;
        v = v * 10 + (*c - '0');
        if (v > kMaxCubefulSetting) return fallback;
    }
    return v >= 1 ? static_cast<int32_t>(v) : fallback;
}

int32_t cubeful_max_plies(int32_t root_states) {
    if (root_states <= 0) return INT32_MAX;
    // The leaves of a P-ply search carry root_states * 2^(P-1) states and
    // expand them to twice as many slots.
    int32_t plies = 1;
    while (static_cast<int64_t>(root_states) << (plies + 1) <= kCubefulSlots) ++plies;
    return plies;
}

void cubeful_equities_pre_roll(const Board& board, const CubeInfo* states, int32_t n_states,
                               const Strategy& strategy, int32_t plies, float* out_equities,
                               int32_t n_threads, const Strategy* filter_strategy, Probs* out_probs,
                               bool deep_prefilter) {
    if (n_states <= 0) return;
    const int32_t m = std::min(n_states, kMaxPreRollStates);
    std::for_each(states, states + m, check_cube_life);
    float values[kMaxPreRollStates];
    if (plies <= 1) {
        int32_t code = 0;
        const Probs p = one_ply_probs(board, strategy, true, &code);
        const float position_x = code != 0 ? 0.0f : position_cube_x(board);
        for (int32_t i = 0; i < m; ++i) {
            const CubeInfo& s = states[i];
            if (code != 0) {
                values[i] = finished_state_value(p, s);
            } else {
                values[i] = cube_rule_value(p, s, state_cube_x(s, position_x));
            }
        }
        if (out_probs != nullptr) *out_probs = p;
    } else {
        check_depth(plies, m);
        CubeInfo copy[kMaxPreRollStates];
        std::copy_n(states, m, copy);
        const SearchContext ctx = make_context(strategy, filter_strategy, plies, n_threads, deep_prefilter);
        cubeful_nply_node(board, copy, m, ctx, plies, false, values, out_probs, root_is_parallel(n_threads, plies));
    }
    for (int32_t i = 0; i < m; ++i) {
        const CubeInfo& s = states[i];
        out_equities[i] = s.is_money() ? values[i] : mwc2eq(values[i], s.away1, s.away2, s.cube_value, s.is_crawford);
    }
}

void cubeful_cube_decisions(const Board& board, const CubeInfo* states, int32_t n_states,
                            const Strategy& strategy, int32_t plies, CubeDecision* out_decisions,
                            int32_t n_threads, const Strategy* filter_strategy, bool deep_prefilter) {
    if (n_states <= 0) return;
    const int32_t m = std::min(n_states, kMaxDecisionStates);
    std::for_each(states, states + m, check_cube_life);
    if (plies <= 1) {
        int32_t code = 0;
        const Probs p = one_ply_probs(board, strategy, false, &code);
        const float position_x = position_cube_x(board);
        for (int32_t i = 0; i < m; ++i) {
            const CubeInfo& s = states[i];
            out_decisions[i] = cube_decision_1ply(p, s, state_cube_x(s, position_x));
        }
        return;
    }
    check_depth(plies, 2 * m);
    CubeInfo pairs[2 * kMaxDecisionStates];
    for (int32_t i = 0; i < m; ++i) decision_root_pair(states[i], &pairs[2 * i]);
    const SearchContext ctx = make_context(strategy, filter_strategy, plies, n_threads, deep_prefilter);
    float values[2 * kMaxDecisionStates];
    cubeful_nply_node(board, pairs, 2 * m, ctx, plies, true, values, nullptr, root_is_parallel(n_threads, plies));

    for (int32_t i = 0; i < m; ++i) out_decisions[i] = decide_from_branches(states[i], values[2 * i], values[2 * i + 1]);
}

CubeDecision cubeful_cube_decision_recorded(const Board& board, const CubeInfo& state, const Strategy& strategy,
                                           int32_t plies, int32_t n_threads, const Strategy* filter_strategy,
                                           bool deep_prefilter, CubefulDecisionRecord& record) {
    // The same root as cubeful_cube_decisions for one state.
    check_cube_life(state);
    check_depth(plies, 2);
    CubeInfo pairs[2];
    decision_root_pair(state, pairs);
    SearchContext ctx = make_context(strategy, filter_strategy, plies, n_threads, deep_prefilter);
    ctx.count_details = true;
    const NodeRecording recording{&record.root, plies >= 3 ? record.replies.data() : nullptr};
    float values[2];
    cubeful_nply_node(board, pairs, 2, ctx, plies, true, values, nullptr, root_is_parallel(n_threads, plies),
                      &recording);
    return decide_from_branches(state, values[0], values[1]);
}

size_t cubeful_cache_bytes() { return CubefulCache::kSize * sizeof(CubefulCacheEntry); }

void clear_cubeful_cache() { thread_cubeful_cache().clear(); }

CubefulSearchStats cubeful_search_stats() {
    return {stat_nodes.load(std::memory_order_relaxed), stat_cache_hits.load(std::memory_order_relaxed),
            stat_cache_misses.load(std::memory_order_relaxed), stat_leaf_evaluations.load(std::memory_order_relaxed)};
}

void reset_cubeful_search_stats() {
    stat_nodes.store(0, std::memory_order_relaxed);
    stat_cache_hits.store(0, std::memory_order_relaxed);
    stat_cache_misses.store(0, std::memory_order_relaxed);
    stat_leaf_evaluations.store(0, std::memory_order_relaxed);
}

}  // namespace ravek
