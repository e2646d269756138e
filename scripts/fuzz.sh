#!/usr/bin/env bash
# Runs a libFuzzer campaign: scripts/fuzz.sh TARGET SECONDS
#
# TARGET is one of bookmarks, control, iocontrol, lineup, resource, run, script. The fuzz
# build (preset "fuzz": clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# every library instrumented for coverage) is configured every time and the
# target built when needed. The campaign runs on one core on a working corpus in
# build/fuzz/corpus/TARGET, seeded from the committed corpus (which it never
# changes); libFuzzer's own lines are printed as they come, its final
# statistics at the end. A crash leaves its input in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/fuzz.sh TARGET SECONDS  (TARGET: bookmarks, control, iocontrol, lineup, resource, run, script)" >&2
  exit 2
}
[ $# -eq 2 ] || usage
target=$1
seconds=$2
[[ $seconds =~ ^[1-9][0-9]*$ ]] || usage
options=()
case $target in
  bookmarks | control | lineup | script) seeds=(tests/fuzz/corpus/$target) ;;
  # Four requests of at most six bytes: what the harness reads of an input.
  iocontrol) seeds=(tests/fuzz/corpus/$target) options=(-max_len=24) ;;
  resource) seeds=(tests/gwe/fuzz/corpus) ;;
  # Scripts played against a whole handheld: a few dozen lines at most (the
  # harness runs no more than 48 commands of one).
  run) seeds=(tests/fuzz/corpus/$target) options=(-max_len=1024) ;;
  *) usage ;;
esac

scripts/setup.sh
# Configured every time, so that a change of the preset reaches an existing
# build folder.
cmake --preset fuzz >/dev/null
# The coverage ignorelist is a compiler option, not a tracked dependency: a
# change to it rebuilds the whole fuzz build.
ignorelist_sum=$(sha256sum tests/fuzz/coverage_ignorelist.txt | cut -d' ' -f1)
if [ "$(cat build/fuzz/coverage_ignorelist.sha256 2>/dev/null)" != "$ignorelist_sum" ]; then
  cmake --build --preset fuzz --target clean >/dev/null
  echo "$ignorelist_sum" >build/fuzz/coverage_ignorelist.sha256
fi
cmake --build --preset fuzz -j4 --target "${target}_fuzzer"
if [ "$target" = resource ]; then
  # The compiled test resources are a seed too.
  cmake --build --preset fuzz -j4 --target gwe_test_resources
  seeds+=(build/fuzz/tests/gwe/resources)
fi
program=$(find build/fuzz/tests -type f -name "${target}_fuzzer" -perm -u+x | head -n 1)
work=build/fuzz/corpus/$target
mkdir -p "$work" build/fuzz/artifacts
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$program" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
  "${options[@]}" -artifact_prefix=build/fuzz/artifacts/"$target"- "$work" "${seeds[@]}"
