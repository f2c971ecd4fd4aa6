#!/usr/bin/env bash
# `make test` from a clean clone of this repository's HEAD while a parallel build keeps both
# cores busy: the core and its C++ tests built from nothing with two jobs and ccache off,
# over and over, until the test ends. Prints the test's output with the seconds since its
# start, then its wall and CPU time and exit status.
# Run from the project's root: bash bench/busy_make_test.sh [WORKDIR]
set -uo pipefail
root=$(pwd)
work=${1:-$(mktemp -d)}
clone="$work/clone" busy="$work/busy" stop="$work/stop"
rm -rf "$clone" "$busy" "$stop"
git clone -q "$root" "$clone"

(
    export CCACHE_DISABLE=1
    while [ ! -e "$stop" ]; do
        rm -rf "$busy"
        /usr/bin/cmake -S "$root" -B "$busy" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKORA_BUILD_TESTS=ON \
            -DPython_EXECUTABLE="$root/.venv/bin/python" -DCMAKE_CXX_COMPILER_LAUNCHER= >/dev/null 2>&1
        ninja -C "$busy" -j2 velkora_core velkora_tests >/dev/null 2>&1
    done
) &
sleep 20

start=$(date +%s)
cd "$clone"
/usr/bin/time -f "Elapsed %e s, user %U s, sys %S s" bash .ci/run 2>&1 |
    while IFS= read -r line; do echo "$(($(date +%s) - start)) $line"; done
status=${PIPESTATUS[0]}
touch "$stop"
wait
echo "exit status $status"
exit "$status"
