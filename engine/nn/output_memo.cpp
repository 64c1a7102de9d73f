#include "nn/output_memo.h"

#include <atomic>
#include <cstring>
#include <new>

#include "core/hash_mix.h"
#include "core/zeroed_pages.h"

namespace ravek {

namespace {

constexpr int kEntryBits = 17;
constexpr uint64_t kEntries = uint64_t{1} << kEntryBits;
constexpr int kBoardWords = 3;
constexpr int kProbWords = 3;

// One cache line. seq: 0 never written, odd while a writer fills the entry,
// else the entry is complete. All fields are atomics, so a reader racing a
// writer reads torn values that the sequence check then discards.
struct alignas(64) Entry {
    std::atomic<uint64_t> seq;
    std::atomic<uint64_t> tag;
    std::atomic<uint64_t> board[kBoardWords];
    std::atomic<uint64_t> probs[kProbWords];
};
static_assert(sizeof(Entry) == 64, "one entry per cache line");


uint64_t float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float bits_float(uint64_t w) {
    const uint32_t u = static_cast<uint32_t>(w);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

Entry* table() {
    // Zero pages: an all-zero entry is a valid empty one.
    static ZeroedPages pages(kEntries * sizeof(Entry));
    return static_cast<Entry*>(pages.data());
}

}  // namespace

OutputSlot network_output_slot(uint64_t stamp, int encoding, const Board& b) {
    OutputSlot k;
    k.tag = stamp << 1 | static_cast<uint64_t>(encoding & 1);
    k.valid = true;
    for (uint64_t& w : k.board) w = 0;
    // Six bits per count, ten counts per word.
    for (size_t i = 0; i < b.size(); ++i) {
        const int32_t v = b[i];
        k.valid = k.valid && v >= -32 && v <= 31;
        k.board[i / 10] |= static_cast<uint64_t>(v & 63) << (6 * (i % 10));
    }
    uint64_t h = hash_mix(k.tag * kGoldenRatio64, k.board[0]);
    h = hash_mix(h, k.board[1]);
    h = hash_mix(h, k.board[2]);
    k.slot = (h * kGoldenRatio64) >> (64 - kEntryBits);
    return k;
}

void prefetch_network_output(const OutputSlot& k) {
    if (k.valid) __builtin_prefetch(&table()[k.slot]);
}

bool find_network_output(const OutputSlot& k, Probs& out) {
    if (!k.valid) return false;
    Entry& e = table()[k.slot];
    const uint64_t before = e.seq.load(std::memory_order_acquire);
    if (before == 0 || (before & 1) != 0) return false;
    bool same = e.tag.load(std::memory_order_relaxed) == k.tag;
    for (int i = 0; i < kBoardWords; ++i) same = same && e.board[i].load(std::memory_order_relaxed) == k.board[i];
    uint64_t p[kProbWords];
    for (int i = 0; i < kProbWords; ++i) p[i] = e.probs[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (!same || e.seq.load(std::memory_order_relaxed) != before) return false;
    out[0] = bits_float(p[0]);
    out[1] = bits_float(p[0] >> 32);
    out[2] = bits_float(p[1]);
    out[3] = bits_float(p[1] >> 32);
    out[4] = bits_float(p[2]);
    return true;
}

void store_network_output(const OutputSlot& k, const Probs& probs) {
    if (!k.valid) return;
    Entry& e = table()[k.slot];
    uint64_t seq = e.seq.load(std::memory_order_relaxed);
    if ((seq & 1) != 0 || !e.seq.compare_exchange_strong(seq, seq + 1, std::memory_order_acquire,
                                                          std::memory_order_relaxed)) {
        return;
    }
    std::atomic_thread_fence(std::memory_order_release);
    e.tag.store(k.tag, std::memory_order_relaxed);
    for (int i = 0; i < kBoardWords; ++i) e.board[i].store(k.board[i], std::memory_order_relaxed);
    e.probs[0].store(float_bits(probs[0]) | float_bits(probs[1]) << 32, std::memory_order_relaxed);
    e.probs[1].store(float_bits(probs[2]) | float_bits(probs[3]) << 32, std::memory_order_relaxed);
    e.probs[2].store(float_bits(probs[4]), std::memory_order_relaxed);
    e.seq.store(seq + 2, std::memory_order_release);
}

}  // namespace ravek
