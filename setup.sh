#!/usr/bin/env bash
# Fresh-machine set-up: a Python 3.10 virtual environment in .venv with the
# dependencies, ravek_core built and installed into it, then a short demo.
set -euo pipefail
cd "$(dirname "$0")"

find_python310() {
    local candidate
    if command -v pyenv >/dev/null 2>&1; then
        for candidate in "$(pyenv root)"/versions/3.10.*/bin/python3.10; do
            [ -x "$candidate" ] && { echo "$candidate"; return 0; }
        done
    fi
    for candidate in python3.10 /usr/bin/python3.10 /usr/local/bin/python3.10; do
        if "$candidate" -c 'import sys; assert sys.version_info[:2] == (3, 10)' >/dev/null 2>&1; then
            echo "$candidate"; return 0
        fi
    done
    echo "setup.sh: no Python 3.10 interpreter found" >&2
    return 1
}

PY310=$(find_python310)
[ -x .venv/bin/python ] || "$PY310" -m venv .venv
.venv/bin/python -m pip install --quiet --upgrade pip
.venv/bin/python -m pip install --quiet numpy pytest
.venv/bin/python -m pip install --quiet .
.venv/bin/python examples/demo.py
