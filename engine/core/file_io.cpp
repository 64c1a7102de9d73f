#include "core/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace ravek {
namespace {

constexpr char kTemporaryPrefix[] = ".ravek-tmp-";

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// The directory part of `path` with its final slash ("" for the current one).
std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A name in `dir` that no other writer in this process uses at the same time;
// other processes are kept apart by the process id and by O_EXCL. The process
// id also tells whether a temporary left behind still has a writer.
std::string temporary_name(const std::string& dir) {
    static std::atomic<unsigned> counter{0};
    char name[64];
    std::snprintf(name, sizeof name, "%s%ld-%u", kTemporaryPrefix, static_cast<long>(getpid()),
                  counter.fetch_add(1, std::memory_order_relaxed));
    return dir + name;
}

// Follows symbolic links from `path` to the name they lead to in the end, which
// need not exist yet. False on a loop or a link that cannot be read.
bool resolve_links(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
        if (!S_ISLNK(st.st_mode)) return true;
        std::string target(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : size_t{PATH_MAX}, '\0');
        const ssize_t n = ::readlink(path.c_str(), &target[0], target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) return false;
        target.resize(static_cast<size_t>(n));
        path = target[0] == '/' ? target : directory_of(path) + target;
    }
    return false;
}

// Removes the temporaries of our naming in `dir` whose writing process is gone
// (killed between linking its file in and renaming it).
void remove_stale_temporaries(const std::string& dir) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return;
    const size_t prefix = sizeof kTemporaryPrefix - 1;
    while (const dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, kTemporaryPrefix, prefix) != 0) continue;
        long pid = 0;
        unsigned serial = 0;
        int end = 0;
        if (std::sscanf(e->d_name + prefix, "%ld-%u%n", &pid, &serial, &end) != 2 || e->d_name[prefix + end] != '\0')
            continue;
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

bool write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes the whole content to `fd`, gives it `mode` (when not negative) and
// syncs it.
bool fill(int fd, const void* data, size_t size, int mode) {
    return write_all(fd, data, size) && (mode < 0 || ::fchmod(fd, static_cast<mode_t>(mode)) == 0) &&
           ::fsync(fd) == 0;
}

// A new file with a temporary name in `dir`, opened for writing; -1 on failure.
int create_named(const std::string& dir, std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = temporary_name(dir);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Gives the unnamed file `fd` a temporary name in `dir`.
bool link_unnamed(int fd, const std::string& dir, std::string& name) {
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = temporary_name(dir);
        if (::linkat(AT_FDCWD, proc_path, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) break;
    }
    name.clear();
    return false;
}

enum class Outcome { done, failed, unsupported };

// The content goes to a file without a name, which gets one only once it is
// complete and is renamed over the target at once: a process killed while
// writing leaves nothing behind.
Outcome write_unnamed(const std::string& target, const std::string& dir, const void* data, size_t size,
                      int mode) {
#ifdef O_TMPFILE
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return Outcome::unsupported;
    std::string name;
    bool ok = fill(fd, data, size, mode);
    if (ok && !link_unnamed(fd, dir, name)) {
        ::close(fd);
        return Outcome::unsupported;  // no /proc: write a named file instead
    }
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(name.c_str(), target.c_str()) == 0;
    if (!ok && !name.empty()) ::unlink(name.c_str());
    return ok ? Outcome::done : Outcome::failed;
#else
    (void)target, (void)dir, (void)data, (void)size, (void)mode;
    return Outcome::unsupported;
#endif
}

bool write_named(const std::string& target, const std::string& dir, const void* data, size_t size, int mode) {
    std::string name;
    const int fd = create_named(dir, name);
    if (fd < 0) return false;
    bool ok = fill(fd, data, size, mode);
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(name.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(name.c_str());
    return ok;
}

}  // namespace

bool write_file_atomically(const std::string& path, const void* data, size_t size) {
    if (path.empty() || has_nul(path)) return false;
    std::string target = path;
    if (!resolve_links(target)) return false;
    // Saving replaces the content of a regular file the caller may write, and
    // keeps its permissions; anything else (a FIFO, a device, a directory, a
    // read-only file) is left alone.
    struct stat st;
    int mode = -1;
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || ::access(target.c_str(), W_OK) != 0) return false;
        mode = static_cast<int>(st.st_mode & 07777);
    } else if (errno != ENOENT) {
        return false;
    }
    const std::string dir = directory_of(target);
    remove_stale_temporaries(dir);
    switch (write_unnamed(target, dir, data, size, mode)) {
        case Outcome::done:
            return true;
        case Outcome::failed:
            return false;
        case Outcome::unsupported:
            break;
    }
    return write_named(target, dir, data, size, mode);
}

FileReader::FileReader(const std::string& path) {
    if (has_nul(path)) return;
    // Opened without blocking and kept only when it is a regular file, so a
    // FIFO or device path fails at once instead of hanging the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

FileReader::~FileReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileReader::read_exact(void* dst, size_t size) {
    if (fd_ < 0) return false;
    char* p = static_cast<char*>(dst);
    while (size > 0) {
        const ssize_t n = ::read(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace ravek
