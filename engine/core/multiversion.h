// RAVEK_MULTIVERSION before a function definition: on x86-64 the function is
// compiled twice, for the baseline and for x86-64-v3 (AVX2, BMI1/2, LZCNT,
// POPCNT), and the loader binds the copy this CPU runs. For hot integer and
// table code that a baseline build slows down: there every popcount is a
// library call, every variable shift several instructions and vector loops half
// as wide. The copies compute the same results (no operation is fused that the
// code does not fuse itself). `flatten` compiles what the function calls into
// each copy; what runs behind a std::function or in another file does not
// follow.
//
// Elsewhere it is empty: other CPUs, a -march build that already has the
// instructions, a C library without indirect functions, RAVEK_PORTABLE_ONLY,
// and ThreadSanitizer builds, whose instrumented resolver would run before the
// sanitizer is set up.
#pragma once

#include <cstdint>  // defines __GLIBC__ on glibc

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12 && defined(__GLIBC__) && \
    !defined(__AVX2__) && !defined(RAVEK_PORTABLE_ONLY) && !defined(__SANITIZE_THREAD__)
#define RAVEK_MULTIVERSION __attribute__((target_clones("arch=x86-64-v3", "default"), flatten))
#else
#define RAVEK_MULTIVERSION
#endif
