#!/usr/bin/env bash
# Checks every include in src/ against the areas' lists in docs/layers.md and against the
# DEPS of the areas' libraries; the rules are in scripts/check-layers.py.
#   scripts/check-layers.sh               check the tree
#   scripts/check-layers.sh --self-check  plant each kind of wrong include and check that it fails
set -euo pipefail
exec python3 "$(dirname "$0")/check-layers.py" "$@"
