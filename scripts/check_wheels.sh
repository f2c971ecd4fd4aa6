#!/usr/bin/env bash
# Usage: check_wheels.sh WHEEL...
#        check_wheels.sh --prepare VERSION
# Installs each wheel into a fresh virtual environment of its interpreter, with nothing on
# the library path, and runs the Python test suite and mypy --strict on the examples
# against the installed wheel (the build tree is nowhere on the path).
# --prepare VERSION (311, 312, ...) makes that fresh environment ahead, with the packages of
# the test extra, while the wheel is still being built; the next check of a wheel of that
# version uses it, once.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/pythons.sh
root=$(pwd)
pythons=$(find_pythons)
unset LD_LIBRARY_PATH PYTHONPATH

env_of() { echo "$root/build/wheel-check/cp$1"; }

python_of() {
    local python
    python=$(echo "$pythons" | awk -v v="$1" '$1 == v { print $2 }')
    if [ -z "$python" ]; then
        echo "error: no CPython $1 on this machine" >&2
        exit 1
    fi
    echo "$python"
}

# A fresh environment of CPython VERSION holding the project's dependencies and its test
# extra, read from pyproject.toml.
prepare() {
    local env_dir python
    env_dir=$(env_of "$1")
    python=$(python_of "$1")
    rm -rf "$env_dir"
    "$python" -m venv "$env_dir"
    "$env_dir/bin/python" -c 'import tomllib
project = tomllib.load(open("pyproject.toml", "rb"))["project"]
print(*project["dependencies"], *project["optional-dependencies"]["test"], sep="\n")' \
        | "$env_dir/bin/python" -m pip install -q -r /dev/stdin
    touch "$env_dir/.prepared"
}

if [ "${1:-}" = "--prepare" ]; then
    prepare "$2"
    exit 0
fi

for wheel in "$@"; do
    version=$(basename "$wheel" | sed -E 's/^velkora-[^-]+-cp([0-9]+)-.*/\1/')
    env_dir=$(env_of "$version")
    echo "checking $wheel with $(python_of "$version") in a fresh environment"
    [ -f "$env_dir/.prepared" ] || prepare "$version"
    rm "$env_dir/.prepared"
    "$env_dir/bin/python" -m pip install -q "$(realpath "$wheel")[test]"
    (
        cd "$env_dir"
        bin/python -c 'import sys, velkora
assert velkora.__file__.startswith(sys.prefix), velkora.__file__
print("velkora", velkora.version(), "from", velkora.__file__)'
        # The type check runs beside the suite, which leaves a core idle now and then.
        bin/python -m pytest -q -p no:cacheprovider -n "${PYTEST_WORKERS:-2}" "$root/tests/python" &
        tests=$!
        typed=0
        bin/python -m mypy --strict --cache-dir "$env_dir/.mypy_cache" "$root/examples" || typed=$?
        wait "$tests"
        exit "$typed"
    )
done
