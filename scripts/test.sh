#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test of one preset
# (default, asan, tsan or m32). The default preset's build folder is the one
# scripts/run.sh uses, configured alike: what one built the other reuses.
set -euo pipefail
preset=${1:-default}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh "$preset"
jobs=$(nproc)
scripts/configure.sh "$preset"
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
