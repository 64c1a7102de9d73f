#!/usr/bin/env bash
# Builds the engine's C++ tests in three configurations and runs every test
# binary of each:
#   plain    release flags, for the host CPU (-march=native where available)
#   address  AddressSanitizer and UndefinedBehaviorSanitizer, asserts on, the
#            portable build (no -march=native)
#   thread   ThreadSanitizer, asserts on
# then checks that the native and the portable release builds give identical
# bits: each benchmark program prints a checksum of its answers first.
# A build that fails shows its log. Ends with the total over every test case
# (a test binary that cannot be built or ends without its report counts as one
# failure, and so does each checksum that differs): "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
[ -x .venv/bin/ninja ] && generator=(-G Ninja -DCMAKE_MAKE_PROGRAM="$PWD/.venv/bin/ninja")

tests=$(cd tests/cpp && ls test_*.cpp | sed 's/\.cpp$//')
n_tests=$(echo "$tests" | wc -w)
# Checksums compared between the builds: the benchmarks whose code differs
# with the instruction set (networks, encodings, features) and a few more that
# finish in seconds.
bit_benches="network features strategies pubeval cube bearoff"
passed=0
failed=0

# build DIR TARGETS CMAKE_OPTIONS...: configures and builds quietly; on failure
# shows the end of the log and returns non-zero.
build() {
    local dir=$1 targets=$2
    shift 2
    mkdir -p "$dir"
    if ! cmake -S . -B "$dir" "${generator[@]}" -DRAVEK_BUILD_MODULE=OFF -DCMAKE_BUILD_TYPE=Release "$@" \
            >"$dir/build.log" 2>&1 ||
        ! cmake --build "$dir" --parallel --target $targets >>"$dir/build.log" 2>&1; then
        echo "== build of $dir failed; the end of $dir/build.log:"
        tail -n 100 "$dir/build.log"
        return 1
    fi
}

for config in plain address thread; do
    dir="build/cpp-$config"
    case $config in
        plain) options=(-DRAVEK_NATIVE=ON) ;;
        address) options=(-DRAVEK_SANITIZE=address,undefined -DRAVEK_NATIVE=OFF) ;;
        thread) options=(-DRAVEK_SANITIZE=thread) ;;
    esac
    if ! build "$dir" "$tests" "${options[@]}"; then
        failed=$((failed + n_tests))
        continue
    fi
    for t in $tests; do
        echo "== $t ($config)"
        TSAN_OPTIONS="halt_on_error=1" ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" "$dir/$t" 2>&1 | tee "$dir/$t.out"
        status=${PIPESTATUS[0]}
        report=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$dir/$t.out" | tail -n 1)
        if [ -n "$report" ]; then
            read -r p _ f _ <<<"$report"
            passed=$((passed + p))
            failed=$((failed + f))
        fi
        if [ -z "$report" ] || { [ "$status" -ne 0 ] && [ "${f:-0}" -eq 0 ]; }; then
            echo "== $t ($config) ended with status $status without a clean report"
            failed=$((failed + 1))
        fi
        unset f
    done
done

echo "== identical bits, native and portable builds"
targets=$(for b in $bit_benches; do printf 'bench_%s ' "$b"; done)
if build build/cpp-plain "$targets" -DRAVEK_NATIVE=ON && build build/cpp-portable "$targets" -DRAVEK_NATIVE=OFF; then
    for b in $bit_benches; do
        native=$(build/cpp-plain/bench_$b | head -n 1)
        portable=$(build/cpp-portable/bench_$b | head -n 1)
        if [ -n "$native" ] && [ "$native" = "$portable" ]; then
            echo "$b: $native"
            passed=$((passed + 1))
        else
            echo "$b: native '$native', portable '$portable' differ"
            failed=$((failed + 1))
        fi
    done
else
    failed=$((failed + $(echo "$bit_benches" | wc -w)))
fi

echo "== C++ tests, total"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
