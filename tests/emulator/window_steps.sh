# Sourced by the window driver scripts (". DIR/window_steps.sh"): the steps
# they share. Each uses $emulator, $folder, $pid and $window as its caller
# sets them.

# start_with_control OPTION...: the window in virtual time (or the clock
# option in $WINDOW_CLOCK, such as --realtime) with a control
# socket in a folder of its own under /tmp (a socket path holds at most 107
# bytes), its output in FOLDER/window-out.txt and FOLDER/window-err.txt; sets
# $socket and $pid and returns once the socket is there. Exits 97 when it
# does not appear.
start_with_control() {
    sockets=$(mktemp -d)
    socket="$sockets/control"
    trap 'rm -rf "$sockets"' EXIT
    "$emulator" "${WINDOW_CLOCK:---virtual}" --state "$folder/state" --control "$socket" "$@" \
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
}

# The window's size, WIDTHxHEIGHT.
size() { xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }

# Waits up to five seconds for the size to differ from $1; prints it.
changed() {
    tries=0
    while [ "$(size)" = "$1" ] && [ "$tries" -lt 50 ]; do
        tries=$((tries + 1))
        sleep 0.1
    done
    size
}
