// Whole-file writes that never leave a partial file, and exact reads. Paths
// holding a NUL character are refused: the operating system would read them as
// a shorter name.
#pragma once

#include <cstddef>
#include <string>

namespace ravek {

// Writes `size` bytes to a new file beside `path` (same directory), checks every
// write, syncs and closes it, then renames it over `path`. Returns false on any
// failure; `path` then keeps its old content (or stays absent) and the
// temporary file is removed.
bool write_file_atomically(const std::string& path, const void* data, size_t size);

// A file opened for reading, closed on destruction.
class FileReader {
public:
    explicit FileReader(const std::string& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // Reads exactly `size` bytes; false on error or end of file first.
    bool read_exact(void* dst, size_t size);

private:
    int fd_ = -1;
};

}  // namespace ravek
