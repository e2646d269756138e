#!/bin/sh
# landscape_window.sh EMULATOR FOLDER OPTION...
# Starts the emulator's window with --record and the options given, waits
# until its title names the station BARS, and gives it real input: L (the
# viewer's landscape picture), F12 once the window has changed its size, a
# click at window pixel (100, 200), then SIGINT. FOLDER/sizes.txt gets the X
# window's size at the start, after L and after the click (each once it
# has changed, or after five seconds). Exits with the window's status.
emulator=$1 folder=$2
shift 2
"$emulator" --state "$folder/state" --screenshots "$folder/shots" --record "$folder/recording.txt" "$@" \
    > "$folder/window-out.txt" 2> "$folder/window-err.txt" &
pid=$!
window=$(xdotool search --sync --name '^zelvo-emulator' | head -1)
. "$(dirname "$0")/window_steps.sh"
tries=0
until xdotool getwindowname "$window" | grep -q 'BARS' || [ "$tries" -gt 100 ]; do
    tries=$((tries + 1))
    sleep 0.1
done
start=$(size)
echo "$start" > "$folder/sizes.txt"
xdotool key --window "$window" l
turned=$(changed "$start")
echo "$turned" >> "$folder/sizes.txt"
sleep 0.3
xdotool key --window "$window" F12
tries=0
until grep -q "screenshot" "$folder/window-out.txt" || [ "$tries" -gt 50 ]; do
    tries=$((tries + 1))
    sleep 0.1
done
xdotool mousemove --window "$window" 100 200 click 1
changed "$turned" >> "$folder/sizes.txt"
kill -INT "$pid"
wait "$pid"
