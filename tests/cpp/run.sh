#!/usr/bin/env bash
# Builds the engine's C++ tests once plainly and once under each sanitizer, and
# runs every test binary of each build.
set -euo pipefail
cd "$(dirname "$0")/../.."
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
[ -x .venv/bin/ninja ] && generator=(-G Ninja -DCMAKE_MAKE_PROGRAM="$PWD/.venv/bin/ninja")

status=0
for sanitize in "" address thread; do
    dir="build/cpp-${sanitize:-plain}"
    cmake -S . -B "$dir" "${generator[@]}" -DRAVEK_BUILD_MODULE=OFF \
        -DRAVEK_SANITIZE="$sanitize" -DCMAKE_BUILD_TYPE=Release >/dev/null
    tests=$(cd tests/cpp && ls test_*.cpp | sed 's/\.cpp$//')
    cmake --build "$dir" --parallel --target $tests >/dev/null
    for t in $tests; do
        echo "== $t (${sanitize:-no sanitizer})"
        if ! TSAN_OPTIONS="halt_on_error=1" ASAN_OPTIONS="detect_leaks=1" "$dir/$t"; then
            status=1
        fi
    done
done
exit $status
