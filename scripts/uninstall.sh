#!/usr/bin/env bash
# Takes away what `cmake --install <build> --prefix <prefix>` laid down, as listed in the
# prefix's own share/lumaro/install_manifest.txt, and Lumaro's own folders (those named lumaro)
# that this leaves empty; the prefix's shared folders (bin/, share/applications/, ...) stay, as
# other programs keep them. A list naming anything outside the prefix (or reaching out of it through a link) is
# refused whole: nothing is removed.
#
#   scripts/uninstall.sh <prefix>
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 <prefix>" >&2; exit 2; }
prefix=$(realpath -e -- "$1") || { echo "uninstall: no such prefix: $1" >&2; exit 1; }
[ "$prefix" != / ] || { echo "uninstall: refusing the prefix /" >&2; exit 1; }
list="$prefix/share/lumaro/install_manifest.txt"
[ -f "$list" ] || { echo "uninstall: $list is missing: nothing was installed there by a prefix install" >&2; exit 1; }

paths=()
while IFS= read -r path || [ -n "$path" ]; do
  [ -n "$path" ] || continue
  # Where the path really lands: its folder resolved, links and ".." included.
  folder=$(realpath -m -- "$(dirname -- "$path")")
  case "$folder/" in
    "$prefix"/*) ;;
    *) echo "uninstall: $path is outside $prefix: nothing removed" >&2; exit 1 ;;
  esac
  paths+=("$folder/$(basename -- "$path")")
done < "$list"

removed=0
for path in "${paths[@]}"; do
  # Files and links only: a folder named in the list is left, never half the list removed.
  if [ -L "$path" ] || [ -f "$path" ]; then
    rm -f -- "$path"
    removed=$((removed + 1))
  fi
done
# Lumaro's own folders the files were in, deepest first, while they are empty.
for path in "${paths[@]}"; do
  folder=$(dirname -- "$path")
  while [ "$folder" != "$prefix" ] && [ "${folder#"$prefix"/}" != "$folder" ] && [ "$(basename -- "$folder")" = lumaro ]; do
    rmdir -- "$folder" 2>/dev/null || break
    folder=$(dirname -- "$folder")
  done
done
echo "uninstall: removed $removed files from $prefix"
