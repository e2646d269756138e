#!/bin/sh
# full_screen_window.sh EMULATOR FOLDER
# Starts the emulator's window on an X display without a window manager and
# presses F11 twice, as real key presses. FOLDER/sizes.txt gets the X
# window's size (WIDTHxHEIGHT) at the start and after each F11, once it has
# changed (or after five seconds); F12 after each F11 saves the window into
# FOLDER/shots. FOLDER/title.txt gets the window's title once it names the
# first station (or after five seconds). SIGINT then closes the window;
# exits with its status.
emulator=$1 folder=$2
"$emulator" --state "$folder/state" --screenshots "$folder/shots" > "$folder/window-out.txt" \
    2> "$folder/window-err.txt" &
pid=$!
window=$(xdotool search --sync --name '^zelvo-emulator' | head -1)
. "$(dirname "$0")/window_steps.sh"
shot() {
    xdotool key --window "$window" F12
    tries=0
    until grep -q "screenshot.*$1" "$folder/window-out.txt" || [ "$tries" -gt 50 ]; do
        tries=$((tries + 1))
        sleep 0.1
    done
}
start=$(size)
echo "$start" > "$folder/sizes.txt"
xdotool key --window "$window" F11
full=$(changed "$start")
echo "$full" >> "$folder/sizes.txt"
shot screenshot-0001.png
xdotool key --window "$window" F11
changed "$full" >> "$folder/sizes.txt"
shot screenshot-0002.png
tries=0
until xdotool getwindowname "$window" | grep -q 'ZELVO ONE' || [ "$tries" -gt 50 ]; do
    tries=$((tries + 1))
    sleep 0.1
done
xdotool getwindowname "$window" > "$folder/title.txt"
kill -INT "$pid"
wait "$pid"
