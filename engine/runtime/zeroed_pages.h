// Memory for the large per-thread tables that start all zero (the position
// caches): anonymous pages mapped straight from the system, which cost
// neither time nor resident memory until a thread writes to them. Emptying
// hands the written pages back instead of writing zeros over the whole table,
// so a thread that used a few pages of a large cache pays for those pages
// only, both when it empties the cache and in resident memory afterwards.
#pragma once

#include <cstddef>

namespace ravek {

class ZeroedPages {
public:
    ZeroedPages() = default;
    // std::bad_alloc when the system refuses the mapping.
    explicit ZeroedPages(size_t bytes);
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;
    ZeroedPages(ZeroedPages&& other) noexcept;
    ZeroedPages& operator=(ZeroedPages&& other) noexcept;
    ~ZeroedPages();

    void* data() const { return data_; }
    size_t size() const { return bytes_; }
    explicit operator bool() const { return data_ != nullptr; }

    // Every byte reads 0 again; the pages written so far go back to the system.
    void zero();

private:
    void* data_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace ravek
