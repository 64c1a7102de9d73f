#!/usr/bin/env bash
# Fresh-machine set-up: a Python 3.10 virtual environment in .venv with the
# dependencies (mypy too, for the type-stub tests), ravek_core built and
# installed into it (with its type stubs), then a short demo. Says what each
# step does as it starts.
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

say() { echo "setup.sh: $*"; }

PY310=$(find_python310)
if [ ! -x .venv/bin/python ]; then
    say "creating .venv with $("$PY310" --version)"
    "$PY310" -m venv .venv
fi
say "installing pip, the build requirements, numpy, pytest and mypy into .venv"
.venv/bin/python -m pip install --quiet --upgrade pip
# The build requirements of pyproject.toml go into .venv itself, so that the
# module builds without isolation into the persistent build/ directory: later
# builds (run_tests.sh makes one) recompile only what changed.
mapfile -t build_requires < <(.venv/bin/python -c '
import ast, re
text = open("pyproject.toml").read()
print("\n".join(ast.literal_eval(re.search(r"^requires = (\[.*\])$", text, re.M).group(1))))')
.venv/bin/python -m pip install --quiet numpy pytest mypy "${build_requires[@]}"
say "building ravek_core (the C++ engine and its Python bindings, Release, in build/) and installing it"
say "with its type stubs into .venv: a first build takes one to two minutes"
.venv/bin/python -m pip install --quiet --no-build-isolation .
say "running examples/demo.py"
.venv/bin/python examples/demo.py
