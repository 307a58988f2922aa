#!/usr/bin/env bash
# Checks what a user installs: builds the Debian package from the optimised build, lists it,
# runs lintian on it (an error fails the check; its warnings are printed), validates its menu
# entry, also for a prefix with a space, then installs into a staged prefix (DESTDIR) and runs
# that Lumaro under a private Xvfb until it answers a tablet's ping and a second start says it
# is running. Before the package, a prefix install that the README's uninstall then takes away
# again, touching nothing outside the prefix. After it, the package of a later commit (a
# temporary one, in a temporary clone, its version built in the release folder) installs over this one in a private dpkg root; the
# programs installed there answer --help, --version and an unknown argument, and the manual
# pages list the per-user files the README lists.
#
#   scripts/package-check.sh <release build folder> <lumaro_ping>
#
# LUMARO_PACKAGE_JOBS sets the parallel jobs of the later commit's build (all cores unless set).
# That build is made in the release build folder, which names this tree's commit again after.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(realpath "$1")
ping_tool=$(realpath "$2")
jobs=${LUMARO_PACKAGE_JOBS:-$(nproc)}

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

# A prefix install keeps its own list under the prefix; the package made after it rewrites the
# build folder's list with the package's paths under /usr, and the uninstall must not read that.
local_prefix="$work/local"
# Another program's file in bin/, as in a prefix a user keeps.
mkdir -p "$local_prefix/bin"
echo other >"$local_prefix/bin/other-program"
cmake --install "$build" --prefix "$local_prefix" >/dev/null
list="$local_prefix/share/lumaro/install_manifest.txt"
[ -f "$list" ] || { echo "package: the prefix install kept no list"; exit 1; }
grep -qx "$local_prefix/bin/Lumaro" "$list" || { echo "package: the list lacks bin/Lumaro"; cat "$list"; exit 1; }

rm -f "$build"/lumaro_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$build"/lumaro_*.deb)
echo "package: $(basename "$deb")"

# What the build folder's list names now; those of its paths that exist here must stay.
grep '^/usr/' "$build/install_manifest.txt" >"$work/package-paths.txt" || true
echo "package: the build folder's list now names $(wc -l <"$work/package-paths.txt") paths under /usr"
usr_present() {
  while IFS= read -r path; do
    if [ -e "$path" ]; then echo "$path"; fi
  done <"$work/package-paths.txt"
}
# Removing what a list names: first a list that names paths outside its prefix is refused whole.
refused="$work/refused"
cmake --install "$build" --prefix "$refused" >/dev/null
printf '%s\n' /usr/bin/Lumaro "$refused/../outside" >>"$refused/share/lumaro/install_manifest.txt"
before=$(find "$refused" -type f | wc -l)
if scripts/uninstall.sh "$refused" 2>"$work/refused.log"; then
  echo "package: the uninstall took a list with paths outside its prefix"; exit 1
fi
grep -qF "/usr/bin/Lumaro is outside $(realpath "$refused"): nothing removed" "$work/refused.log" ||
  { echo "package: the refusal of a list naming /usr/bin/Lumaro says: $(cat "$work/refused.log")"; exit 1; }
[ "$(find "$refused" -type f | wc -l)" -eq "$before" ] || { echo "package: a refused uninstall removed files"; exit 1; }
# The refusals' own words would read like failures in the log of a passing check: they are shown
# only when it fails.
echo "package: the uninstall refused a list naming paths outside its prefix and removed nothing"
# A prefix whose share/ is a link out of it: refused too, naming the link and what to do.
linked="$work/linked"
mkdir -p "$linked" "$work/elsewhere/share"
ln -s "$work/elsewhere/share" "$linked/share"
cmake --install "$build" --prefix "$linked" >/dev/null
before=$(find "$linked" "$work/elsewhere" -type f | wc -l)
if scripts/uninstall.sh "$linked" 2>"$work/linked.log"; then
  echo "package: the uninstall took a prefix whose share/ leads out of it"; exit 1
fi
grep -qF "$linked/share is a link to $(realpath "$work/elsewhere/share")" "$work/linked.log" && grep -q "by hand" "$work/linked.log" ||
  { echo "package: the refusal of a linked share/ says: $(cat "$work/linked.log")"; exit 1; }
[ "$(find "$linked" "$work/elsewhere" -type f | wc -l)" -eq "$before" ] ||
  { echo "package: a refused uninstall removed files"; exit 1; }
