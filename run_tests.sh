#!/usr/bin/env bash
# Every test: the engine's C++ tests (plain, AddressSanitizer, ThreadSanitizer),
# then the Python tests against the module installed by setup.sh.
set -euo pipefail
cd "$(dirname "$0")"
bash tests/cpp/run.sh
.venv/bin/python -m pytest -q tests "$@"
