#!/bin/sh
# Builds the panel's picture test in build/release, runs it and prints where the pictures are.
set -eu
cd "$(dirname "$0")/.."
jobs="${JOBS:-3}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMARO_TESTS=ON >/dev/null
cmake --build build/release -j "$jobs" --target panel_render_tests
(cd build/release && ctest -L ui-shots --output-on-failure)
ls -1 "$PWD"/build/release/ui-shots/*.png
