// The escape tables' first use comes from many threads at once: they must be
// built exactly once and every thread must see them complete. This file holds
// only this test so that nothing touches the tables before it.
#include <atomic>
#include <thread>
#include <vector>

#include "check.h"
#include "core/escape.h"
#include "core/features.h"

using namespace ravek;

TEST(first_use_from_many_threads) {
    const Board start = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};
    constexpr int kThreads = 16;
    std::atomic<int> ready{0};
    std::vector<int> mobility(kThreads), rescue(kThreads);
    std::vector<float> containment(kThreads);
    std::vector<const EscapeTables*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            // Half go through a feature, half through the explicit initialiser.
            if (t % 2) init_escape_tables();
            mobility[t] = mobility_feature(start);
            rescue[t] = back_rescue_escapes(start);
            containment[t] = containment_feature(start);
            seen[t] = &escape_tables();
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        CHECK(mobility[t] == 2234);
        CHECK(rescue[t] == 25);
        CHECK(containment[t] == 14 * (1.0f / 36.0f));
        CHECK(seen[t] == seen[0]);
    }
    const EscapeTables& tables = escape_tables();
    CHECK(tables.containment[0] == 36 && tables.containment[1] == 35);
    CHECK(tables.escape[0] == 0 && tables.escape[1] == 35 && tables.escape[3] == 32);
}

CHECK_MAIN()
