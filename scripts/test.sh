#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test of one preset
# (default, asan, tsan or m32). The default preset's build folder is the one
# scripts/run.sh uses, configured alike: what one built the other reuses.
set -euo pipefail
preset=${1:-default}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh "$preset"
# JOBS sets the parallel jobs of the build and of CTest (default: every
# processor); an explicit -j overrides CMAKE_BUILD_PARALLEL_LEVEL, so that
# is not the knob here.
jobs=${JOBS:-$(nproc)}
scripts/configure.sh "$preset"
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
