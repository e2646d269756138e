#!/bin/sh
# Runs PROGRAM ARGS... and holds when it exits 2 (a usage error) with TEXT
# in its standard error and nothing of a table or a finding on its output.
#   expect_usage_error.sh TEXT PROGRAM ARGS...
text=$1
shift
errors=$(mktemp)
output=$("$@" 2>"$errors")
status=$?
message=$(cat "$errors")
rm -f "$errors"
if [ "$status" -ne 2 ]; then
  echo "exit status $status, not 2; output: $output; errors: $message" >&2
  exit 1
fi
case "$message" in
  *"$text"*) ;;
  *) echo "errors lack \"$text\": $message" >&2; exit 1 ;;
esac
case "$output" in
  *finding*|*injections*) echo "a usage error printed a result: $output" >&2; exit 1 ;;
esac
exit 0
