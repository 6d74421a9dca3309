#!/usr/bin/env bash
# The sanitizer build's test wrapper runs a program a second time only when LeakSanitizer's own
# tracer crashed after every test passed, and keeps every other outcome.
# Argument: the wrapper.
set -uo pipefail
wrapper=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed='[  PASSED  ] 3 tests.'
crash=$'Tracer caught signal 11: addr=0x17c28 pc=0x7f pc=0x7f\n==1==LeakSanitizer has encountered a fatal error.'
failures=0
# name | first run's output | first run's status | second run's status | expected status | expected runs
check() {
  local name=$1 output=$2 first=$3 second=$4 want_status=$5 want_runs=$6
  local program=$work/$name
  cat >"$program" <<PROGRAM
#!/usr/bin/env bash
echo run >>"$work/$name.runs"
if [ \$(wc -l <"$work/$name.runs") -eq 1 ]; then
  printf '%s\n' "\$(cat "$work/$name.out")"
  exit $first
fi
echo "$passed"
exit $second
PROGRAM
  printf '%s' "$output" >"$work/$name.out"
  chmod +x "$program"
  bash "$wrapper" "$program" >"$work/$name.log" 2>&1
  local status=$? runs
  runs=$(wc -l <"$work/$name.runs")
  if [ "$status" -ne "$want_status" ] || [ "$runs" -ne "$want_runs" ]; then
    echo "$name: status $status after $runs runs, expected $want_status after $want_runs"
    cat "$work/$name.log"
    failures=$((failures + 1))
  fi
}
check passes "$passed" 0 0 0 1
check tracer_crash_then_passes "$passed"$'\n'"$crash" 1 0 0 2
check tracer_crash_twice "$passed"$'\n'"$crash" 1 1 1 2
check failed_test_with_crash "$passed"$'\n[  FAILED  ] A.B (1 ms)\n'"$crash" 1 0 1 1
check leak_report $'==1==ERROR: LeakSanitizer: detected memory leaks\n'"$passed"$'\n'"$crash" 23 0 23 1
check crash_before_the_summary "$crash" 1 0 1 1
check other_failure "$passed"$'\nsomething else went wrong' 1 0 1 1
exit $((failures > 0))
