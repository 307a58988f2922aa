#!/usr/bin/env bash
# Builds an optimised Lumaro and starts it with its defaults.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMARO_TESTS=OFF \
  -DLUMARO_BENCH=OFF >/dev/null
# The helper too: it is the Lumaro beside it that the helper starts and watches.
cmake --build build/release -j "$(nproc)" --target Lumaro CorvixHelper
exec build/release/bin/Lumaro "$@"
