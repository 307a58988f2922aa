#!/usr/bin/env bash
# Fails when a source makes a QLabel other than through qt::plainLabel, or asks any widget for
# rich or automatically detected text: Qt reads outside text with a tag as HTML otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
found=$(grep -rnE 'new QLabel\b|QLabel [A-Za-z_]+ *[({]|Qt::(RichText|AutoText)' src \
  --include='*.cpp' --include='*.h' | grep -v 'plain-label-helper' || true)
if [ -n "$found" ]; then
  echo "labels must be made with qt::plainLabel (ui/qt/PlainText.h) and never take rich text:"
  echo "$found"
  exit 1
fi
echo "plain labels: every label of src/ is made by qt::plainLabel"
