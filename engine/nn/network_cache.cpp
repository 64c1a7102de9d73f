/*
 * Keeps up to kCachedNetworks loaded networks in one process-wide list, most recently used first,
 * guarded by a single mutex. A lookup matches path and shape, and then requires the file's stat
 * identity to equal the stored one. A stale entry is dropped. A miss reads the file outside the
 * lock. Only a result whose file identity is the same before and after the read is stored.
 */
#include "nn/network_cache.h"

#include <sys/stat.h>

#include <cstdint>
#include <list>
#include <mutex>
#include <stdexcept>

#include "core/printable.h"
#include "nn/network.h"
#include "nn/weights_file.h"

namespace ravek {

namespace {

// What identifies the contents of a file without reading it.
struct FileIdentity {
    uint64_t device = 0, inode = 0;
    int64_t size = 0;
    int64_t modified_ns = 0, changed_ns = 0;

    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified_ns == o.modified_ns &&
               changed_ns == o.changed_ns;
    }
};

// False when stat fails or the path is not a regular file. Times are folded into nanoseconds, e.g.
// 2 s plus 5 ns gives 2000000005.
bool identify(const std::string& path, FileIdentity& id) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<int64_t>(st.st_size);
    id.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

struct Entry {
    std::string path;
    int n_hidden;
    int n_inputs;
    FileIdentity file;
    std::shared_ptr<NeuralNetwork> network;
};

// Most recently used first.
std::mutex cache_mutex;
std::list<Entry> entries;

}  // namespace

std::shared_ptr<NeuralNetwork> load_network_cached(const std::string& path, int n_hidden, int n_inputs,
                                                   const std::string& failure_text) {
    FileIdentity before;
    // An unidentifiable path is still loaded but is never cached.
    const bool known = identify(path, before);
    if (known) {
        std::lock_guard<std::mutex> lock(cache_mutex);
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->path != path || it->n_hidden != n_hidden || it->n_inputs != n_inputs) continue;
            if (!(it->file == before)) {
                // Erasing invalidates it, so the loop must stop here and fall through to a fresh
                // read.
                entries.erase(it);
                break;
            }
            // Splice moves the node without invalidating it, so it->network stays readable.
            entries.splice(entries.begin(), entries, it);
            return it->network;
        }
    }
    // Read outside the lock: other files load meanwhile.
    auto net = std::make_shared<NeuralNetwork>(n_hidden, n_inputs, 0.1f, 42u);
    if (!net->load_weights(path)) {
        throw std::runtime_error(failure_text + printable(path) + weights_file_mismatch(path, n_hidden, n_inputs));
    }
    net->ensure_transposed();
    // A file that changed while it was read is not remembered as either version.
    FileIdentity after;
    if (!known || !identify(path, after) || !(after == before)) return net;
    std::lock_guard<std::mutex> lock(cache_mutex);
    // Another thread may have stored this key during the read; removing it keeps one entry per
    // key.
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->path == path && it->n_hidden == n_hidden && it->n_inputs == n_inputs) {
            entries.erase(it);
            break;
        }
    }
    entries.push_front(Entry{path, n_hidden, n_inputs, before, net});
    // Trims from the tail, the least recently used entry.
    if (entries.size() > kCachedNetworks) entries.pop_back();
    return net;
}

size_t cached_network_count() {
    std::lock_guard<std::mutex> lock(cache_mutex);
    return entries.size();
}

}  // namespace ravek
