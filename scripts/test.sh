#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test of one preset
# (default, asan or tsan).
set -euo pipefail
preset=${1:-default}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
jobs=$(nproc)
cmake --preset "$preset" -DTVT_WARNINGS_AS_ERRORS=ON
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
