#!/usr/bin/env bash
# Builds BASE_REF and the work tree (default preset) and plays the same
# scenario scripts headless on both: every script under tests/scenarios/ and
# the built-in demonstration. Each run's outputs (traces, screenshots, flash
# dumps, VCD files, copied files, the state folder, what it printed and its
# exit status) are compared byte for byte. Prints each difference; exits 0
# when everything is identical, 1 on any difference, 2 when a build fails.
#
#   scripts/compare-builds.sh [BASE_REF]       (default: main)
#
# The scripts come from the work tree for both builds. BASE_REF is exported
# with `git archive` into build/compare/base-COMMIT/ and its build is kept
# there for the next comparison against the same commit. Set JOBS to change
# the build's parallel jobs (default 4).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
base_ref=${1:-main}
jobs=${JOBS:-4}
compare="$root/build/compare"
scenarios="$root/tests/scenarios"

if ! commit=$(git rev-parse --verify --quiet "${base_ref}^{commit}"); then
    echo "compare-builds: \"$base_ref\" names no commit" >&2
    exit 2
fi

build_tree() {  # source folder, label
    local source=$1 label=$2
    echo "== building $label" >&2
    if ! (cd "$source" && cmake --preset default >"$compare/$label-configure.log" 2>&1 &&
          cmake --build --preset default -j "$jobs" --target zelvo-emulator >"$compare/$label-build.log" 2>&1); then
        echo "compare-builds: the $label build failed; see $compare/$label-*.log" >&2
        exit 2
    fi
}

mkdir -p "$compare"
base_source="$compare/base-$commit"
if [[ ! -f "$base_source/.exported" ]]; then
    rm -rf "$base_source"
    mkdir -p "$base_source"
    git archive "$commit" | tar -x -C "$base_source"
    touch "$base_source/.exported"
fi
build_tree "$base_source" "base-${commit:0:12}"
build_tree "$root" "work-tree"

run_folder=$(mktemp -d "$compare/run.XXXXXX")

# Plays one script (or the demonstration) with one build, in a fresh folder.
play() {  # emulator, output folder, script file or "demo", options...
    local emulator=$1 out=$2 script=$3
    shift 3
    mkdir -p "$out"
    local status=0
    if [[ $script == demo ]]; then
        (cd "$out" && timeout 600 "$emulator" --state state --demo shots "$@" >stdout.txt 2>stderr.txt) || status=$?
    else
        (cd "$out" && timeout 600 "$emulator" --headless --state state --script "$script" "$@" \
            >stdout.txt 2>stderr.txt) || status=$?
    fi
    echo "$status" >"$out/exit-status.txt"
}

names=()
for script in "$scenarios"/*.script; do
    name=$(basename "$script" .script)
    names+=("$name")
    options_line=$(sed -n 's/^# options: //p' "$script" | head -n 1)
    read -r -a options <<<"${options_line//\{here\}/$scenarios}"
    for side in base work; do
        if [[ $side == base ]]; then emulator="$base_source/build/default/emulator/zelvo-emulator"
        else emulator="$root/build/default/emulator/zelvo-emulator"; fi
        echo "== $name on the $side build" >&2
        play "$emulator" "$run_folder/$side/$name" "$script" "${options[@]}"
    done
done
names+=("demonstration")
for side in base work; do
    if [[ $side == base ]]; then emulator="$base_source/build/default/emulator/zelvo-emulator"
    else emulator="$root/build/default/emulator/zelvo-emulator"; fi
    echo "== demonstration on the $side build" >&2
    play "$emulator" "$run_folder/$side/demonstration" demo
done

# Every file either side wrote, compared byte for byte; of the state folder's
# lock file only that both wrote one.
differences=0
files=0
while IFS= read -r -d '' relative; do
    files=$((files + 1))
    a="$run_folder/base/$relative" b="$run_folder/work/$relative"
    if [[ ! -e $a ]]; then
        echo "only the work tree wrote $relative"
    elif [[ ! -e $b ]]; then
        echo "only $base_ref wrote $relative"
    elif [[ $relative == */state/lock ]]; then
        continue  # the state folder's lock holds its emulator's process id, new on every run
    elif ! cmp -s "$a" "$b"; then
        echo "differs: $relative ($(cmp "$a" "$b" 2>&1 | head -n 1 | sed 's/^.*differ: //'))"
        if grep -Iq . "$a" 2>/dev/null && grep -Iq . "$b" 2>/dev/null; then
            diff -u --label "$base_ref/$relative" --label "work/$relative" "$a" "$b" | head -n 40 || true
        fi
    else
        continue
    fi
    differences=$((differences + 1))
done < <(cd "$run_folder" && find base work -type f -printf '%P\0' | sort -zu)

echo "${#names[@]} scenarios, $files files compared, $differences differing; outputs in $run_folder"
if ((differences > 0)); then
    exit 1
fi
