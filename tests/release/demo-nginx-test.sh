#!/usr/bin/env bash
# demo-nginx-test.sh WORK TRUST_ROOT_EXE
#
# scripts/demo-nginx.sh: which paths it takes, what its nginx serves and to
# whom, and that stop (by hand or by the watchdog) stops exactly that nginx.
# Needs root (ports 80 and 443, workers as nobody; exit 77 to skip without)
# and runs in a network namespace of its own, so that its nginx meets no
# other server. WINEPREFIX (its wine server up) is the prefix that is made to
# trust the test CA, as the demo's is.
set -euo pipefail
work=$1 trust_root=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root"; exit 77; }
if [ -z "${DEMO_NGINX_TEST_NAMESPACE:-}" ]; then
  exec unshare -n env DEMO_NGINX_TEST_NAMESPACE=1 bash "$0" "$@"
fi
ip link set lo up
nginx_script=$src/scripts/demo-nginx.sh
rm -rf "$work"
# The workers run as nobody, who must pass every folder on the way to the
# site; WORK may lie below a folder that others cannot enter, so the test's
# files live in a folder of its own that everyone may enter.
work=$(mktemp -d)
chmod 755 "$work"
# Whatever happens below, no nginx of this test outlives it.
trap 'bash "$nginx_script" stop "$work/state" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
pass() { echo "PASS $*"; }

# The site: a public file, a private one, and links to a file outside the
# site that every local user may read.
site=$work/site
mkdir -p "$site"
echo public >"$site/public.txt"
echo private >"$site/private.txt"
chmod 600 "$site/private.txt"
echo outside >"$work/outside.txt"
ln -s "$work/outside.txt" "$site/link.txt"
ln -s "$work" "$site/up"
chmod 755 "$site"

status_of() {  # status_of URL-PATH: the status nginx answers over HTTPS
  curl -s -o /dev/null -w '%{http_code}' --cacert "$work/state/pki/ca.pem" "https://localhost/$1" || true
}
master() { tr -dc 0-9 <"$work/state/nginx.pid" 2>/dev/null || true; }
alive() { [ -n "$1" ] && [ -d "/proc/$1" ]; }
stopped() {  # stopped PID: within five seconds
  for _ in $(seq 50); do alive "$1" || return 0; sleep 0.1; done
  return 1
}

# Paths the configuration cannot take as they are, and state folders that
# are not the caller's alone: refused before anything is made or started.
mkdir -p "$work/open" "$work/foreign" "$work/si}te" "$work/my site" "$work/\$site"
chmod 777 "$work/open"
chown nobody "$work/foreign"
refused() {  # refused NAME PATTERN ARGS...
  local name=$1 pattern=$2 output status=0
  shift 2
  output=$(cd "$work" && bash "$nginx_script" "$@" 2>&1) || status=$?
  if [ $status = 2 ] && grep -qF -- "$pattern" <<<"$output" &&
     [ -z "$(find "$work" -name nginx.conf)" ]; then
    pass "refused: $name"
  else
    fail "refused: $name (exit $status): $output"
  fi
}
refused state-semicolon "holds characters" start "$work/state;user root" "$site" "$trust_root"
refused site-brace "holds characters" start "$work/state" "$work/si}te" "$trust_root"
refused site-blank "holds characters" start "$work/state" "$work/my site" "$trust_root"
refused site-dollar "holds characters" start "$work/state" "$work/\$site" "$trust_root"
refused state-quote "holds characters" stop "$work/state'"
refused state-others-write "others may write into the state folder" start open "$site" "$trust_root"
refused state-not-ours "belongs to user" start foreign "$site" "$trust_root"

# Started with a relative state folder, as the demo's notes show it.
if ! output=$(cd "$work" && bash "$nginx_script" start state site "$trust_root" 2>&1); then
  fail "start: $output"
  echo "$failures case(s) failed"
  exit 1
fi
pid=$(master)
[ "$(status_of public.txt)" = 200 ] && pass "serves a public file" || fail "public file: $(status_of public.txt)"
[ "$(status_of private.txt)" = 403 ] && pass "refuses a private file" || fail "private file: $(status_of private.txt)"
[ "$(status_of link.txt)" != 200 ] && pass "does not follow a link to a file" || fail "link to a file served"
[ "$(status_of up/outside.txt)" != 200 ] && pass "does not follow a link to a folder" || fail "link to a folder served"
workers=$(ps -o user= --ppid "$pid" | sort -u | tr '\n' ' ')
[ "$workers" = "nobody " ] && pass "workers run as nobody" || fail "workers run as: $workers"
# Stopped through the relative path: nginx and its watchdog are gone.
watchdog=$(tr -dc 0-9 <"$work/state/watchdog.pid")
(cd "$work" && bash "$nginx_script" stop state >/dev/null)
if stopped "$pid" && stopped "$watchdog" && [ "$(status_of public.txt)" = 000 ]; then
  pass "stop with a relative state folder"
else
  fail "stop with a relative state folder: nginx $(alive "$pid" && echo still runs), watchdog $(alive "$watchdog" && echo still runs)"
fi

# A process that is not this nginx, named in its pid file, is left alone.
sleep 60 &
other=$!
echo "$other" >"$work/state/nginx.pid"
(cd "$work" && bash "$nginx_script" stop state >/dev/null)
alive "$other" && pass "stop leaves a process that is not its nginx" ||
  fail "stop signalled a process that was not its nginx"
kill "$other" 2>/dev/null || true

# The watchdog stops nginx once its lifetime is over, as stop does.
DEMO_NGINX_LIFETIME=2 bash "$nginx_script" start "$work/state" "$site" "$trust_root" >/dev/null
pid=$(master)
sleep 3
if stopped "$pid" && [ ! -e "$work/state/watchdog.pid" ]; then
  pass "the watchdog stops nginx"
else
  fail "the watchdog did not stop nginx"
  bash "$nginx_script" stop "$work/state" >/dev/null
fi

echo "$failures case(s) failed"
[ "$failures" -eq 0 ]
