#!/usr/bin/env bash
# Draws the app's windows off screen as PNG pictures and lists them: builds the picture programs
# (the tests labelled ui-shots, the build target of that name) in build/release, runs them and
# prints every picture under build/release/ui-shots. Among them: each window in Chinese and
# English, the panel and onboarding at 2x on 1920x1080 and 1280x720 (shrunk to the screen, the page
# scrolled), the panel with a note under its footer, the panel on 1366x768 at 1x and 2x with its
# transfer caption wrapped and with the note that "Adjust Display" pressed by a key brings up,
# onboarding without the Avahi daemon, and the transfer window's attach dialog on 1366x768 at 2x.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMARO_TESTS=ON >/dev/null
cmake --build build/release -j "${JOBS:-3}" --target ui-shots
(cd build/release && ctest -L ui-shots --output-on-failure)
find "$root/build/release/ui-shots" -name '*.png' | sort
