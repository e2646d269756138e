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
sockets=$(mktemp -d)
socket="$sockets/control"
trap 'rm -rf "$sockets"' EXIT
"$emulator" --virtual --state "$folder/state" --control "$socket" "$@" \
    > "$folder/window-out.txt" 2> "$folder/window-err.txt" &
pid=$!
tries=0
until [ -S "$socket" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ] || ! kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null
        wait "$pid"
        echo "the control socket did not appear" >&2
        exit 97
    fi
    sleep 0.1
done
printf '%s' "$commands" | while IFS= read -r command; do
    "$emulator" --send "$socket" "$command" || echo "sending \"$command\" failed" >&2
done
wait "$pid"