echo "package: the uninstall refused a prefix whose share/ leads out of it, naming the link, and removed nothing"
# Then the README's uninstall of the prefix install: every file goes, nothing under /usr does.
usr_before=$(usr_present)
scripts/uninstall.sh "$local_prefix"
left=$(find "$local_prefix" -mindepth 1 -not -path "$local_prefix/bin" -not -path "$local_prefix/bin/other-program" |
  head -n 5)
[ -z "$left" ] || { echo "package: the uninstall left $left"; exit 1; }
[ -f "$local_prefix/bin/other-program" ] || { echo "package: the uninstall removed another program's file"; exit 1; }
[ "$(usr_present)" = "$usr_before" ] || { echo "package: the uninstall removed files under /usr"; exit 1; }
echo "package: the prefix install's uninstall removed its files and the folders they left empty, and nothing under /usr"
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
echo "package: Suggests: $(dpkg-deb -f "$deb" Suggests)"
for path in ./usr/share/doc/lumaro/copyright ./usr/share/doc/lumaro/changelog.gz \
  ./usr/share/man/man1/Lumaro.1.gz ./usr/share/man/man1/CorvixHelper.1.gz; do
  dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -qx "$path" || { echo "package: $path is missing"; exit 1; }
done
# dpkg keeps the package's list; a prefix install's own has no place in it.
if dpkg-deb -c "$deb" | grep -q install_manifest; then echo "package: it carries an install list"; exit 1; fi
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

# The package of a later commit installs over this one. The later commit is a temporary empty
# one in a temporary clone, dated after this tree's commit, built as the release build is; both
# packages go into a private dpkg root, so the machine's own packages are never touched.
if ! git -C "$root" rev-parse --verify -q HEAD >/dev/null; then
  echo "package: not a git checkout: the upgrade check needs two commits, skipped"
  exit 0
fi
first_version=$(dpkg-deb -f "$deb" Version)
clone="$work/clone"
git clone -q --no-checkout "$root" "$clone"
git -C "$clone" checkout -q --detach "$(git -C "$root" rev-parse HEAD)"
# The later commit's version is built in the release build folder itself, so only the two
# sources that carry the version compile again, with or without a compiler cache; the folder
# names this tree's commit again on the way out.
restore_version() {
  cmake -S "$root" -B "$build" -DLUMARO_VERSION_SOURCE= >"$work/restore-configure.log" 2>&1 &&
    cmake --build "$build" -j "$jobs" --target Lumaro CorvixHelper >"$work/restore-build.log" 2>&1
}
trap 'restore_version || echo "package: $build still names the later commit: configure it again"; cleanup' EXIT
# Uncommitted changes in a tree mark its version, which sorts after its commit's, so that package
# installs over the commit's; only a configure is needed to read it.
echo "a change not yet committed" >>"$clone/README.md"
cmake -S "$root" -B "$build" -DLUMARO_VERSION_SOURCE="$clone" >"$work/changed-configure.log" 2>&1 ||
  { cat "$work/changed-configure.log"; exit 1; }
changed_version=$(sed -n 's/^-- Lumaro //p' "$work/changed-configure.log" | tail -n 1)
case "$changed_version" in
  *.changed*) ;;
  *) echo "package: a tree with changes builds $changed_version, unmarked"; exit 1 ;;
esac
dpkg --compare-versions "$changed_version" gt "${first_version%%.changed*}" ||
  { echo "package: $changed_version does not sort after its commit's ${first_version%%.changed*}"; exit 1; }
git -C "$clone" checkout -q -- README.md
head_time=$(git -C "$clone" log -1 --format=%ct)
now=$(date +%s)
later=$((now > head_time ? now : head_time + 1))
GIT_COMMITTER_DATE="@$later +0000" GIT_AUTHOR_DATE="@$later +0000" \
  git -C "$clone" -c user.name="Package check" -c user.email=check@lumaro.invalid \
  commit -q --allow-empty -m "A later commit for the package check"
cmake -S "$root" -B "$build" -DLUMARO_VERSION_SOURCE="$clone" >"$work/later-configure.log" 2>&1 ||
  { cat "$work/later-configure.log"; exit 1; }
started=$SECONDS
cmake --build "$build" -j "$jobs" --target Lumaro CorvixHelper >"$work/later-build.log" 2>&1 ||
  { tail -n 40 "$work/later-build.log"; exit 1; }
