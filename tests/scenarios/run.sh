#!/bin/sh
# run.sh EMULATOR WORK PROFILE SCRIPT [SCRIPT ...]
# Plays each script headless in turn on one state folder that starts empty
# (an erased card, no files), so that a later script sees the emulator start
# again on what the earlier one left. A failed check leaves its screen in WORK.
emulator=$1 work=$2 profile=$3
shift 3
rm -rf "$work"
mkdir -p "$work"
for script in "$@"; do
    "$emulator" --headless --state "$work/state" --profile "$profile" --failure-folder "$work" --script "$script" || exit $?
done
