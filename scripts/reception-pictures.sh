#!/usr/bin/env bash
# Makes the README's row of reception screenshots, from a perfectly tuned
# station to snow: builds the emulator and plays docs/reception/row.script
# headless on the line-up beside it, in a fresh state folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default --target zelvo-emulator -j 4
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
build/default/emulator/zelvo-emulator --headless --state "$state" \
  --stations docs/reception/row.lineup --script docs/reception/row.script
echo "screenshots written to docs/reception/"
