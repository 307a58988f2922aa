#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, builds the optimised
# programs and checks their Debian package, runs every test, then runs each libFuzzer target
# briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh --tests
scripts/check-layers.sh
scripts/check-layers.sh --self-check
scripts/check-format.sh

jobs=$(nproc)
werror=OFF
if [ -n "${CI:-}" ]; then
  werror=ON
fi

# One clang build serves both: everything carries AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer's coverage hooks, the tests link without the fuzzing engine, the fuzzers with it.
# Building once, with line tables only, keeps a fresh CI run on two cores well inside its budget.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
CC=clang CXX=clang++ cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DLUMARO_FUZZ=ON -DLUMARO_TESTS=ON -DLUMARO_WERROR="$werror" >/dev/null
started=$SECONDS
cmake --build build/ci -j "$jobs"
echo "ci: build took $((SECONDS - started)) s"

# The optimised build of scripts/run.sh (its two programs only, with GCC), where GCC's
# optimiser warns about what the clang build never sees; it is also what the package is made of.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMARO_TESTS=OFF \
  -DLUMARO_BENCH=OFF -DLUMARO_WERROR="$werror" >/dev/null
started=$SECONDS
cmake --build build/release -j "$jobs" --target Lumaro CorvixHelper
echo "ci: release build took $((SECONDS - started)) s"
started=$SECONDS
scripts/package-check.sh build/release build/ci/tests/support/lumaro_ping
echo "ci: package check took $((SECONDS - started)) s"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
started=$SECONDS
(cd build/ci && ctest --output-on-failure -j "$jobs" --timeout 300)
echo "ci: tests took $((SECONDS - started)) s"

# Fuzzers: each target for a short run seeded with its corpus.
fuzz_seconds=${LUMARO_FUZZ_SECONDS:-60}
if [ -s build/ci/fuzzers.txt ]; then
  started=$SECONDS
  pids=()
  names=()
  while IFS='|' read -r name corpus; do
    [ -n "$name" ] || continue
    work="build/ci/corpus/$name"
    mkdir -p "$work" "build/ci/findings/$name"
    dirs=("$work")
    if [ -n "$corpus" ] && [ -d "$root/$corpus" ]; then
      dirs+=("$root/$corpus")
    fi
    echo "fuzz: $name for ${fuzz_seconds}s"
    "build/ci/$name" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="build/ci/findings/$name/" -print_final_stats=1 "${dirs[@]}" \
      >"build/ci/$name.log" 2>&1 &
    pids+=($!)
    names+=("$name")
  done < build/ci/fuzzers.txt
  failed=0
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "fuzz: ${names[$i]} found a problem:"
      tail -n 60 "build/ci/${names[$i]}.log"
      failed=1
    fi
  done
  if [ "$failed" -ne 0 ]; then
    exit 1
  fi
  echo "fuzz: ${#names[@]} targets ran clean"
  echo "ci: fuzzing took $((SECONDS - started)) s"
fi
