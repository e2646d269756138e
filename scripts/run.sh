#!/usr/bin/env bash
# Installs what is missing, builds and starts the emulator (quietly when
# nothing is to be built). With a display it opens the window (live TV from
# the built-in broadcast; the card is inserted at start). Without one, a command line that names what to do headless
# (--script, --demo, --list-stations, --help) runs headless; with nothing
# named it says so and plays the built-in demonstration, writing its
# screenshots to a folder it names. Arguments are passed on to zelvo-emulator
# (see zelvo-emulator --help), which runs in the caller's folder: relative
# paths are the caller's. JOBS sets the build's parallel jobs (default: every
# processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# What the set-up and the build print goes to standard error, so that the
# emulator's own output (--list-stations, a script's) can be redirected alone.
# Nothing of the build is printed when the emulator is up to date: the two
# lines Ninja prints then are left out, every other line shows as it comes.
"$root/scripts/setup.sh" >&2
"$root/scripts/configure.sh" default >&2
set +e
cmake --build "$root/build/default" --target zelvo-emulator -j "${JOBS:-$(nproc)}" 2>&1 |
  { grep --line-buffered -v -x -e '\[0/2\] Re-checking globbed directories\.\.\.' -e 'ninja: no work to do\.' >&2; true; }
built=${PIPESTATUS[0]}
set -e
[ "$built" -eq 0 ] || exit "$built"
emulator="$root/build/default/emulator/zelvo-emulator"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$emulator" "$@"
fi
script=no
headless=no
for argument in "$@"; do
  case "$argument" in
    --script|--script=*) script=yes ;;
    --headless|--demo|--demo=*|--list-stations|--help|-h) headless=yes ;;
  esac
done
if [ "$script" = yes ] && [ "$headless" = no ]; then
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): playing the script headless."
  exec "$emulator" --headless "$@"
fi
if [ "$script" = yes ] || [ "$headless" = yes ]; then
  exec "$emulator" "$@"
fi
folder="$root/build/demonstration"
echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): playing the built-in demonstration headless."
echo "Its screenshots go to $folder"
exec "$emulator" --demo "$folder" --state "$root/build/demonstration-state" "$@"
