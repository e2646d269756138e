#!/usr/bin/env bash
# Configures one preset's build folder (build/PRESET) the one way both
# scripts/run.sh and scripts/test.sh want it, so that each finds the other's
# objects up to date and builds only what it needs beyond them.
set -euo pipefail
preset=${1:-default}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset "$preset" -DTVT_WARNINGS_AS_ERRORS=ON >/dev/null
