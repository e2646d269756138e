#!/bin/sh
# keys_window.sh EMULATOR FOLDER STEPS [OPTION...]
# Runs the emulator's window (the card inserted at its start, as for a
# person) on the X server of $DISPLAY with a control socket, and plays the
# lines of the file STEPS, one after another:
#   send COMMAND   COMMAND over the socket; its answer lines go to FOLDER/answers.txt
#   key KEY...     a person's key presses, as X key events (xdotool's key names)
#   type TEXT      a person typing TEXT, as X key events
#   click X Y      a person's click at window pixel (X, Y)
#   await-file PATH
#                  waits (for at most 5 s) until FOLDER/PATH is there: a
#                  screenshot a key asked for, say
#   until-changed COMMAND
#                  COMMAND over the socket, again every 0.1 s (for at most
#                  5 s) while its answer is the answer of the step before:
#                  for what a key does at one of the window's next passes;
#                  the last answer goes to FOLDER/answers.txt
# Then it waits for the window to close (a last step closes it: `send quit`,
# or a key that quits) and exits with the window's exit status. The window's
# output lands in FOLDER/window-out.txt and FOLDER/window-err.txt. Exits 97
# when the socket or the window does not appear.
emulator=$1 folder=$2 steps=$3
shift 3
. "$(dirname "$0")/window_steps.sh"
start_with_control "$@"
window=$(xdotool search --sync --name '^zelvo-emulator' | head -1)
if [ -z "$window" ]; then
    kill "$pid"
    wait "$pid"
    echo "the window did not appear" >&2
    exit 97
fi
: > "$folder/answers.txt"
while IFS= read -r line; do
    case "$line" in
        "send "*) "$emulator" --send "$socket" "${line#send }" >> "$folder/answers.txt" 2>&1 ||
                      echo "sending \"${line#send }\" failed" >&2 ;;
        # Word splitting makes each key name an argument of its own.
        "key "*) xdotool key --window "$window" ${line#key } ;;
        "type "*) xdotool type --window "$window" "${line#type }" ;;
        "click "*) xdotool mousemove --window "$window" ${line#click } click 1 ;;
        "await-file "*)
            tries=0
            while [ ! -e "$folder/${line#await-file }" ] && [ "$tries" -lt 50 ]; do
                sleep 0.1
                tries=$((tries + 1))
            done ;;
        "until-changed "*)
            last=$(tail -n 1 "$folder/answers.txt")
            answer=$("$emulator" --send "$socket" "${line#until-changed }" 2>&1)
            tries=0
            while [ "$answer" = "$last" ] && [ "$tries" -lt 50 ]; do
                sleep 0.1
                tries=$((tries + 1))
                answer=$("$emulator" --send "$socket" "${line#until-changed }" 2>&1)
            done
            echo "$answer" >> "$folder/answers.txt" ;;
        *) echo "unknown step: $line" >&2 ;;
    esac
done < "$steps"
wait "$pid"
