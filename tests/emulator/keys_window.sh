#!/bin/sh
# keys_window.sh EMULATOR FOLDER STEPS [OPTION...]
# Runs the emulator's window (the card inserted at its start, as for a
# person) on the X server of $DISPLAY with a control socket, and plays the
# lines of the file STEPS, one after another:
#   send COMMAND   COMMAND over the socket; its answer lines go to FOLDER/answers.txt
#   key KEY...     a person's key presses, as X key events (xdotool's key names)
#   type TEXT      a person typing TEXT, as X key events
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
        *) echo "unknown step: $line" >&2 ;;
    esac
done < "$steps"
wait "$pid"
