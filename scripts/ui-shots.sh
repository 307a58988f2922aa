#!/bin/sh
# Builds the release tree with its tests, runs the tests labelled "ui-shots" (each writes
# pictures of a window into build/release/ui-shots) and lists the pictures.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMARO_TESTS=ON >/dev/null
cmake --build build/release -j "${LUMARO_JOBS:-3}"
(cd build/release && ctest -L ui-shots --output-on-failure)
find "$PWD/build/release/ui-shots" -name '*.png' | sort
