// Networks kept between loads of the same weights file: one network per file
// while the file stays as it was, a new one (with the file's new weights)
// once it changes, nothing kept from a failed load, at most kCachedNetworks
// held, and the same answers when many threads load at once.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "nn/network.h"
#include "nn/network_cache.h"

using namespace ravek;

namespace {

std::string temp_path(const std::string& name) {
    return "/tmp/ravek_network_cache_" + std::to_string(::getpid()) + "_" + name + ".w";
}

std::string write(const std::string& name, int n_hidden, uint32_t seed) {
    const std::string path = temp_path(name);
    CHECK(NeuralNetwork(n_hidden, 196, 0.1f, seed).save_weights(path));
    return path;
}

}  // namespace

TEST(a_file_is_read_once_while_it_stays_the_same) {
    const std::string path = write("same", 6, 1);
    const auto a = load_network_cached(path, 6, 196, "failed: ");
    const auto b = load_network_cached(path, 6, 196, "failed: ");
    CHECK(a == b);
    CHECK(a->hidden_weights() == NeuralNetwork(6, 196, 0.1f, 1).hidden_weights());
    // Another shape of the same path is another network (here one that does
    // not load: the file holds 6 hidden units).
    CHECK_THROWS_WHAT(load_network_cached(path, 7, 196, "failed: "), std::runtime_error,
                      "failed: " + path +
                          " (the file holds a network of 6 hidden units and 196 inputs; expected 7 hidden units and"
                          " 196 inputs)");
    write("same", 6, 2);
    const auto c = load_network_cached(path, 6, 196, "failed: ");
    CHECK(c != a);
    CHECK(c->hidden_weights() == NeuralNetwork(6, 196, 0.1f, 2).hidden_weights());
    CHECK(a->hidden_weights() == NeuralNetwork(6, 196, 0.1f, 1).hidden_weights());
    std::remove(path.c_str());
    CHECK_THROWS_WHAT(load_network_cached(path, 6, 196, "failed: "), std::runtime_error, "failed: " + path);
}

TEST(the_cache_holds_a_bounded_number_of_networks) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < kCachedNetworks + 6; ++i) paths.push_back(write("many" + std::to_string(i), 2, 10u + i));
    std::vector<std::shared_ptr<NeuralNetwork>> first;
    for (const std::string& p : paths) first.push_back(load_network_cached(p, 2, 196, "failed: "));
    CHECK(cached_network_count() <= kCachedNetworks);
    // The most recent ones are still held, the oldest were dropped.
    CHECK(load_network_cached(paths.back(), 2, 196, "failed: ") == first.back());
    CHECK(load_network_cached(paths.front(), 2, 196, "failed: ") != first.front());
    CHECK(cached_network_count() <= kCachedNetworks);
    for (const std::string& p : paths) std::remove(p.c_str());
}

TEST(threads_loading_at_once_get_the_files_networks) {
    const std::string a = write("threads_a", 4, 31), b = write("threads_b", 4, 32);
    const auto want_a = NeuralNetwork(4, 196, 0.1f, 31).hidden_weights();
    const auto want_b = NeuralNetwork(4, 196, 0.1f, 32).hidden_weights();
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            bool good = true;
            for (int i = 0; i < check::scaled(200); ++i) {
                const bool first = (i + t) % 2 == 0;
                const auto net = load_network_cached(first ? a : b, 4, 196, "failed: ");
                good = good && net->hidden_weights() == (first ? want_a : want_b);
            }
            ok[static_cast<size_t>(t)] = good;
        });
    }
    for (std::thread& t : threads) t.join();
    for (int v : ok) CHECK(v == 1);
    std::remove(a.c_str());
    std::remove(b.c_str());
}

CHECK_MAIN()
