#!/usr/bin/env bash
# Usage: run_cpp_tests.sh TEST_BINARY SHARDS
# Runs the GoogleTest binary in SHARDS processes side by side, each on its share of the
# tests. One process per test, as ctest runs them, costs an instrumented process start for
# each of several hundred tests: more than the tests themselves. Each shard's output is
# printed whole when it ends; the run fails when any shard fails.
set -uo pipefail
binary=$1
shards=$2
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

pids=()
for ((index = 0; index < shards; index++)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$index "$binary" --gtest_brief=1 >"$logs/$index" 2>&1 &
    pids+=($!)
done
failed=0
for ((index = 0; index < shards; index++)); do
    wait "${pids[$index]}" || failed=1
    echo "== C++ tests, shard $((index + 1)) of $shards"
    cat "$logs/$index"
done
exit $failed
