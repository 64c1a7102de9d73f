// Whole-file writes that never leave a partial file, and exact reads. Paths
// holding a NUL character are refused: the operating system would read them as
// a shorter name.
#pragma once

#include <cstddef>
#include <string>

namespace ravek {

// Replaces the content of the file at `path` by `size` bytes, whole or not at
// all: writes a new file in the same directory, checks every write, syncs it
// and renames it over the old one. A symbolic link is followed to the file it
// names, which is replaced while the link stays; an existing file keeps its
// permission bits. Returns false, changing nothing, when the target exists and
// is not a regular file or is not writable by the caller, and on any failure.
// The new file has no name until it is complete where the system allows
// (O_TMPFILE), so a killed writer leaves nothing behind; temporaries of our
// naming whose process is gone are removed by the next save to the directory.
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
