#!/usr/bin/env bash
# Usage: check_wheels.sh WHEEL...
# Installs each wheel into a fresh virtual environment of its interpreter, with nothing on
# the library path, and runs the Python test suite and mypy --strict on the examples
# against the installed wheel (the build tree is nowhere on the path).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/pythons.sh
root=$(pwd)
pythons=$(find_pythons)
unset LD_LIBRARY_PATH PYTHONPATH

for wheel in "$@"; do
    version=$(basename "$wheel" | sed -E 's/^velkora-[^-]+-cp([0-9]+)-.*/\1/')
    python=$(echo "$pythons" | awk -v v="$version" '$1 == v { print $2 }')
    if [ -z "$python" ]; then
        echo "error: no CPython $version on this machine for $wheel" >&2
        exit 1
    fi
    env_dir="$root/build/wheel-check/cp$version"
    echo "checking $wheel with $python in a fresh environment"
    rm -rf "$env_dir"
    "$python" -m venv "$env_dir"
    "$env_dir/bin/python" -m pip install -q --upgrade pip
    "$env_dir/bin/python" -m pip install -q "$(realpath "$wheel")[test]"
    (
        cd "$env_dir"
        bin/python -c 'import sys, velkora
assert velkora.__file__.startswith(sys.prefix), velkora.__file__
print("velkora", velkora.version(), "from", velkora.__file__)'
        bin/python -m pytest -q -p no:cacheprovider -n "${PYTEST_WORKERS:-2}" "$root/tests/python"
        bin/python -m mypy --strict --cache-dir "$env_dir/.mypy_cache" "$root/examples"
    )
done