echo "package: the later commit's build took $((SECONDS - started)) s"
(cd "$build" && cpack -G DEB -B "$work/later" >"$work/later-cpack.log" 2>&1) || { cat "$work/later-cpack.log"; exit 1; }
later_deb=$(ls "$work"/later/lumaro_*.deb)
second_version=$(dpkg-deb -f "$later_deb" Version)
echo "package: $first_version, then $second_version"
dpkg --compare-versions "$second_version" gt "$first_version" ||
  { echo "package: $second_version does not sort after $first_version"; exit 1; }
dpkg --compare-versions "$second_version" gt "$changed_version" ||
  { echo "package: $second_version does not sort after the changed tree's $changed_version"; exit 1; }
echo "package: a tree with changes builds $changed_version, after its commit and before the later one"

dpkg_root="$work/dpkg-root"
mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates" "$dpkg_root/var/lib/dpkg/triggers"
touch "$dpkg_root/var/lib/dpkg/status" "$dpkg_root/var/lib/dpkg/available"
# Its dependencies are the machine's libraries, which this root does not list.
install_into_root() {
  dpkg --root="$dpkg_root" --force-depends --force-not-root --no-triggers -i "$1" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; exit 1; }
}
install_into_root "$deb"
install_into_root "$later_deb"
grep -q "over ($first_version)" "$work/dpkg.log" || { echo "package: the later package did not replace the first"; cat "$work/dpkg.log"; exit 1; }
installed=$(dpkg-query --admindir="$dpkg_root/var/lib/dpkg" -W -f '${Version}' lumaro)
[ "$installed" = "$second_version" ] || { echo "package: dpkg lists $installed"; exit 1; }

# The installed programs: the later ones, each answering its options and refusing another.
for program in Lumaro CorvixHelper; do
  binary="$dpkg_root/usr/bin/$program"
  shown=$(env -i PATH=/usr/bin:/bin HOME="$work/options-home" LANGUAGE=en "$binary" --version)
  [ "$shown" = "$program $second_version" ] || { echo "package: $program --version says \"$shown\""; exit 1; }
  env -i PATH=/usr/bin:/bin HOME="$work/options-home" LANGUAGE=en "$binary" --help >"$work/help.txt" ||
    { echo "package: $program --help failed"; exit 1; }
  grep -q "^Usage: $program \[option\]$" "$work/help.txt" || { echo "package: $program --help:"; cat "$work/help.txt"; exit 1; }
  status=0
  env -i PATH=/usr/bin:/bin HOME="$work/options-home" LANGUAGE=en "$binary" --bogus >"$work/bogus.out" 2>"$work/bogus.err" ||
    status=$?
  [ "$status" -eq 2 ] && [ ! -s "$work/bogus.out" ] && [ "$(wc -l <"$work/bogus.err")" -eq 1 ] ||
    { echo "package: $program --bogus: status $status"; cat "$work/bogus.out" "$work/bogus.err"; exit 1; }
done
[ ! -e "$work/options-home" ] || { echo "package: an option started something in its home"; exit 1; }
echo "package: $second_version installed over $first_version; both programs answer --help, --version and refuse --bogus"

# The manual pages' FILES (those of this tree's package, staged above) against the per-user
# files the README lists.
readme_files=$(awk '/^Neither removal touches/,/to forget everything/' README.md | grep -o '`~/[^`]*`' | tr -d '`' | sort -u)
[ "$(echo "$readme_files" | wc -l)" -ge 9 ] || { echo "package: the README lists $(echo "$readme_files" | wc -l) per-user files"; exit 1; }
man_files() {
  zcat "$stage/usr/share/man/man1/$1.1.gz" | awk '/^\.SH FILES/ { on = 1; next } /^\.SH/ { on = 0 } on && /^\.I / { sub(/^\.I /, ""); gsub(/"/, ""); print }'
}
[ "$(man_files Lumaro | sort -u)" = "$readme_files" ] ||
  { echo "package: Lumaro(1)'s FILES differ from the README's list:"; diff <(man_files Lumaro | sort -u) <(echo "$readme_files") || true; exit 1; }
while IFS= read -r file; do
  under=no
  while IFS= read -r listed; do
    case "$file" in "$listed" | "$listed"*) [ "${listed%/}" != "$listed" ] || [ "$file" = "$listed" ] && under=yes ;; esac
  done <<<"$readme_files"
  [ "$under" = yes ] || { echo "package: CorvixHelper(1) names $file, which the README does not list"; exit 1; }
done < <(man_files CorvixHelper)
echo "package: the manual pages list the README's $(echo "$readme_files" | wc -l) per-user files"
