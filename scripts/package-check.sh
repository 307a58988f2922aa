#!/usr/bin/env bash
# Checks what a user installs: builds the Debian package from the optimised build, lists it,
# runs lintian on it (an error fails the check; its warnings are printed), validates its menu
# entry, also for a prefix with a space, then installs into a staged prefix (DESTDIR) and runs
# that Lumaro under a private Xvfb until it answers a tablet's ping and a second start says it
# is running.
#
#   scripts/package-check.sh <release build folder> <lumaro_ping>
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
ping_tool=$(realpath "$2")

work=$(mktemp -d "${TMPDIR:-/tmp}/lumaro-package.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

rm -f "$build"/lumaro_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$build"/lumaro_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb -c "$deb"
echo "package: $(dpkg-deb -f "$deb" Depends)"
# Both programs, the menu entry, the icons and the Info.plist the programs read.
for path in ./usr/bin/Lumaro ./usr/bin/CorvixHelper ./usr/share/applications/com.lumaro.mac.desktop \
  ./usr/share/icons/hicolor/48x48/apps/com.lumaro.mac.png ./usr/share/icons/hicolor/scalable/apps/com.lumaro.mac.svg \
  ./usr/share/lumaro/Info.plist; do
  dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -qx "$path" || { echo "package: $path is missing"; exit 1; }
done
[ -n "$(dpkg-deb -f "$deb" Depends)" ] || { echo "package: no computed dependencies"; exit 1; }
echo "package: Maintainer: $(dpkg-deb -f "$deb" Maintainer)"
echo "package: Recommends: $(dpkg-deb -f "$deb" Recommends)"
for path in ./usr/share/doc/lumaro/copyright ./usr/share/doc/lumaro/changelog.gz \
  ./usr/share/man/man1/Lumaro.1.gz ./usr/share/man/man1/CorvixHelper.1.gz; do
  dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -qx "$path" || { echo "package: $path is missing"; exit 1; }
done
# Debian's own checks of the package: an error fails the check, a warning is printed with
# lintian's explanation.
lintian --info --fail-on error "$deb" || { echo "package: lintian found errors"; exit 1; }
echo "package: lintian found no errors"

stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
desktop-file-validate "$stage/usr/share/applications/com.lumaro.mac.desktop"
grep -qx 'Exec=/usr/bin/Lumaro' "$stage/usr/share/applications/com.lumaro.mac.desktop"
# A prefix with a space: the entry keeps the full path, as one quoted argument.
spaced="$work/with space"
cmake --install "$build" --prefix "$spaced" >/dev/null
entry="$spaced/share/applications/com.lumaro.mac.desktop"
desktop-file-validate "$entry"
grep -qxF "Exec=\"$spaced/bin/Lumaro\"" "$entry" || { echo "package: $(grep '^Exec=' "$entry")"; exit 1; }
echo "package: menu entry valid, also as $(grep '^Exec=' "$entry")"

# A private display; its number comes back on a descriptor once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
until [ -s "$work/display" ]; do
  kill -0 "${pids[0]}" 2>/dev/null || { echo "package: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
  sleep 0.1
done
display=":$(head -n 1 "$work/display")"

# The installed copy in a home of its own, with no session bus or user manager to reach.
home="$work/home"
mkdir -p "$home" "$work/run"
chmod 700 "$work/run"
run_app() {
  exec env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$display" QT_QPA_PLATFORM=xcb LANGUAGE=en LANG=C.UTF-8 \
    XDG_RUNTIME_DIR="$work/run" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
    "$stage/usr/bin/Lumaro" "$@"
}
run_app >"$work/lumaro.out" 2>&1 &
app=$!
pids=("$app" "${pids[@]}")
if ! "$ping_tool" "$home/Library/Application Support/Corvix/server-port" 60; then
  cat "$work/lumaro.out"
  exit 1
fi
until grep -q '^Lumaro is running: waiting for the iPad on port ' "$work/lumaro.out"; do
  kill -0 "$app" 2>/dev/null || { echo "package: Lumaro left"; cat "$work/lumaro.out"; exit 1; }
  sleep 0.1
done
grep '^Lumaro is running' "$work/lumaro.out"
second=$(run_app 2>&1) || { echo "package: a second start failed: $second"; exit 1; }
echo "$second" | grep -q '^Lumaro is already running (pid ' || { echo "package: $second"; exit 1; }
kill -TERM "$app"
wait "$app" || { echo "package: Lumaro did not quit cleanly"; cat "$work/lumaro.out"; exit 1; }
pids=("${pids[@]:1}")
echo "package: the installed Lumaro answered a ping and quit cleanly"
