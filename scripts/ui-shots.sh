#!/usr/bin/env bash
# Draws the app's windows off screen as PNG pictures and lists them: builds build/release with
# its tests, runs the tests labelled ui-shots and prints every picture under build/release/ui-shots.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMARO_TESTS=ON >/dev/null
cmake --build build/release -j "${JOBS:-3}"
(cd build/release && ctest -L ui-shots --output-on-failure)
find "$root/build/release/ui-shots" -name '*.png' | sort
