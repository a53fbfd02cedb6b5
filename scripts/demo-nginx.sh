#!/usr/bin/env bash
# demo-nginx.sh start STATE_DIR SITE TRUST_ROOT_EXE
# demo-nginx.sh stop STATE_DIR
#
# The demo's download hosts: Debian's nginx serving SITE (a folder laid out
# as the hosts serve it) for "localhost", HTTPS on 127.0.0.1:443 and plain
# HTTP on 127.0.0.1:80, with a private instance of its own: configuration,
# pid file, logs and temporary folders in STATE_DIR, never the system's
# nginx service or its configuration.
#
# start: make the TLS certificates (tests/server/make-test-pki.sh: a test CA
#        and "localhost" under it), have the Wine prefix (WINEPREFIX, its
#        wine server running) trust that CA, write STATE_DIR/nginx.conf and
#        start nginx; returns once both ports accept connections. A watchdog
#        stops this nginx after 30 minutes (DEMO_NGINX_LIFETIME seconds) in
#        any case, through the same check as stop.
# stop:  stop the nginx started from STATE_DIR (and its watchdog).
#
# What is served, and to whom: the files of SITE that every local user may
# read, to anyone who reaches 127.0.0.1. Started as root, the workers run as
# nobody, so a file others cannot read is answered with 403; symbolic links
# are not followed (disable_symlinks on), so a link in SITE is answered 403
# or 404 as well. STATE_DIR and SITE are relative or absolute paths of
# letters, digits and . _ - + , @ = : / only (they go into the
# configuration as they are); STATE_DIR must belong to the caller and be
# writable by no one else, since it decides which process stop signals and
# holds the configuration that root's `nginx -s stop` reads whole. So must
# every folder above it, up to /: each belongs to root or the caller and is
# writable by no one else, or, like /tmp, is sticky, so that no one else may
# rename what it holds. start, stop and the watchdog each check the whole
# path before they act.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
self=$root/scripts/demo-nginx.sh
source "$root/scripts/lib/wine.sh"
source "$root/scripts/lib/server.sh"
usage() { echo "usage: demo-nginx.sh start STATE_DIR SITE TRUST_ROOT_EXE | stop STATE_DIR" >&2; exit 2; }
action=${1:-}
state=${2:-}
[ -n "$action" ] && [ -n "$state" ] || usage
nginx=/usr/sbin/nginx
lifetime=${DEMO_NGINX_LIFETIME:-1800}
[[ $lifetime =~ ^[0-9]+$ ]] || { echo "demo-nginx: DEMO_NGINX_LIFETIME must be a number of seconds" >&2; exit 2; }

