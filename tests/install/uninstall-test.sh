#!/usr/bin/env bash
# scripts/uninstall.sh on prefixes laid out as an install leaves them, each with the list the
# install keeps: every listed file goes with each folder it leaves empty up to the prefix, and
# nothing else does: not the prefix, not a folder that holds another program's file or was
# empty on a path no listed file takes, not a file outside the prefix.
set -euo pipefail
uninstall="$(cd "$(dirname "$0")/../.." && pwd)/scripts/uninstall.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/lumaro-uninstall.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# What an install lays down (a part of it, with its deepest folders).
installed=(bin/Lumaro bin/CorvixHelper share/applications/com.lumaro.mac.desktop
  share/icons/hicolor/48x48/apps/com.lumaro.mac.png share/icons/hicolor/scalable/apps/com.lumaro.mac.svg
  share/lumaro/Info.plist share/man/man1/Lumaro.1 share/doc/lumaro/copyright)

# A prefix under `$work/<name>` with the installed files and their list.
lay_down() {
  local prefix="$work/$1" path
  mkdir -p "$prefix/share/lumaro"
  for path in "${installed[@]}"; do
    mkdir -p "$prefix/$(dirname "$path")"
    echo "$path" >"$prefix/$path"
    echo "$prefix/$path" >>"$prefix/share/lumaro/install_manifest.txt"
  done
  echo "$prefix/share/lumaro/install_manifest.txt" >>"$prefix/share/lumaro/install_manifest.txt"
}

# What is left under a prefix, one relative path a line (folders end in "/"), sorted.
left() {
  (cd "$1" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \) | LC_ALL=C sort)
}

check() {  # name, expected listing (one path a line), what ran
  local got
  got=$(left "$work/$1")
  if [ "$got" != "$2" ]; then
    echo "uninstall-test: $1: left"
    echo "${got:-(nothing)}" | sed 's/^/    /'
    echo "  expected"
    echo "${2:-(nothing)}" | sed 's/^/    /'
    failed=1
  fi
}

# A fresh prefix: nothing is left but the prefix itself.
lay_down fresh
"$uninstall" "$work/fresh" >"$work/fresh.out"
check fresh ""
[ -d "$work/fresh" ] || { echo "uninstall-test: the prefix itself was removed"; failed=1; }
grep -qx "uninstall: removed 9 files and 14 folders they left empty from $work/fresh" "$work/fresh.out" ||
  { echo "uninstall-test: it said: $(cat "$work/fresh.out")"; failed=1; }

# A prefix other programs use too: their files keep their folders, and an empty folder no listed
# file was in stays.
lay_down shared
echo other >"$work/shared/bin/other-tool"
mkdir -p "$work/shared/share/icons/hicolor/48x48/mimetypes" "$work/shared/share/man/man5"
echo other >"$work/shared/share/icons/hicolor/48x48/mimetypes/other.png"
mkdir -p "$work/shared/lib/empty-before"
"$uninstall" "$work/shared" >/dev/null
check shared "$(printf '%s\n' bin/ bin/other-tool lib/ lib/empty-before/ share/ share/icons/ share/icons/hicolor/ \
  share/icons/hicolor/48x48/ share/icons/hicolor/48x48/mimetypes/ share/icons/hicolor/48x48/mimetypes/other.png \
  share/man/ share/man/man5/)"

# A folder on the way that the user put a file in since: it stays with that file, and so do the
# folders above it.
lay_down added
echo notes >"$work/added/share/doc/lumaro/notes.txt"
"$uninstall" "$work/added" >/dev/null
check added "$(printf '%s\n' share/ share/doc/ share/doc/lumaro/ share/doc/lumaro/notes.txt)"

# A list naming a path outside the prefix is refused whole: nothing goes, inside or outside.
lay_down refused
mkdir -p "$work/outside/bin"
echo outside >"$work/outside/bin/Lumaro"
echo "$work/refused/../outside/bin/Lumaro" >>"$work/refused/share/lumaro/install_manifest.txt"
before=$(left "$work/refused")
if "$uninstall" "$work/refused" 2>"$work/refused.err" >/dev/null; then
  echo "uninstall-test: a list naming a path outside the prefix was taken"
  failed=1
fi
check refused "$before"
[ -f "$work/outside/bin/Lumaro" ] || { echo "uninstall-test: a file outside the prefix was removed"; failed=1; }

# A prefix reached through a link: the folders emptied are those of the folder it leads to, and
# the link stays.
lay_down real
ln -s "$work/real" "$work/through-link"
"$uninstall" "$work/through-link" >/dev/null
check real ""
[ -L "$work/through-link" ] || { echo "uninstall-test: the link to the prefix was removed"; failed=1; }

# A prefix that is not there: its one line alone, nothing on standard output, and status 1.
status=0
"$uninstall" "$work/missing" >"$work/missing.out" 2>"$work/missing.err" || status=$?
[ "$status" -eq 1 ] || { echo "uninstall-test: a missing prefix gave status $status"; failed=1; }
if [ "$(cat "$work/missing.err")" != "uninstall: no such prefix: $work/missing" ] || [ -s "$work/missing.out" ]; then
  echo "uninstall-test: a missing prefix said: $(cat "$work/missing.out" "$work/missing.err")"
  failed=1
fi

[ "$failed" -eq 0 ] && echo "uninstall-test: every case passed"
exit "$failed"
