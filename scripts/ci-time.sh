#!/usr/bin/env bash
# Times a fresh clone's CI run the way a new contributor meets it: no compiler cache, two cores.
# Prints the build (setup, configure and compile), test and fuzz seconds apart.
#
#   scripts/ci-time.sh [commit]            commit defaults to HEAD
#   LUMARO_CI_CORES=2,3 scripts/ci-time.sh  other cores than 0,1
#   LUMARO_CI_KEEP=1 scripts/ci-time.sh     keep the clone (its path is printed)
#
# The full log goes to ci-time.log in the clone and is copied next to this repository's build/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
commit=$(git rev-parse "${1:-HEAD}")
cores=${LUMARO_CI_CORES:-0,1}

work=$(mktemp -d "${TMPDIR:-/tmp}/lumaro-ci-time.XXXXXX")
cleanup() {
  if [ -z "${LUMARO_CI_KEEP:-}" ]; then
    rm -rf "$work"
  fi
}
trap cleanup EXIT

git clone -q --no-hardlinks "$root" "$work/src"
git -C "$work/src" checkout -q "$commit"
log="$work/ci-time.log"

echo "ci-time: commit $(git -C "$work/src" log -1 --format='%h %s' | cut -c1-80)"
echo "ci-time: cores $cores, clone in $work/src"

# Every line gets the second it was printed, so the phases are told apart after the fact by the
# first line ctest prints and the first line of the fuzz runs, also in commits that predate this
# script.
start=$(date +%s.%N)
set +e
(
  cd "$work/src"
  CCACHE_DISABLE=1 CI=${CI:-1} taskset -c "$cores" bash .ci/run 2>&1
  echo "ci-time-exit $?"
) | while IFS= read -r line; do
  printf '%s %s\n' "$(date +%s.%N)" "$line"
done >"$log"
set -e
end=$(date +%s.%N)

mkdir -p "$root/build"
cp "$log" "$root/build/ci-time.log"

status=$(awk '$2 == "ci-time-exit" { print $3 }' "$log")
test_start=$(awk '$2 == "Test" && $3 == "project" { print $1; exit }' "$log")
fuzz_start=$(awk '$2 == "fuzz:" { print $1; exit }' "$log")
steps=$(awk '$2 ~ /^\[[0-9]+\/[0-9]+\]$/ { s = $2 } END { print s }' "$log")
tests=$(awk '/tests passed|tests failed/ { $1 = ""; print; exit }' "$log")
fuzzers=$(awk '$2 == "fuzz:" && $3 != "" && $4 == "targets" { print $3; exit }' "$log")

secs() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "") print "-"; else printf "%.0f", b - a }'; }
test_end=${fuzz_start:-$end}
echo "ci-time: build $(secs "$start" "${test_start:-$end}") s (${steps:-no} steps)"
echo "ci-time: test  $(secs "$test_start" "$test_end") s (${tests:-no summary})"
echo "ci-time: fuzz  $(secs "$fuzz_start" "$end") s (${fuzzers:-?} targets)"
echo "ci-time: total $(secs "$start" "$end") s, exit ${status:-?}"
echo "ci-time: log in build/ci-time.log"
[ "${status:-1}" = 0 ]
