#!/usr/bin/env bash
# Runs a test program of the sanitizer build. LeakSanitizer's stop-the-world tracer can itself
# fault at exit ("Tracer caught signal 11", "LeakSanitizer has encountered a fatal error") after
# every test has passed; the program then runs once more, leak check included. A leak report, a
# failed test or any other exit status stands as it is.
set -uo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ] &&
  grep -q "Tracer caught signal" "$log" &&
  grep -q "LeakSanitizer has encountered a fatal error" "$log" &&
  grep -q "^\[  PASSED  \]" "$log" &&
  ! grep -q "^\[  FAILED  \]\|ERROR: LeakSanitizer: detected memory leaks" "$log"; then
  echo "LeakSanitizer's tracer crashed at exit after every test passed: running the program once more"
  "$@"
  exit
fi
exit "$status"
