#!/usr/bin/env bash
# scripts/demo-nginx.sh and the folders above its state folder. Root's
# `nginx -s stop` reads STATE_DIR/nginx.conf whole, so whoever can rename
# or replace a folder on the way to it decides what root runs: every folder
# from the state folder up to / must belong to root or the caller and be
# writable by no one else (a folder like /tmp, root's and sticky, lets no
# one rename what is not theirs). The watchdog, after its lifetime, stops
# through the same check. Runs no nginx and no Wine; needs root (other
# users' folders).
# Usage: demo-nginx-paths-test.sh <scratch folder>
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
script=$src/scripts/demo-nginx.sh
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root"; exit 77; }
scratch=$1
rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(realpath "$scratch")
# The scratch folder's own parents are the checkout's, which this test does
# not judge: its cases live below a folder of their own, made like /tmp.
base=$(mktemp -d)
fake=
trap 'chmod -R u+w "$base" 2>/dev/null; rm -rf "$base"; [ -z "$fake" ] || kill "$fake" 2>/dev/null || true' EXIT
chmod 755 "$base"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# fresh: $base/t/a/b/state, every folder root's and 755, the state 700.
fresh() {
  rm -rf "$base/t"
  mkdir -p "$base/t/a/b/state"
  chmod 755 "$base/t" "$base/t/a" "$base/t/a/b"
  chmod 700 "$base/t/a/b/state"
}

# name | change to the tree | exit | text in the messages ("" for none)
while IFS='|' read -r name change expected text; do
  fresh
  (cd "$base/t" && eval "$change")
  status=0
  output=$(bash "$script" stop "$base/t/a/b/state" 2>&1) || status=$?
  if [ "$status" = "$expected" ] && { [ -z "$text" ] || grep -qF -- "$text" <<<"$output"; }; then
    echo "PASS: $name"
  else
    fail "$name: exit $status (expected $expected): $output"
  fi
done <<'CASES'
every folder root's and closed|true|0|
the parent writable by others|chmod 757 a/b|2|others may write into the folder
the parent writable by its group|chmod 775 a/b|2|others may write into the folder
a folder further up writable by others|chmod 777 a|2|others may write into the folder
the parent another user's|chown nobody a/b|2|belongs to user
a folder further up another user's|chown nobody a|2|belongs to user
a folder like /tmp above (root's, sticky)|chmod 1777 a|0|
a sticky folder of another user above|chown nobody a && chmod 1777 a|2|belongs to user
the state folder writable by others|chmod 707 a/b/state|2|others may write into the state folder
CASES

# start refuses before it makes anything below an unsafe folder.
fresh
chmod 777 "$base/t/a"
touch "$base/trust_root.exe"
mkdir -p "$base/site"
status=0
output=$(bash "$script" start "$base/t/a/new/state" "$base/site" "$base/trust_root.exe" 2>&1) || status=$?
if [ "$status" = 2 ] && [ ! -e "$base/t/a/new" ]; then echo "PASS: start below an unsafe folder makes nothing"
else fail "start below an unsafe folder: exit $status, $(ls "$base/t/a"): $output"; fi

# The watchdog: a process that passes for the nginx of the state folder,
# and a parent that becomes writable by others while the watchdog sleeps.
# It must not stop through that folder; on a safe path it does stop.
watchdog_case() {  # watchdog_case NAME CHANGE EXPECTED_EXIT EXPECTED_FAKE(alive|gone)
  local name=$1 change=$2 expected=$3 fate=$4 state=$base/t/a/b/state status=0 watchdog
  fresh
  printf 'pid %s/nginx.pid;\nevents {}\n' "$state" >"$state/nginx.conf"
  bash -c 'exec -a "nginx: master process /usr/sbin/nginx -p $1 -c $1/nginx.conf" sleep 60' \
    fake "$state" &
  fake=$!
  echo "$fake" >"$state/nginx.pid"
  DEMO_NGINX_LIFETIME=2 bash "$script" watch "$state" >"$scratch/watchdog.out" 2>&1 &
  watchdog=$!
  sleep 1   # the watchdog has started and sleeps
  (cd "$base/t" && eval "$change")
  wait "$watchdog" || status=$?
  local now=gone
  for _ in $(seq 20); do [ -d "/proc/$fake" ] || break; sleep 0.1; done
  [ ! -d "/proc/$fake" ] || now=alive
  if [ "$status" = "$expected" ] && [ "$now" = "$fate" ]; then echo "PASS: $name"
  else fail "$name: watchdog exit $status (expected $expected), the nginx $now (expected $fate): $(cat "$scratch/watchdog.out")"; fi
  kill "$fake" 2>/dev/null || true
  wait "$fake" 2>/dev/null || true
  fake=
}
watchdog_case "the watchdog stops on a safe path" true 0 gone
watchdog_case "the watchdog refuses once a parent is writable by others" "chmod 777 a/b" 2 alive
watchdog_case "the watchdog refuses once a parent is another user's" "chown nobody a" 2 alive

echo "$failures case(s) failed"
[ "$failures" -eq 0 ]
