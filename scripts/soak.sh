#!/usr/bin/env bash
# Runs the suites that start servers or the built app (the CTest label "server": the process,
# widget, X, Xorg, PulseAudio and Avahi suites) again and again on two cores, with a busy loop
# on each of them, the way a loaded two-core CI runner meets them. A race these suites have shows
# here long before it shows in CI.
#
#   scripts/soak.sh [N]               N rounds, 20 unless given
#   LUMARO_SOAK_BUILD=build/ci        the build folder, already built
#   LUMARO_SOAK_CORES=0,1             the cores, as taskset takes them
#   LUMARO_SOAK_FILTER=regex          only the suites whose names match (ctest -R)
#
# Prints each failure with its output, then one line: "<suites> passed, <suites> failed" over all
# rounds, with the rounds and the seconds they took. Exits non-zero when a suite failed.
#
#   scripts/soak.sh --use [N]         instead: N cycles of use (20 unless given) on the built app,
#                                     as a day of use meets it (bench/app/DayOfUseBench.cpp): the
#                                     idle main thread's wake-ups a second fresh and after, and the
#                                     memory's growth a cycle over the first half and over the
#                                     second. LUMARO_SOAK_BUILD is the build folder here
#                                     too, build/rel unless given (an optimised build, with the
#                                     target DayOfUseBench built). Its counterpart for the
#                                     transfer window by the mouse and the keyboard, with the
#                                     memory fresh, after 20 and after 50 cycles, is the target
#                                     TransferWindowUseBench, run the same way; beside it there,
#                                     the memory each of many panel openings, transfer window
#                                     openings and received items keeps.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--use" ]; then
  build=${LUMARO_SOAK_BUILD:-build/rel}
  bench="$build/bench/app/DayOfUseBench"
  if [ ! -x "$bench" ]; then
    echo "soak: no $bench (build the target DayOfUseBench in $build first)" >&2
    exit 2
  fi
  LUMARO_SOAK_CYCLES=${2:-20} exec "$bench"
fi

rounds=${1:-20}
build=${LUMARO_SOAK_BUILD:-build/ci}
cores=${LUMARO_SOAK_CORES:-0,1}
filter=${LUMARO_SOAK_FILTER:-}
jobs=$(taskset -c "$cores" nproc)

if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "soak: no build in $build (configure and build it first)" >&2
  exit 2
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

work=$(mktemp -d "${TMPDIR:-/tmp}/lumaro-soak.XXXXXX")
busy=()
cleanup() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The competing load: one spinning process on each core.
for core in ${cores//,/ }; do
  taskset -c "$core" sh -c 'while :; do :; done' &
  busy+=($!)
done

args=(-L '^server$' -j "$jobs" --timeout 300 --output-on-failure --no-tests=error)
[ -n "$filter" ] && args+=(-R "$filter")

passed=0
failed=0
started=$SECONDS
for round in $(seq 1 "$rounds"); do
  log="$work/round-$round.log"
  set +e
  taskset -c "$cores" ctest --test-dir "$build" "${args[@]}" >"$log" 2>&1
  set -e
  # "93% tests passed, 2 tests failed out of 30"
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -z "$summary" ]; then
    echo "soak: round $round ended without a summary:"
    cat "$log"
    failed=$((failed + 1))
    continue
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  skipped=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* \*\*\*Skipped' "$log" || true)
  passed=$((passed + total - bad - skipped))
  failed=$((failed + bad))
  echo "soak: round $round of $rounds: $((total - bad - skipped)) passed, $bad failed, $skipped skipped ($((SECONDS - started)) s so far)"
  if [ "$bad" -gt 0 ]; then
    # Each failing suite's status line and the output ctest prints under it.
    awk '
      /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { show = ($0 ~ /\*\*\*(Failed|Exception|Timeout)|Failed|Not Run/) && $0 !~ / Passed / }
      /^[0-9]+% tests passed/ { show = 0 }
      show { print "soak: | " $0 }
    ' "$log"
    sed -n '/The following tests FAILED:/,$p' "$log" | sed 's/^/soak: /'
  fi
done

echo "soak: $rounds rounds on cores $cores under load, $((SECONDS - started)) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
