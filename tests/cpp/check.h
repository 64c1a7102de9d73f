// A minimal test harness for the engine's C++ tests: TEST cases register
// themselves, CHECK records a failure and carries on, main runs them all and
// prints "N passed, N failed".
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace check {

// Sanitized builds run the same tests on smaller inputs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

inline int scaled(int n) { return kSanitized ? (n / 20 > 0 ? n / 20 : 1) : n; }

struct Case {
    const char* name;
    std::function<void()> body;
};

inline std::vector<Case>& cases() {
    static std::vector<Case> all;
    return all;
}

inline int& failures() {
    static int n = 0;
    return n;
}

struct Registrar {
    Registrar(const char* name, std::function<void()> body) { cases().push_back({name, std::move(body)}); }
};

inline void fail(const char* file, int line, const std::string& what) {
    ++failures();
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what.c_str());
}

}  // namespace check

#define CHECK_CONCAT_(a, b) a##b
#define CHECK_CONCAT(a, b) CHECK_CONCAT_(a, b)
#define TEST(name)                                                                  \
    static void name();                                                             \
    static check::Registrar CHECK_CONCAT(registrar_, name)(#name, name);            \
    static void name()
#define CHECK(cond)                                                     \
    do {                                                                \
        if (!(cond)) check::fail(__FILE__, __LINE__, #cond);            \
    } while (0)

#define CHECK_MAIN()                                                                    \
    int main() {                                                                        \
        int passed = 0, failed = 0;                                                     \
        for (auto& c : check::cases()) {                                                \
            const int before = check::failures();                                       \
            try {                                                                       \
                c.body();                                                               \
            } catch (const std::exception& e) {                                         \
                check::fail(__FILE__, __LINE__, std::string("exception: ") + e.what()); \
            }                                                                           \
            if (check::failures() == before) {                                          \
                ++passed;                                                               \
            } else {                                                                    \
                ++failed;                                                               \
                std::fprintf(stderr, "FAILED %s\n", c.name);                            \
            }                                                                           \
        }                                                                               \
        std::printf("%d passed, %d failed\n", passed, failed);                          \
        return failed == 0 ? 0 : 1;                                                     \
    }
