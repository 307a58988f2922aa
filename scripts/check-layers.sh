#!/usr/bin/env bash
# Checks that every quoted include in src/ points down the layer order written at the top of
# docs/architecture.md: an area includes itself and the areas of earlier lines, never a
# neighbour on its own line or a later one, save the exceptions listed there.
#   scripts/check-layers.sh               check the tree
#   scripts/check-layers.sh --self-check  show that a planted include of net/ from input/ fails
set -euo pipefail
cd "$(dirname "$0")/.."
doc=docs/architecture.md

# One "file include" pair a line, file and include both relative to src/.
includes() {
    (cd src && grep -rHoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' --include='*.h' \
        --include='*.cpp' --include='*.hpp' --include='*.inc' . || true) |
        sed -E 's|^\./||; s|:[[:space:]]*#[[:space:]]*include[[:space:]]+"| |; s|"$||'
}

# The text between two marker lines of the page, comments and blank lines dropped.
block() {
    awk -v opener="<!-- $1 -->" -v closer="<!-- /$1 -->" '
        $0 == closer { inside = 0 }
        inside { sub(/#.*/, ""); if ($0 ~ /[^[:space:]]/) print }
        $0 == opener { inside = 1 }' "$doc"
}

check() {
    local layers exceptions
    layers=$(block layers)
    exceptions=$(block exceptions)
    if [ -z "$layers" ]; then
        echo "check-layers: no <!-- layers --> block in $doc" >&2
        return 2
    fi
    awk -v layers="$layers" -v exceptions="$exceptions" '
        # The longest listed area folder that holds the path.
        function areaOf(path,   best, a) {
            best = ""
            for (a in rank)
                if ((index(path, a "/") == 1) && length(a) > length(best))
                    best = a
            return best
        }
        BEGIN {
            n = split(layers, lines, "\n")
            for (i = 1; i <= n; i++) {
                m = split(lines[i], names, " ")
                for (j = 1; j <= m; j++) {
                    if (names[j] ~ /^\(alone\)$/) { alone[last] = 1; continue }
                    rank[names[j]] = i
                    last = names[j]
                }
            }
            n = split(exceptions, lines, "\n")
            for (i = 1; i <= n; i++) {
                if (split(lines[i], parts, " ") >= 3 && parts[2] == "->")
                    allowed[parts[1], parts[3]] = 1
            }
            bad = 0
        }
        {
            file = $1; inc = $2
            from = areaOf(file); to = areaOf(inc)
            if (from == "" || to == "") {
                printf "%s: include \"%s\" lies in no listed area\n", file, inc
                bad = 1; next
            }
            if (from == to) next
            if (!(from in alone) && rank[to] < rank[from]) next
            for (k in allowed) {
                split(k, pair, SUBSEP)
                if (index(file "/", pair[1] "/") == 1 && (to == pair[2] || index(inc, pair[2]) == 1)) next
            }
            printf "%s: %s includes \"%s\" of %s, which is not below it\n", file, from, inc, to
            bad = 1
        }
        END { exit bad }'
}

if [ "${1:-}" = "--self-check" ]; then
    # The tree passes, a planted include of the hub from the pointer code fails, and a planted
    # include of the platform from it passes.
    includes | check >/dev/null || { echo "check-layers: the tree itself fails" >&2; exit 1; }
    if { includes; echo "input/pointer/Planted.cpp net/MacServerManager.h"; } | check >/dev/null; then
        echo "check-layers: a planted include of net/ from input/ passed" >&2
        exit 1
    fi
    { includes; echo "input/pointer/Planted.cpp platform/Clock.h"; } | check >/dev/null ||
        { echo "check-layers: a planted include of platform/ from input/ failed" >&2; exit 1; }
    echo "check-layers: self-check passed"
    exit 0
fi

if includes | check; then
    echo "check-layers: every include follows the layer order"
else
    echo "check-layers: includes outside the layer order (see docs/architecture.md)" >&2
    exit 1
fi
