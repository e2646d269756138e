#!/usr/bin/env bash
# Installs what is missing, builds and starts the emulator. With a display it
# opens the window (live TV from the built-in broadcast; the card is inserted
# at start). Without one it says so and plays the built-in demonstration
# headless, writing its screenshots to a folder it names. Arguments are
# passed on to zelvo-emulator (see zelvo-emulator --help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target zelvo-emulator -j "$(nproc)"
emulator=build/default/emulator/zelvo-emulator
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$emulator" "$@"
fi
folder="$root/build/demonstration"
echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): playing the built-in demonstration headless."
echo "Its screenshots go to $folder"
exec "$emulator" --demo "$folder" --state "$root/build/demonstration-state" "$@"