refuse() { echo "demo-nginx: $*; nothing done" >&2; exit 2; }
# plain_path WHAT PATH: only characters the configuration takes as they are.
plain_path() {
  [[ $2 =~ ^[A-Za-z0-9._/+,@=:-]+$ ]] ||
    refuse "the $1 path \"$2\" holds characters other than letters, digits and . _ - + , @ = : / (blanks, ;, braces, quotes and \$ would change the configuration)"
}
# trusted_folders PATH: PATH and every folder above it belong to root or the
# caller, and no one else may write into them, or, as in /tmp (root's, with
# the sticky bit), rename or delete what is not theirs. Whoever could would
# be able to put another state folder, and so another nginx.conf, in place.
trusted_folders() {
  local path=$1 owner mode
  while :; do
    [ ! -L "$path" ] || refuse "the folder $path above the state folder is a symbolic link"
    read -r owner mode < <(stat -c '%u %a' -- "$path") ||
      refuse "the folder $path above the state folder cannot be looked at"
    [ "$owner" = 0 ] || [ "$owner" = "$(id -u)" ] ||
      refuse "the folder $path above the state folder belongs to user $owner, neither root nor the caller"
    (( (8#$mode & 8#022) == 0 || (8#$mode & 8#1000) != 0 )) ||
      refuse "others may write into the folder $path above the state folder (mode $mode)"
    [ "$path" != / ] || return 0
    path=$(dirname -- "$path")
  done
}
# own_folder PATH: an existing folder of the caller's that no one else may
# write, below folders that are trusted as well.
own_folder() {
  local owner mode
  [ ! -L "$1" ] || refuse "the state folder $1 is a symbolic link"
  read -r owner mode < <(stat -c '%u %a' -- "$1")
  [ "$owner" = "$(id -u)" ] || refuse "the state folder $1 belongs to user $owner, not to the caller"
  (( (8#$mode & 8#022) == 0 )) || refuse "others may write into the state folder $1 (mode $mode)"
  trusted_folders "$(dirname -- "$1")"
}
# existing_above PATH: the nearest folder at or above PATH that exists.
existing_above() {
  local path=$1
  while [ ! -e "$path" ]; do path=$(dirname -- "$path"); done
  echo "$path"
}

# Both actions resolve the state folder alike, so stop finds what start made
# whether STATE_DIR is given relative or absolute.
plain_path state "$state"
state=$(realpath -m -- "$state")
plain_path state "$state"
[ ! -e "$state" ] || own_folder "$state"

# The pid of the nginx master started from this STATE_DIR, if it still runs.
our_pid() { owned_pid "$state/nginx.pid" "-c $state/nginx.conf"; }

stop() {
  local pid watchdog
  pid=$(our_pid)
  if [ -n "$pid" ]; then
    "$nginx" -p "$state" -c "$state/nginx.conf" -e "$state/error.log" -s stop 2>/dev/null ||
      kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do [ -d "/proc/$pid" ] || break; sleep 0.1; done
    [ -d "/proc/$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    echo "nginx stopped (pid $pid)"
  fi
  if [ -f "$state/watchdog.pid" ]; then
    watchdog=$(tr -dc 0-9 <"$state/watchdog.pid")
    # The watchdog leads a process group of its own (setsid): its sleep goes too.
    if [ -n "$watchdog" ] && [ "$watchdog" != "$$" ] &&
       tr '\0' ' ' <"/proc/$watchdog/cmdline" 2>/dev/null | grep -qF -- "demo-nginx-watchdog $self watch $state"; then
      kill -TERM -- "-$watchdog" 2>/dev/null || true
    fi
    rm -f "$state/watchdog.pid"
  fi
}

# The watchdog: after the lifetime, the same stop as by hand, which signals
# only a process that is still the nginx of this state folder. The folders
# are looked at again first: they may have changed in half an hour.
watch() {
  sleep "$lifetime"
  own_folder "$state"
  rm -f "$state/watchdog.pid"
  stop
}

start() {
  local site=$1 trust_root=$2
  [ -d "$site" ] && [ -f "$trust_root" ] || usage
  plain_path site "$site"
  site=$(realpath -- "$site")
  plain_path site "$site"
  # Nothing is made below a folder that is not trusted.
  [ -e "$state" ] || trusted_folders "$(existing_above "$state")"
  mkdir -p -m 700 "$state"
  own_folder "$state"
  mkdir -p "$state/tmp"
  sh "$root/tests/server/make-test-pki.sh" "$state/pki" >/dev/null
  local ca
  ca=$(realpath "$state/pki/ca.der")
  "$VELTO_WINE64" "$trust_root" "$(windows_path "$ca")" </dev/null >"$state/trust_root.log" 2>&1 || {
    echo "demo-nginx: trusting the test CA in $WINEPREFIX failed" >&2; cat "$state/trust_root.log" >&2; exit 1
  }
  stop >/dev/null
  for port in 443 80; do
    if port_accepts "$port"; then
      echo "demo-nginx: 127.0.0.1:$port is taken (another server is running there)" >&2
      exit 1
    fi
  done
  # Started as root, the workers (which read the site) run as nobody: they
  # serve what every local user may read anyway, and nothing private.
  local user=
  if [ "$(id -u)" = 0 ]; then
    user="user nobody $(id -gn nobody);"
    # Every folder on the way to the site must let others pass, or each
    # request is answered 403; say so now rather than serve nothing.
    runuser -u nobody -- test -x "$site" ||
      refuse "the site $site cannot be reached by the workers (user nobody): a folder on its path lets others not pass; stage the site under a folder every user may enter (for example mktemp -d, then chmod 755)"
  fi
  cat >"$state/nginx.conf" <<CONF
# Generated by scripts/demo-nginx.sh; the demo's download hosts.
daemon on;
$user
worker_processes 1;
pid $state/nginx.pid;
error_log $state/error.log warn;
events { worker_connections 64; }
http {
  log_format demo '\$time_local \$scheme:\$server_port "\$request" \$status \$body_bytes_sent "\$http_user_agent"';
  access_log $state/access.log demo;
  client_body_temp_path $state/tmp/body;
  proxy_temp_path $state/tmp/proxy;
  fastcgi_temp_path $state/tmp/fastcgi;
  uwsgi_temp_path $state/tmp/uwsgi;
  scgi_temp_path $state/tmp/scgi;
  types { text/xml xml; }
  default_type application/octet-stream;
  sendfile on;
  # A link inside the site is not followed: what is served is the site.
  disable_symlinks on;
  # The primary host: the version document over HTTPS.
  server {
    listen 127.0.0.1:443 ssl;
    server_name localhost;
    ssl_certificate $state/pki/server.pem;
    ssl_certificate_key $state/pki/server.key;
    root $site;
  }
  # The secondary host: the packages over plain HTTP.
  server {
    listen 127.0.0.1:80;
    server_name localhost;
    root $site;
  }
}
CONF
  "$nginx" -t -q -p "$state" -c "$state/nginx.conf" -e "$state/error.log" ||
    { echo "demo-nginx: the generated configuration is refused" >&2; exit 1; }
  "$nginx" -p "$state" -c "$state/nginx.conf" -e "$state/error.log" </dev/null >/dev/null 2>&1
  wait_for_ports 443 80 ||
    { echo "demo-nginx: nginx does not answer on ports 443 and 80" >&2; cat "$state/error.log" >&2; stop; exit 1; }
  local pid
  pid=$(our_pid)
  # Bounded in time whatever happens to the demo.
  setsid bash -c 'exec -a demo-nginx-watchdog bash "$@"' bash "$self" watch "$state" \
    </dev/null >/dev/null 2>&1 &
  echo $! >"$state/watchdog.pid"
  echo "nginx $("$nginx" -v 2>&1 | sed 's|.*/||') started (pid $pid): https://localhost/ and http://localhost/ serve $site; configuration $state/nginx.conf"
}

case $action in
  start) [ $# -eq 4 ] || usage; start "$3" "$4" ;;
  stop) stop ;;
  watch) watch ;;
  *) usage ;;
esac
