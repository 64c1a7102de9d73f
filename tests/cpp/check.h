// A minimal test harness for the engine's C++ tests: TEST cases register
// themselves, CHECK (and CHECK_THROWS for an expected exception) records a
// failure and carries on, main runs them all and prints "N passed, N failed".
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

// Under a sanitizer the size is cut twentyfold but never below 1, so 1000 gives 50, while 10 (10 /
// 20 is 0), zero or a negative n gives 1; otherwise n is returned unchanged.
inline int scaled(int n) { return kSanitized ? (n / 20 > 0 ? n / 20 : 1) : n; }

// One registered test: CHECK_MAIN runs body and prints name if the body recorded any failure.
struct Case {
    const char* name;
    std::function<void()> body;
};

// A function-local static, so a Registrar running during static initialization in any translation
// unit finds the vector already constructed; cases run in the order they were pushed.
inline std::vector<Case>& cases() {
    static std::vector<Case> all;
    return all;
}

// Never reset: CHECK_MAIN judges each case by whether this running total grew while its body ran.
inline int& failures() {
    static int n = 0;
    return n;
}

// TEST builds one of these at namespace scope, so each case is appended before main starts.
struct Registrar {
    Registrar(const char* name, std::function<void()> body) { cases().push_back({name, std::move(body)}); }
};

inline void fail(const char* file, int line, const std::string& what) {
    ++failures();
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what.c_str());
}

// CHECK_THROWS's test: `run` must throw an E (or a class derived from it) and,
// when `message` is not null, one whose what() is *message.
template <class E, class F>
void expect_throw(F&& run, const std::string* message, const char* file, int line, const char* text) {
    try {
        run();
    } catch (const E& e) {
        // A null message accepts any E, whatever its what() says.
        if (message && *message != e.what())
            fail(file, line, std::string(text) + ": what() is \"" + e.what() + "\", not \"" + *message + "\"");
        // Returning here keeps the "nothing thrown" failure below from also being recorded.
        return;
    } catch (...) {
        // Catches anything that is not an E, including exceptions not derived from std::exception;
        // it must stay after the E handler.
        fail(file, line, std::string(text) + ": another exception");
        return;
    }
    // Reached only when run returned normally.
    fail(file, line, std::string(text) + ": nothing thrown");
}

}  // namespace check

#define CHECK_CONCAT_(a, b) a##b
// The extra level lets macro arguments expand before ## pastes them.
#define CHECK_CONCAT(a, b) CHECK_CONCAT_(a, b)
// Declares the function, registers it through a static registrar_<name>, then opens its
// definition; name must be unique within the file because both are file-static.
#define TEST(name)                                                                  \
    static void name();                                                             \
    static check::Registrar CHECK_CONCAT(registrar_, name)(#name, name);            \
    static void name()
// Wrapped in do/while(0) so it is one statement after an unbraced if; the failure text is the
// condition's source.
#define CHECK(cond)                                                     \
    do {                                                                \
        if (!(cond)) check::fail(__FILE__, __LINE__, #cond);            \
    } while (0)

// Records a failure unless `expr` throws `type`; CHECK_THROWS_WHAT also wants
// the exception's what() to equal `message`.
#define CHECK_THROWS(expr, type) \
    check::expect_throw<type>([&] { (void)(expr); }, nullptr, __FILE__, __LINE__, #expr " throws " #type)
// The message is held in a local string so a literal or a std::string both work and the pointer
// stays valid for the whole call.
#define CHECK_THROWS_WHAT(expr, type, message)                                                      \
    do {                                                                                            \
        const std::string check_message_(message);                                                  \
        check::expect_throw<type>([&] { (void)(expr); }, &check_message_, __FILE__, __LINE__,       \
                                  #expr " throws " #type);                                          \
    } while (0)

// A std::exception escaping a body becomes one failure reported at this header's location; any
// other exception is not caught here; the exit status is 1 when any case failed.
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
