#!/usr/bin/env bash
# scripts/coverage.sh's arguments, looked at before anything is built, and
# the per-folder summary it prints from gcovr's figures.
#   coverage_script_test.sh REPOSITORY CASE
# `cmake`, `ctest` and `gcovr` are stand-ins that log their arguments and
# fail: a case of bad arguments must be refused before any of them runs.
set -uo pipefail
repository=$1
case_name=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/user"
for tool in cmake ctest gcovr; do
  cat >"$work/bin/$tool" <<STUB
#!/usr/bin/env bash
echo "$tool \$*" >>"$work/tools.log"
exit 1
STUB
  chmod +x "$work/bin/$tool"
done
export PATH="$work/bin:$PATH"
cd "$work/user"

fail() {
  echo "FAIL: $*"
  echo "--- stdout"; cat "$work/out" 2>/dev/null
  echo "--- stderr"; cat "$work/err" 2>/dev/null
  echo "--- tools"; cat "$work/tools.log" 2>/dev/null
  exit 1
}
# refused STATUS TEXT ARGS...: coverage.sh ARGS exits with STATUS, says TEXT
# on its standard error and has started no tool.
refused() {
  local want=$1 text=$2
  shift 2
  "$repository/scripts/coverage.sh" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" -eq "$want" ] || fail "exit status $status, not $want"
  grep -qF -- "$text" "$work/err" || fail "no \"$text\" on standard error"
  [ ! -e "$work/tools.log" ] || fail "a tool was started"
}

case "$case_name" in
  help-describes-both-modes)
    "$repository/scripts/coverage.sh" --help >"$work/out" 2>"$work/err"
    [ $? -eq 0 ] || fail "--help failed"
    grep -q "scripts/coverage.sh \[--profile P\] SCRIPT" "$work/out" || fail "no usage line for scripts"
    grep -q "build/coverage-report/index.html" "$work/out" || fail "the report's place is not named"
    grep -q "exclude-throw-branches" "$work/out" || fail "the branch options are not named"
    if grep -q "set -euo" "$work/out"; then fail "the help runs past the comment"; fi
    [ ! -e "$work/tools.log" ] || fail "a tool was started"
    ;;
  missing-script-is-named)
    printf 'insert\n' >real.txt
    refused 2 "none.txt: no such script" real.txt none.txt
    ;;
  folder-is-no-script)
    mkdir folder
    refused 2 "folder: no such script" folder
    ;;
  unknown-option-is-refused)
    refused 2 "unknown option --fast" --fast
    ;;
  profile-needs-a-value)
    printf 'insert\n' >real.txt
    refused 2 "usage: scripts/coverage.sh" real.txt --profile
    ;;
  profile-needs-a-script)
    refused 2 "--profile needs a script" --profile vga
    ;;
  summary-adds-up-each-folder)
    # Files of a folder are added up, a folder's name does not match a
    # longer one's prefix (driverx/), tests/ is not asked for, a folder
    # with no branch says "-".
    cat >summary.json <<'JSON'
{"files": [
 {"filename": "driver/a.cpp", "line_covered": 9, "line_total": 10, "branch_covered": 3, "branch_total": 4},
 {"filename": "driver/b.cpp", "line_covered": 1, "line_total": 10, "branch_covered": 1, "branch_total": 4},
 {"filename": "driverx/c.cpp", "line_covered": 5, "line_total": 5, "branch_covered": 0, "branch_total": 0},
 {"filename": "tests/d.cpp", "line_covered": 0, "line_total": 50, "branch_covered": 0, "branch_total": 8},
 {"filename": "viewer/e.cpp", "line_covered": 2, "line_total": 3, "branch_covered": 0, "branch_total": 0}
]}
JSON
    python3 "$repository/scripts/coverage_summary.py" summary.json driver viewer card >"$work/out" 2>"$work/err" ||
      fail "the summary failed"
    cat >"$work/want" <<'TEXT'
driver/    lines     10/20      50.0 %   branches      4/8       50.0 %
viewer/    lines      2/3       66.7 %   branches      0/0          - 
card/      lines      0/0          -    branches      0/0          - 
TEXT
    diff "$work/want" "$work/out" >"$work/diff" || { cat "$work/diff"; fail "the summary differs"; }
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
