#!/usr/bin/env bash
# Line and branch coverage of the product and of what runs it.
#
#   scripts/coverage.sh                      the whole test suite
#   scripts/coverage.sh [--profile P] SCRIPT ...   what these scenarios reach
#
# Configures and builds the coverage preset (build/coverage: gcc --coverage,
# unoptimised), sets every counter to zero, then either runs the preset's
# whole CTest (the C++ tests, the scenario stories and suites) or plays the
# scripts named headless with the emulator, and writes the HTML report
# build/coverage-report/index.html (a page a source file, its lines and
# branches) and build/coverage-report/summary.txt, a line a folder: driver/,
# viewer/, platform/, card/, emulator/ (lines and branches, covered/total and
# per cent), printed at the end too. tests/, bench/ and the build's
# generated files are not counted.
#
# A script given plays as CTest plays it: a story NAME.txt in its own folder,
# on the profiles its first line "# profiles: ..." names (otherwise qvga and
# vga), each on a fresh state folder, with NAME.restart.txt after it when
# there is one; any other script (NAME.script) in a fresh folder with the
# emulator options of its line "# options: ..." ({here} is its folder), as
# scripts/compare-builds.sh plays it, on qvga unless those options name a
# profile. --profile P plays every script on P alone.
#
# Branches are counted as gcov counts them less the two kinds that say
# nothing about the code's own decisions: the edges by which an exception
# leaves a call (gcovr --exclude-throw-branches) and branches gcc made on
# lines that hold no statement (--exclude-unreachable-branches).
#
# JOBS sets the build's and CTest's parallel jobs (default 4). The exit
# status is 0 when every test (or script) passed, 1 when one failed (the
# report is written all the same), 2 on a usage error, a missing package or
# a failed build.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-4}
build=$root/build/coverage
report=$root/build/coverage-report
folders=(driver viewer platform card emulator)

usage() {
  echo "usage: scripts/coverage.sh [--profile PROFILE] [SCRIPT ...]" >&2
  exit 2
}

profile=""
scripts=()
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help)
      sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
      exit 0
      ;;
    --profile)
      [ $# -ge 2 ] && [ -n "$2" ] || usage
      profile=$2
      shift 2
      ;;
    --profile=*)
      profile=${1#--profile=}
      [ -n "$profile" ] || usage
      shift
      ;;
    --) shift; scripts+=("$@"); break ;;
    -*) echo "coverage.sh: unknown option $1" >&2; usage ;;
    *) scripts+=("$1"); shift ;;
  esac
done
if [ -n "$profile" ] && [ ${#scripts[@]} -eq 0 ]; then
  echo "coverage.sh: --profile needs a script to play" >&2
  usage
fi
# Every script is looked at before anything is built, so that a wrong name
# costs nothing.
absolute=()
for script in "${scripts[@]}"; do
  if [ ! -f "$script" ] || [ ! -r "$script" ]; then
    echo "coverage.sh: $script: no such script (a readable file)" >&2
    exit 2
  fi
  absolute+=("$(cd "$(dirname "$script")" && pwd)/$(basename "$script")")
done

cd "$root"
scripts/setup.sh coverage || exit 2
command -v gcovr >/dev/null || { echo "coverage.sh: gcovr is missing (Debian package gcovr)" >&2; exit 2; }

started=$(date +%s)
# Counters of objects the build is about to replace would not match them.
find "$build" -name '*.gcda' -delete 2>/dev/null || true
if ! cmake --preset coverage >/dev/null || ! cmake --build --preset coverage -j "$jobs"; then
  echo "coverage.sh: the coverage build failed" >&2
  exit 2
fi
# Counters from an earlier run, and from the test programs the build ran to
# list their tests, would be added to this one's.
find "$build" -name '*.gcda' -delete

status=0
if [ ${#absolute[@]} -eq 0 ]; then
  ctest --preset coverage -j "$jobs" || status=1
else
  emulator=$build/emulator/zelvo-emulator
  work=$build/scenario-runs
  rm -rf "$work"
  mkdir -p "$work"
  play() {  # work folder, profile or "", working folder, options..., then -- scripts
    local out=$1 play_profile=$2 cwd=$3
    shift 3
    local options=()
    while [ "$1" != -- ]; do options+=("$1"); shift; done
    shift
    mkdir -p "$out"
    local profile_option=()
    [ -n "$play_profile" ] && profile_option=(--profile "$play_profile")
    for one in "$@"; do
      echo "== $(basename "$one")${play_profile:+ on $play_profile}"
      if ! (cd "$cwd" && "$emulator" --headless --state "$out/state" --failure-folder "$out" \
                 "${options[@]}" "${profile_option[@]}" --script "$one"); then
        echo "coverage.sh: $(basename "$one")${play_profile:+ on $play_profile} failed" >&2
        return 1
      fi
    done
  }
  for script in "${absolute[@]}"; do
    here=$(dirname "$script")
    name=$(basename "$script")
    if [[ $name == *.txt ]]; then
      base=${name%.txt}
      sequence=("$script")
      if [[ $base != *.restart ]] && [ -f "$here/$base.restart.txt" ]; then
        sequence+=("$here/$base.restart.txt")
      fi
      if [ -n "$profile" ]; then
        profiles=("$profile")
      else
        first=$(head -n 1 "$script")
        if [[ $first =~ ^#\ profiles:\ (.*)$ ]]; then
          read -r -a profiles <<<"${BASH_REMATCH[1]}"
        else
          profiles=(qvga vga)
        fi
      fi
      for one_profile in "${profiles[@]}"; do
        play "$work/$base-$one_profile" "$one_profile" "$here" -- "${sequence[@]}" || status=1
      done
    else
      options_line=$(sed -n 's/^# options: //p' "$script" | head -n 1)
      read -r -a options <<<"${options_line//\{here\}/$here}"
      out=$work/${name%.*}
      mkdir -p "$out"
      play "$out" "$profile" "$out" "${options[@]}" -- "$script" || status=1
    fi
  done
fi

mkdir -p "$report"
rm -f "$report"/*.html "$report"/*.css
filters=()
for folder in "${folders[@]}"; do filters+=(--filter "$root/$folder/"); done
# The programs the build runs to make its own files (the viewer's pictures,
# the sample programme) ran before the counters were zeroed: not counted. Nor
# is CMake's compiler check.
gcovr --root "$root" --object-directory "$build" "${filters[@]}" \
  --exclude "$root/viewer/resources/make_pictures.cpp" --exclude "$root/emulator/make_sample.cpp" \
  --exclude-directories "$build/CMakeFiles" \
  --exclude-throw-branches --exclude-unreachable-branches -j "$jobs" \
  --html-details "$report/index.html" --html-title "Zelvo TV coverage" \
  --json-summary "$report/summary.json" --print-summary >/dev/null

python3 "$root/scripts/coverage_summary.py" "$report/summary.json" "${folders[@]}" >"$report/summary.txt"
cat "$report/summary.txt"
echo "report: build/coverage-report/index.html ($(($(date +%s) - started)) s)"
exit $status
