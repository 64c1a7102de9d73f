#include "runtime/zeroed_pages.h"

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <utility>

namespace ravek {

ZeroedPages::ZeroedPages(size_t bytes) : bytes_(bytes) {
    if (bytes == 0) return;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = p;
}

ZeroedPages::ZeroedPages(ZeroedPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

ZeroedPages& ZeroedPages::operator=(ZeroedPages&& other) noexcept {
    if (this != &other) {
        ZeroedPages gone(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

ZeroedPages::~ZeroedPages() {
    if (data_ != nullptr) munmap(data_, bytes_);
}

void ZeroedPages::zero() {
    if (data_ == nullptr) return;
    // Private anonymous pages dropped with MADV_DONTNEED read back as zeros;
    // should the system refuse, the table is zeroed by hand.
    if (madvise(data_, bytes_, MADV_DONTNEED) != 0) std::memset(data_, 0, bytes_);
}

}  // namespace ravek
