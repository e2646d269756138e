#!/bin/sh
# control_window.sh EMULATOR FOLDER COMMAND... -- OPTION...
# Runs the emulator's window (the card inserted at its start, as for a
# person) with a control socket, sends each COMMAND as a line once the
# socket is there, and exits with the window's exit status. Its output lands
# in FOLDER/window-out.txt and FOLDER/window-err.txt. The socket lives in a
# folder of its own under /tmp: a socket path holds at most 107 bytes.
emulator=$1 folder=$2
shift 2
commands=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    commands="$commands$1
"
    shift
done
[ "$1" = "--" ] && shift
. "$(dirname "$0")/window_steps.sh"
start_with_control "$@"
printf '%s' "$commands" | while IFS= read -r command; do
    "$emulator" --send "$socket" "$command" || echo "sending \"$command\" failed" >&2
done
wait "$pid"
