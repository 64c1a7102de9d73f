// Shared by the bearoff tests: one generated database per test program,
// boards built from the two sides' home-board counts, and their files.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "bearoff/bearoff_db.h"

namespace fixture {

inline const ravek::BearoffDB& generated() {
    static const std::unique_ptr<ravek::BearoffDB> db = [] {
        auto d = std::make_unique<ravek::BearoffDB>();
        d->generate();
        return d;
    }();
    return *db;
}

// Player's counts on points 1..6, opponent's on its own points 1..6 (24..19).
inline ravek::Board bearoff_board(const ravek::BearoffDB::SidePosition& player,
                                  const ravek::BearoffDB::SidePosition& opponent) {
    ravek::Board b{};
    for (int k = 0; k < 6; ++k) {
        b[1 + k] = player[k];
        b[24 - k] = -opponent[k];
    }
    return b;
}

// A directory of its own for the test program's files, made on first use.
inline std::string temp_dir() {
    static const std::string dir = [] {
        char name[] = "/tmp/bearoff_test_XXXXXX";
        return std::string(mkdtemp(name));
    }();
    return dir;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace fixture
