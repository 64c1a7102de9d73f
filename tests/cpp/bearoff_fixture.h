// Shared by the bearoff tests: one generated database per test program and
// boards built from the two sides' home-board counts.
#pragma once

#include <memory>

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

}  // namespace fixture
