#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test,
# then builds the libFuzzer targets with clang and runs each one briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh

jobs=$(nproc)
werror=OFF
if [ -n "${CI:-}" ]; then
  werror=ON
fi

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMARO_SANITIZE=ON \
  -DLUMARO_WERROR="$werror" >/dev/null
cmake --build build/asan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/asan && ctest --output-on-failure -j "$jobs" --timeout 300)

# Fuzzers: clang with libFuzzer, each target for a short run seeded with its corpus.
fuzz_seconds=${LUMARO_FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DLUMARO_FUZZ=ON -DLUMARO_TESTS=OFF -DLUMARO_BENCH=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target lumaro_fuzzers
if [ -s build/fuzz/fuzzers.txt ]; then
  pids=()
  names=()
  while IFS='|' read -r name corpus; do
    [ -n "$name" ] || continue
    work="build/fuzz/corpus/$name"
    mkdir -p "$work" "build/fuzz/findings/$name"
    dirs=("$work")
    if [ -n "$corpus" ] && [ -d "$root/$corpus" ]; then
      dirs+=("$root/$corpus")
    fi
    echo "fuzz: $name for ${fuzz_seconds}s"
    "build/fuzz/$name" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="build/fuzz/findings/$name/" -print_final_stats=1 "${dirs[@]}" \
      >"build/fuzz/$name.log" 2>&1 &
    pids+=($!)
    names+=("$name")
  done < build/fuzz/fuzzers.txt
  failed=0
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "fuzz: ${names[$i]} found a problem:"
      tail -n 60 "build/fuzz/${names[$i]}.log"
      failed=1
    fi
  done
  if [ "$failed" -ne 0 ]; then
    exit 1
  fi
  echo "fuzz: ${#names[@]} targets ran clean"
fi
