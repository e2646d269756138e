#!/bin/sh
# card_key_window.sh EMULATOR FOLDER
# Starts the emulator's window in real time as a person would, recording the
# session to FOLDER/rec.txt, and taps the card key (M, as X key events of a
# few milliseconds) three times, F12 (the recording's checks), three times
# more, F12; then SIGINT closes the window. Exits with its status.
emulator=$1 folder=$2
cd "$folder" || exit 97
"$emulator" --realtime --state state --record rec.txt > window-out.txt 2> window-err.txt &
pid=$!
window=$(xdotool search --sync --name '^zelvo-emulator' | head -1)
sleep 2
for n in 1 2 3; do xdotool key --window "$window" m; sleep 0.3; done
xdotool key --window "$window" F12
sleep 0.3
for n in 4 5 6; do xdotool key --window "$window" m; sleep 0.3; done
xdotool key --window "$window" F12
sleep 0.3
kill -INT "$pid"
wait "$pid"
