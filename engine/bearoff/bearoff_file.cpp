// The bearoff database file, little-endian with no padding:
//   "RAEB", uint32 version 1, 6 points, 15 checkers, 32 entries, 54264 positions,
//   n gammon records; then distributions (54264 x 32 uint16), mean_rolls
//   (54264 float32), gammon_index (54264 int32), gammon_records (n x 32 uint16).
// Only complete databases are written or read (n = 15504, 4,899,292 bytes).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "bearoff/bearoff_db.h"
#include "core/file_io.h"

namespace ravek {
namespace {

constexpr char kSignature[4] = {'R', 'A', 'E', 'B'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderBytes = 28;
constexpr size_t kDistributionBytes = BearoffDB::kMaxRolls * 2;
constexpr size_t kFileBytes = kHeaderBytes + size_t{BearoffDB::kPositions} * kDistributionBytes +
                              size_t{BearoffDB::kPositions} * 4 * 2 +
                              size_t{BearoffDB::kGammonPositions} * kDistributionBytes;
static_assert(kFileBytes == 4899292);

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}
    void u16(uint16_t v) {
        out_.push_back(static_cast<char>(v & 0xff));
        out_.push_back(static_cast<char>(v >> 8));
    }
    void u32(uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) out_.push_back(static_cast<char>((v >> shift) & 0xff));
    }
    void f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    void distribution(const BearoffDB::Distribution& d) {
        for (uint16_t v : d) u16(v);
    }

private:
    std::string& out_;
};

class Reader {
public:
    explicit Reader(const std::string& in) : p_(reinterpret_cast<const unsigned char*>(in.data())) {}
    uint16_t u16() {
        const uint16_t v = static_cast<uint16_t>(p_[0] | (p_[1] << 8));
        p_ += 2;
        return v;
    }
    uint32_t u32() {
        const uint32_t v = uint32_t{p_[0]} | (uint32_t{p_[1]} << 8) | (uint32_t{p_[2]} << 16) |
                           (uint32_t{p_[3]} << 24);
        p_ += 4;
        return v;
    }
    float f32() {
        const uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    void distribution(BearoffDB::Distribution& d) {
        for (uint16_t& v : d) v = u16();
    }

private:
    const unsigned char* p_;
};

// A path the operating system would read differently from the caller (cut at
// an embedded NUL) is refused rather than used.
bool usable_path(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

// Reads the whole of a regular file of exactly `expected` bytes.
bool read_exact_file(const std::string& path, size_t expected, std::string& out) {
    // Non-blocking open, so a FIFO cannot stall the caller before it is refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == expected;
    if (ok) {
        // One byte of room past the expected end catches a file that grew.
        out.assign(expected + 1, '\0');
        size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::read(fd, &out[got], out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            got += static_cast<size_t>(n);
        }
        ok = ok && got == expected;
        out.resize(got);
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool BearoffDB::save(const std::string& path) const {
    // A snapshot of its own: the set stays whole while it is written, whatever
    // is installed meanwhile.
    std::shared_ptr<const Tables> snapshot;
    {
        const std::lock_guard<std::mutex> lock(tables_mutex_);
        if (generation_.load(std::memory_order_relaxed) == 0) return false;
        snapshot = tables_;
    }
    const Tables& t = *snapshot;
    std::string bytes;
    bytes.reserve(kHeaderBytes + size_t{kPositions} * (kDistributionBytes + 8) +
                  size_t{t.gammon_record_count} * kDistributionBytes);
    Writer w(bytes);
    bytes.append(kSignature, 4);
    for (uint32_t v : {kVersion, uint32_t{kPoints}, uint32_t{kMaxCheckers}, uint32_t{kMaxRolls}, kPositions,
                       t.gammon_record_count})
        w.u32(v);
    for (const Distribution& d : t.distributions) w.distribution(d);
    for (float v : t.mean_rolls) w.f32(v);
    for (int32_t v : t.gammon_index) w.u32(static_cast<uint32_t>(v));
    for (uint32_t r = 0; r < t.gammon_record_count; ++r) w.distribution(t.gammon_records[r]);
    return write_file_atomically(path, bytes.data(), bytes.size());
}

bool BearoffDB::load(const std::string& path) {
    if (!usable_path(path)) return false;
    const std::lock_guard<LongHeldMutex> writer(writer_mutex_);
    std::string bytes;
    if (!read_exact_file(path, kFileBytes, bytes)) return false;
    // Parsed and checked aside; the database changes only if all of it is sound.
    auto fresh = std::make_shared<Tables>();
    if (!parse_file(bytes, *fresh)) return false;
    install(std::move(fresh));
    return true;
}

bool BearoffDB::parse_file(const std::string& bytes, Tables& t) {
    if (bytes.size() != kFileBytes || std::memcmp(bytes.data(), kSignature, 4) != 0) return false;
    Reader r(bytes);
    r.u32();  // the signature, compared above
    for (uint32_t expected : {kVersion, uint32_t{kPoints}, uint32_t{kMaxCheckers}, uint32_t{kMaxRolls},
                              kPositions, kGammonPositions})
        if (r.u32() != expected) return false;

    // Every row is a distribution of 65535ths; the means are roll counts.
    for (Distribution& d : t.distributions) {
        r.distribution(d);
        uint32_t sum = 0;
        for (uint16_t v : d) sum += v;
        if (sum != kOne) return false;
    }
    for (float& v : t.mean_rolls) {
        v = r.f32();
        if (!(v >= 0.0f && v <= static_cast<float>(kMaxRolls - 1))) return false;
    }
    // The record numbers are fixed by the ranking: placements of all 15 come
    // last, numbered in index order. Anything else is a damaged file.
    for (uint32_t i = 0; i < kPositions; ++i) {
        t.gammon_index[i] = static_cast<int32_t>(r.u32());
        const int32_t expected = i < kPositions - kGammonPositions
                                     ? -1
                                     : static_cast<int32_t>(i - (kPositions - kGammonPositions));
        if (t.gammon_index[i] != expected) return false;
    }
    for (Distribution& d : t.gammon_records) {
        r.distribution(d);
        if (d[0] != kOne) return false;
    }
    t.gammon_record_count = kGammonPositions;
    return true;
}

}  // namespace ravek
