#include "nn/output_memo.h"

#include <sys/mman.h>

#include <atomic>
#include <cstring>

namespace ravek {

namespace {

constexpr int kEntryBits = 17;
constexpr uint64_t kEntries = uint64_t{1} << kEntryBits;
constexpr int kKeyWords = 4;
constexpr int kProbWords = 3;
// The network's tag shares the last key word with the last two counts.
constexpr uint64_t kTagLimit = uint64_t{1} << 48;

// One cache line. seq: 0 never written, odd while a writer fills the entry,
// else the entry is complete. All fields are atomics, so a reader racing a
// writer reads torn values that the sequence check then discards.
struct alignas(64) Entry {
    std::atomic<uint64_t> seq;
    std::atomic<uint64_t> key[kKeyWords];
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

// Anonymous zero pages (an all-zero entry is an empty one), aligned to huge
// pages and offered to the system as such: every lookup lands on a random
// line, and small pages would cost a page walk for most of them. Null when
// the system refuses the mapping; the memo then keeps nothing.
Entry* map_table() {
    constexpr size_t kHuge = size_t{2} << 20;
    const size_t bytes = kEntries * sizeof(Entry);
    void* p = ::mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(uintptr_t{kHuge} - 1);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<Entry*>(start);
}

// Mapped once, kept for the life of the process.
Entry* table() {
    static Entry* const t = map_table();
    return t;
}

}  // namespace

OutputSlot network_output_slot(uint64_t stamp, int encoding, const Board& b) {
    OutputSlot k;
    uint8_t bytes[32] = {};
    uint32_t outside = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        outside |= (static_cast<uint32_t>(b[i]) + 128u) >> 8;
        bytes[i] = static_cast<uint8_t>(b[i]);
    }
    std::memcpy(k.key, bytes, sizeof k.key);
    const uint64_t tag = stamp << 1 | static_cast<uint64_t>(encoding & 1);
    k.key[3] |= tag << 16;
    k.valid = outside == 0 && stamp < kTagLimit / 2;
    uint64_t h = (k.key[0] * 0x9E3779B97F4A7C15ULL) ^ (k.key[1] * 0xC2B2AE3D27D4EB4FULL) ^
                 (k.key[2] * 0x165667B19E3779F9ULL) ^ (k.key[3] * 0xD6E8FEB86659FD93ULL);
    h ^= h >> 29;
    k.slot = (h * 0x9E3779B97F4A7C15ULL) >> (64 - kEntryBits);
    return k;
}

void prefetch_network_output(const OutputSlot& k) {
    Entry* t = table();
    if (k.valid && t != nullptr) __builtin_prefetch(&t[k.slot]);
}

bool find_network_output(const OutputSlot& k, Probs& out) {
    Entry* t = table();
    if (!k.valid || t == nullptr) return false;
    Entry& e = t[k.slot];
    const uint64_t before = e.seq.load(std::memory_order_acquire);
    if (before == 0 || (before & 1) != 0) return false;
    bool same = true;
    for (int i = 0; i < kKeyWords; ++i) same = same && e.key[i].load(std::memory_order_relaxed) == k.key[i];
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
    Entry* t = table();
    if (!k.valid || t == nullptr) return;
    Entry& e = t[k.slot];
    uint64_t seq = e.seq.load(std::memory_order_relaxed);
    if ((seq & 1) != 0 || !e.seq.compare_exchange_strong(seq, seq + 1, std::memory_order_acquire,
                                                          std::memory_order_relaxed)) {
        return;
    }
    std::atomic_thread_fence(std::memory_order_release);
    for (int i = 0; i < kKeyWords; ++i) e.key[i].store(k.key[i], std::memory_order_relaxed);
    e.probs[0].store(float_bits(probs[0]) | float_bits(probs[1]) << 32, std::memory_order_relaxed);
    e.probs[1].store(float_bits(probs[2]) | float_bits(probs[3]) << 32, std::memory_order_relaxed);
    e.probs[2].store(float_bits(probs[4]), std::memory_order_relaxed);
    e.seq.store(seq + 2, std::memory_order_release);
}

}  // namespace ravek
