#!/usr/bin/env bash
# Makes the README's row of reception screenshots, from a perfectly tuned
# station to snow: builds the emulator and plays docs/reception/row.script
# headless on the line-up beside it, in a fresh state folder; then the
# video station's pair (docs/reception/video.script, the build's sample
# programme on and 700 kHz off its carrier).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default --target zelvo-emulator -j 4
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
build/default/emulator/zelvo-emulator --headless --state "$state" \
  --stations docs/reception/row.lineup --script docs/reception/row.script
rm -rf "$state"/*
build/default/emulator/zelvo-emulator --headless --state "$state" \
  --stations docs/reception/video.lineup --script docs/reception/video.script
echo "screenshots written to docs/reception/"
