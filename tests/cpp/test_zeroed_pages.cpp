// Zeroed page tables: read as zeros until written, zero again after zero(),
// with the written pages handed back to the system (not merely overwritten).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "check.h"
#include "runtime/zeroed_pages.h"

using namespace ravek;

namespace {

// Pages of [p, p + bytes) that are resident.
size_t resident_pages(const void* p, size_t bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((bytes + page - 1) / page);
    if (mincore(const_cast<void*>(p), bytes, in.data()) != 0) return SIZE_MAX;
    size_t n = 0;
    for (unsigned char c : in) n += c & 1;
    return n;
}

bool all_zero(const ZeroedPages& t) {
    const auto* b = static_cast<const unsigned char*>(t.data());
    for (size_t i = 0; i < t.size(); ++i) {
        if (b[i] != 0) return false;
    }
    return true;
}

}  // namespace

TEST(a_table_reads_zero_and_costs_no_resident_memory_until_written) {
    ZeroedPages t(8 << 20);
    CHECK(t && t.size() == (8u << 20));
    CHECK(resident_pages(t.data(), t.size()) == 0);
    CHECK(all_zero(t));
}

TEST(zero_hands_back_the_written_pages) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    ZeroedPages t(64 * page);
    auto* b = static_cast<unsigned char*>(t.data());
    for (size_t k = 0; k < 64; k += 4) b[k * page + 17] = 0xab;
    CHECK(resident_pages(t.data(), t.size()) == 16);
    t.zero();
    CHECK(resident_pages(t.data(), t.size()) == 0);
    CHECK(all_zero(t));
    b[5] = 1;  // usable again
    CHECK(b[5] == 1);
}

TEST(moves_hand_over_the_mapping) {
    ZeroedPages a(1 << 16);
    static_cast<unsigned char*>(a.data())[3] = 7;
    ZeroedPages b(std::move(a));
    CHECK(!a && a.data() == nullptr);
    CHECK(static_cast<unsigned char*>(b.data())[3] == 7);
    ZeroedPages c;
    CHECK(!c);
    c.zero();  // nothing to do
    c = std::move(b);
    CHECK(!b && c.size() == (1u << 16));
    CHECK(static_cast<unsigned char*>(c.data())[3] == 7);
    ZeroedPages empty(0);
    CHECK(!empty);
}

CHECK_MAIN()
