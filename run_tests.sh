#!/usr/bin/env bash
# Every test: the module rebuilt from the current sources and reinstalled
# (incremental: only what changed is recompiled), the engine's C++ tests
# (plain, AddressSanitizer, ThreadSanitizer, and native against portable bits),
# then the Python tests. Run setup.sh once first.
set -euo pipefail
cd "$(dirname "$0")"
echo "run_tests.sh: rebuilding the module where its sources changed, and installing it"
if ! .venv/bin/python -m pip install --quiet --no-build-isolation . ; then
    echo "run_tests.sh: the module did not build (a .venv older than setup.sh's build requirements needs setup.sh again); nothing tested" >&2
    exit 1
fi
echo "run_tests.sh: the engine's C++ tests in four builds (the first run compiles them all: minutes)"
bash tests/cpp/run.sh
.venv/bin/python -m pytest -q tests "$@"
