#!/usr/bin/env bash
# tests/harness/limited-run.py, the runner under every Wine test: the exit
# code passed on; at the limit the test and what it started are killed, the
# ones that left their Unix parent included (as Wine's processes do); what a
# test leaves running is killed when it ends; a daemon the test stopped is
# gone, not a zombie; a GoogleTest program without its report fails.
# Usage: limited-run-test.sh <scratch folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
run=$root/tests/harness/limited-run.py
scratch=$1
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"

failures=0
check() {  # check <what> <expected> <actual>
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: expected '$2', got '$3'"
    failures=$((failures + 1))
  else
    echo "PASS: $1"
  fi
}
status() { set +e; "$@" >out 2>err; echo $?; set -e; }
alive() { if kill -0 "$(cat "$1")" 2>/dev/null; then echo alive; else echo gone; fi; }

check "exit code passed on" 3 "$(status python3 "$run" 10 bash -c 'exit 3')"

# An orphan like a Wine process: started through a subshell that ends at once.
check "at the limit" 124 \
  "$(status python3 "$run" 1 bash -c '(sleep 300 & echo $! >orphan.pid); sleep 300')"
check "the orphan killed at the limit" gone "$(alive orphan.pid)"
check "the limit said" 1 "$(grep -c 'still running after 1 s' err)"

check "a test that leaves a process" 0 \
  "$(status python3 "$run" 10 bash -c '(sleep 300 & echo $! >left.pid); exit 0')"
check "what it left killed" gone "$(alive left.pid)"

# A daemon that ends while the test runs must not stay behind as a zombie
# that still answers to its pid.
check "a daemon stopped by the test" 0 "$(status python3 "$run" 10 bash -c '
  (sleep 0.3 & echo $! >daemon.pid); sleep 1.5
  if kill -0 "$(cat daemon.pid)" 2>/dev/null; then exit 1; fi')"

check "a report written" 0 "$(status python3 "$run" --gtest-xml report.xml 10 bash -c '
  case $GTEST_OUTPUT in xml:Z:*report.xml) touch report.xml ;; *) exit 7 ;; esac')"
check "no report: the program died" 1 "$(status python3 "$run" --gtest-xml report.xml 10 true)"
check "no report said" 1 "$(grep -c 'without finishing its run' err)"

[ "$failures" -eq 0 ] || exit 1
echo "limited-run-test: all checks passed"
