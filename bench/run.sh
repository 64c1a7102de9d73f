#!/usr/bin/env bash
# Builds the C++ benchmarks (release flags) and runs them; Python benchmarks run
# against the installed module. Usage: bash bench/run.sh [name ...]
# RAVEK_NATIVE=ON bash bench/run.sh ...: the C++ benchmarks of the -march=native
# build, for comparison with the default portable one.
set -euo pipefail
cd "$(dirname "$0")/.."
native=${RAVEK_NATIVE:-OFF}
dir=build/bench
[ "$native" = OFF ] || dir=build/bench-native
cmake -S . -B "$dir" -DRAVEK_BUILD_MODULE=OFF -DRAVEK_NATIVE="$native" -DCMAKE_BUILD_TYPE=Release >/dev/null
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    names=($(cd bench && ls *.cpp *.py 2>/dev/null | grep -v '^bench_common' | sed 's/\.\(cpp\|py\)$//' | sort -u))
fi
for name in "${names[@]}"; do
    if [ -f "bench/$name.cpp" ]; then
        cmake --build "$dir" --parallel --target "bench_$name" >/dev/null
        echo "== $name"
        "$dir/bench_$name"
    fi
    if [ -f "bench/$name.py" ]; then
        echo "== $name.py"
        .venv/bin/python "bench/$name.py"
    fi
done
