#!/usr/bin/env bash
# The whole fault sweep: every call of every platform function that can fail,
# made to fail in turn in each phase of a run of the real driver and viewer
# (the card going in, the first picture, tuning, the bookmark dialog, the card
# coming out), one process a run, and the table of what each led to.
#
#   scripts/fault-sweep.sh [--preset default|asan] [--jobs N] [zelvo-fault-sweep's options]
#
# Installs what is missing, builds the sweep program in build/PRESET and runs
# it with --jobs N runs at a time (default: every processor). Other options
# pass on (--phase, --function, --every, --verbose, --keep; see
# `build/default/tests/sweep/zelvo-fault-sweep --help`). Exit status: 0 when
# no run found anything, 1 when one did, 2 when the sweep could not run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=default
jobs=$(nproc)
arguments=()
while [ $# -gt 0 ]; do
  case "$1" in
    --preset)
      [ $# -ge 2 ] || { echo "fault-sweep.sh: --preset needs a value" >&2; exit 2; }
      preset=$2; shift 2 ;;
    --jobs)
      [ $# -ge 2 ] || { echo "fault-sweep.sh: --jobs needs a value" >&2; exit 2; }
      jobs=$2; shift 2 ;;
    *) arguments+=("$1"); shift ;;
  esac
done
case "$preset" in
  default|asan) ;;
  *) echo "fault-sweep.sh: the sweep runs on the default or the asan preset, not \"$preset\"" >&2; exit 2 ;;
esac
# The build's output goes to standard error: the table alone is on standard output.
"$root/scripts/setup.sh" "$preset" >&2
"$root/scripts/configure.sh" "$preset" >&2
cmake --build "$root/build/$preset" --target zelvo-fault-sweep -j "${JOBS:-$(nproc)}" >&2
if [ "$preset" = asan ]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi
exec "$root/build/$preset/tests/sweep/zelvo-fault-sweep" --jobs "$jobs" ${arguments[@]+"${arguments[@]}"}
