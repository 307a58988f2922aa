#!/usr/bin/env bash
# Installs the Debian packages that building and running Lumaro need (with --tests, also what
# the tests need), only those that are missing. Safe to run again.
set -euo pipefail

# What building the optimised Lumaro and CorvixHelper needs, and what they need to run.
packages=(
  # toolchain
  g++ cmake ninja-build pkg-config
  # libraries
  libasio-dev nlohmann-json3-dev libssl-dev libicu-dev libplist-dev libcurl4-openssl-dev
  libavahi-client-dev
  libx11-dev libxtst-dev libxrandr-dev libxfixes-dev libxext-dev libxss-dev
  # where the screen changed, so an unchanged screen is never captured
  libxdamage-dev
  libavcodec-dev libavutil-dev libswscale-dev
  libpulse-dev libkissfft-dev libsdbus-c++-dev qt6-base-dev libgl-dev
  libpng-dev
  # received audio plays in the transfer window through Qt Multimedia (its FFmpeg backend)
  qt6-multimedia-dev
  # TIFF and the other image formats QImage reads, for pasted images
  qt6-image-formats-plugins
  # Qt's own texts in Chinese (file dialogs, text fields' menus), loaded with the app's language
  qt6-translations-l10n
)

# With --tests, also what the test command builds and starts: the sanitized clang build, the
# test and benchmark libraries, the servers the tests run and the package check's tools.
test_packages=(
  # the sanitized and fuzzing build, its linker and the shared compiler cache
  clang libclang-rt-14-dev lld ccache
  # the layout check of the sources (scripts/check-format.sh wants this version)
  clang-format-14
  # the include check of the sources (scripts/check-layers.sh)
  python3
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the baseline of the display benchmark (x11grab and libx264)
  ffmpeg
  # servers and tools the tests start
  dbus avahi-daemon avahi-utils
  xvfb xauth x11-utils x11-xkb-utils openbox pulseaudio pulseaudio-utils
  # xrandr, which the virtual display tests read the monitors with
  x11-xserver-utils
  # Xorg with the dummy driver, whose spare outputs the extended-display tests switch on
  xserver-xorg-core xserver-xorg-video-dummy
  # the other owner of the clipboard in the pasteboard tests
  xclip
  # the accessibility bus and its registry, and the client that reads the app's name from it
  at-spi2-core libglib2.0-bin
  # the Debian package's dependencies (dpkg-shlibdeps), the check of its menu entry and of
  # the package itself
  dpkg-dev desktop-file-utils lintian
  # a Chinese font, so the widgets' screenshots under Xvfb show their texts
  fonts-wqy-microhei
)

case "${1:-}" in
  "") ;;
  --tests) packages+=("${test_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [--tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
