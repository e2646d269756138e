#!/usr/bin/env bash
# The wrapper scripts as a user runs them: from a folder of their own, with
# relative paths, without a display. `cmake` and `ctest` are stand-ins that
# log their arguments (the build folder is the one under test, already
# built); the emulator is the real one.
#   wrappers_test.sh REPOSITORY CASE
set -uo pipefail
repository=$1
case_name=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/user"
for tool in cmake ctest; do
  cat >"$work/bin/$tool" <<STUB
#!/usr/bin/env bash
echo "$tool \$*" >>"$work/tools.log"
echo "[1/1] what $tool prints as it works"
STUB
  chmod +x "$work/bin/$tool"
done
export PATH="$work/bin:$PATH"
unset DISPLAY WAYLAND_DISPLAY
cd "$work/user"

fail() {
  echo "FAIL: $*"
  echo "--- stdout"; cat "$work/out" 2>/dev/null
  echo "--- stderr"; cat "$work/err" 2>/dev/null
  echo "--- tools"; cat "$work/tools.log" 2>/dev/null
  exit 1
}
run() {  # run SCRIPT ARGS...: status in $status
  "$repository/scripts/$1" "${@:2}" >"$work/out" 2>"$work/err"
  status=$?
}

case "$case_name" in
  script-without-display-plays-headless)
    printf 'insert\nwait 1500\nscreenshot shot.png\n' >my-script.txt
    run run.sh --script my-script.txt --state ./x
    [ "$status" -eq 0 ] || fail "exit status $status"
    grep -q "playing the script headless" "$work/out" || fail "no word that the script plays headless"
    if grep -q "demonstration" "$work/out" "$work/err"; then fail "the demonstration was announced"; fi
    # Relative paths are the caller's: the screenshot and the state folder
    # are here, not in the checkout.
    [ -s shot.png ] || fail "no shot.png in the caller's folder"
    [ -s x/flash.bin ] || fail "the state folder ./x is not in the caller's folder"
    [ ! -e "$repository/x" ] || fail "a state folder x appeared in the checkout"
    ;;
  relative-lineup-is-the-callers)
    printf 'UHF S37 "MINE" 50 B/G bars\n' >my-lineup.txt
    run run.sh --stations my-lineup.txt --list-stations
    [ "$status" -eq 0 ] || fail "exit status $status"
    grep -q '"MINE"' "$work/out" || fail "the caller's line-up was not read"
    # Standard output is the line-up alone, so it can be saved as a file.
    if grep -v -E '^(#|UHF |VHF-)' "$work/out"; then fail "more than the line-up on standard output"; fi
    ;;
  missing-relative-lineup-is-named)
    printf 'insert\n' >my-script.txt
    run run.sh --stations none.txt --script my-script.txt --state ./x
    [ "$status" -eq 2 ] || fail "exit status $status, not 2"
    grep -q "none.txt: cannot be read: No such file or directory" "$work/err" || fail "the reason is missing"
    ;;
  run-and-test-configure-one-build)
    run run.sh --help
    [ "$status" -eq 0 ] || fail "run.sh --help: exit status $status"
    grep -q -- "--list-stations" "$work/out" || fail "run.sh --help did not reach the emulator"
    run test.sh
    [ "$status" -eq 0 ] || fail "test.sh: exit status $status"
    configures=$(grep -c -- "--preset default " "$work/tools.log")
    distinct=$(grep -- "^cmake --preset default" "$work/tools.log" | sort -u | wc -l)
    [ "$configures" -ge 2 ] || fail "the two scripts did not both configure"
    [ "$distinct" -eq 1 ] || fail "the two scripts configure the default build differently"
    grep -q "^cmake --build $repository/build/default --target zelvo-emulator" "$work/tools.log" ||
      fail "run.sh does not build into build/default"
    grep -q "^cmake --build --preset default" "$work/tools.log" || fail "test.sh does not build the default preset"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
