#!/usr/bin/env bash
# Checks that every tracked C++ source is laid out as .clang-format says, with clang-format 14
# (the one scripts/setup.sh installs; another version lays some lines out differently).
#   scripts/check-format.sh        name each file that differs and fail
#   scripts/check-format.sh --fix  format those files in place
set -euo pipefail
cd "$(dirname "$0")/.."

mode=check
case "${1:-}" in
    "") ;;
    --fix) mode=fix ;;
    *)
        echo "usage: scripts/check-format.sh [--fix]" >&2
        exit 2
        ;;
esac

wanted=14
tool=""
for candidate in "${CLANG_FORMAT:-}" clang-format-$wanted clang-format; do
    [ -n "$candidate" ] || continue
    command -v "$candidate" >/dev/null 2>&1 || continue
    version=$("$candidate" --version 2>/dev/null | sed -nE 's/.*clang-format version ([0-9]+)\..*/\1/p')
    if [ "$version" = "$wanted" ]; then
        tool=$candidate
        break
    fi
done
if [ -z "$tool" ]; then
    echo "check-format: needs clang-format $wanted (clang-format-$wanted, which scripts/setup.sh --tests installs)" >&2
    exit 2
fi

# A broken .clang-format would otherwise show as every file differing.
if ! "$tool" --dump-config --style=file --assume-filename=src/main.cpp >/dev/null; then
    echo "check-format: $tool cannot read .clang-format" >&2
    exit 2
fi

# The sources are the ones git tracks, so build trees and scratch files are never read. A folder
# with a .clang-format of its own that disables formatting (the text scanner's fixtures) passes.
files() {
    git ls-files -z -- '*.h' '*.hpp' '*.cpp' '*.cc'
}

jobs=$(nproc 2>/dev/null || echo 4)
if [ "$mode" = fix ]; then
    files | xargs -0 -r -n 16 -P "$jobs" "$tool" -i --style=file
    echo "check-format: formatted every tracked C++ source"
    exit 0
fi

# Each file that would change, one a line, in a fixed order.
differing=$(files | xargs -0 -r -n 16 -P "$jobs" sh -c '
    tool=$0
    for f; do "$tool" --dry-run -Werror --style=file "$f" >/dev/null 2>&1 || printf "%s\n" "$f"; done' "$tool" |
    LC_ALL=C sort)
if [ -n "$differing" ]; then
    echo "check-format: these files differ from the layout of .clang-format:" >&2
    printf '%s\n' "$differing" | sed 's/^/  /' >&2
    echo "check-format: scripts/check-format.sh --fix formats them" >&2
    exit 1
fi
echo "check-format: every tracked C++ source follows .clang-format"
