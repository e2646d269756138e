#!/bin/sh
# signs_window.sh EMULATOR FOLDER
# Starts the emulator's window with FOLDER as its working folder, as a person
# would (no --screenshots), and gives it real key presses: F10 starts a
# recording, F12 takes a screenshot, F12 once more (a picture of the first
# one's note), F10 ends the recording; then SIGINT closes the window. Each
# line the window prints must be in its output while it still runs:
# FOLDER/seen.txt gets one line for each that was. Exits with the window's
# status (97 when a line never came).
emulator=$1 folder=$2
cd "$folder" || exit 97
"$emulator" --state state > window-out.txt 2> window-err.txt &
pid=$!
window=$(xdotool search --sync --name '^zelvo-emulator' | head -1)
# Waits up to ten seconds for a line of the window's output.
wait_for() {
    tries=0
    until grep -qxF "$1" window-out.txt; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then
            kill -INT "$pid"
            wait "$pid"
            echo "never printed while running: $1" >&2
            exit 97
        fi
        sleep 0.1
    done
    echo "$1" >> seen.txt
}
xdotool key --window "$window" F10
wait_for "recording to recording-0001.mp4"
sleep 1.2
xdotool key --window "$window" F12
wait_for "screenshot screenshot-0001.png"
sleep 0.3
xdotool key --window "$window" F12
wait_for "screenshot screenshot-0002.png"
xdotool key --window "$window" F10
wait_for "recording written to recording-0001.mp4"
kill -INT "$pid"
wait "$pid"
