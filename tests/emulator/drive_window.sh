#!/bin/sh
# drive_window.sh EMULATOR FOLDER
# Runs the emulator's window on the X server of $DISPLAY with --record and
# gives it a person's inputs as synthetic X events: F12 until the viewer's
# window is the foreground one (each F12 writes checks into the recording),
# a click on CH +, the card key, F12 once more, then the signal that closes
# the window.
emulator=$1 folder=$2
recording="$folder/recording.txt"
"$emulator" --virtual --state "$folder/state" --screenshots "$folder/shots" --record "$recording" \
    > "$folder/window-out.txt" 2> "$folder/window-err.txt" &
pid=$!
window=$(xdotool search --sync --name '^zelvo-emulator' | head -1)
tries=0
until grep -q 'expect window "ZelvoTV"' "$recording" 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ]; then
        kill -INT "$pid"
        wait "$pid"
        echo "the viewer did not come up" >&2
        exit 1
    fi
    xdotool key --window "$window" F12
    sleep 0.1
done
# The screen is drawn at twice its size: the button CH + at (212, 257).
xdotool mousemove --window "$window" 424 514 click 1
xdotool keydown --window "$window" F2 keyup --window "$window" F2
xdotool key --window "$window" F12
kill -INT "$pid"
wait "$pid"
