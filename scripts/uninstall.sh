#!/usr/bin/env bash
# Takes away what `cmake --install <build> --prefix <prefix>` laid down, as listed in the
# prefix's own share/lumaro/install_manifest.txt, and every folder on the way from those files up
# to the prefix that this leaves empty (bin/ and share/man/man1/ of a fresh prefix too); a folder
# that holds anything else stays, and so does the prefix itself. A list naming anything outside
# the prefix (or reaching out of it through a link) is refused whole: nothing is removed.
#
#   scripts/uninstall.sh <prefix>
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 <prefix>" >&2; exit 2; }
# realpath's own complaint would come before this line and say the same.
prefix=$(realpath -e -- "$1" 2>/dev/null) || { echo "uninstall: no such prefix: $1" >&2; exit 1; }
[ "$prefix" != / ] || { echo "uninstall: refusing the prefix /" >&2; exit 1; }
list="$prefix/share/lumaro/install_manifest.txt"
[ -f "$list" ] || { echo "uninstall: $list is missing: nothing was installed there by a prefix install" >&2; exit 1; }

# The first folder on the way to `path`, below the prefix, that is a link leading out of it;
# nothing when there is none.
link_out_of_prefix() {
  local rest=${1#"$2"/} at=$2 part
  [ "$rest" != "$1" ] || return 0
  while [ "${rest#*/}" != "$rest" ]; do
    part=${rest%%/*}
    rest=${rest#*/}
    at="$at/$part"
    if [ -L "$at" ]; then
      case "$(realpath -m -- "$at")/" in
        "$prefix"/*) ;;
        *) echo "$at"; return 0 ;;
      esac
    fi
  done
}

paths=()
while IFS= read -r path || [ -n "$path" ]; do
  [ -n "$path" ] || continue
  # Where the path really lands: its folder resolved, links and ".." included.
  folder=$(realpath -m -- "$(dirname -- "$path")")
  case "$folder/" in
    "$prefix"/*) ;;
    *)
      # A folder of the prefix that is a link (share/ kept elsewhere, say) takes the files out of
      # it, where the uninstall does not reach: the user is told which link and what to do.
      link=$(link_out_of_prefix "$path" "${1%/}")
      [ -n "$link" ] || link=$(link_out_of_prefix "$path" "$prefix")
      if [ -n "$link" ]; then
        echo "uninstall: nothing removed: $link is a link to $(realpath -m -- "$link"), outside $prefix," \
          "and the uninstall removes nothing outside the prefix it is given. Remove the files listed in" \
          "$list by hand, or make $link a folder of the prefix before installing there again" >&2
      else
        echo "uninstall: $path is outside $prefix: nothing removed" >&2
      fi
      exit 1
      ;;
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
# The folders the files were in and those above them, below the prefix, while they are empty:
# rmdir takes an empty folder only, so one that holds anything else stops the climb. A folder
# emptied by a later file's climb is reached by that climb, so the order of the list is no matter.
folders=0
for path in "${paths[@]}"; do
  folder=$(dirname -- "$path")
  while [ "${folder#"$prefix"/}" != "$folder" ] && [ -d "$folder" ] && [ ! -L "$folder" ]; do
    rmdir -- "$folder" 2>/dev/null || break
    folders=$((folders + 1))
    folder=$(dirname -- "$folder")
  done
done
echo "uninstall: removed $removed files and $folders folders they left empty from $prefix"
