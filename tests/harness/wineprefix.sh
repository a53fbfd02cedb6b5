#!/bin/sh
# wineprefix.sh start|stop PREFIX
#
# start: create PREFIX if it does not exist yet, then start a persistent wine
#        server for it and bring up the prefix's background processes.
# stop:  shut that wine server (and every Wine process of PREFIX) down.
#
# Every Wine command here has its output on /dev/null: Wine's background
# processes inherit the descriptors of whoever starts them, and a pipe they
# hold open keeps the caller (ctest) waiting long after the test has ended.
set -eu

action=${1:?usage: wineprefix.sh start|stop PREFIX}
prefix=${2:?usage: wineprefix.sh start|stop PREFIX}

WINEPREFIX=$prefix
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES

wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

case $action in
  start)
    # A server left behind by an interrupted run may not be persistent.
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    "$wineserver" -w </dev/null >/dev/null 2>&1 || true
    if [ ! -f "$prefix/system.reg" ]; then
      mkdir -p "$prefix"
      "$wineserver" -p </dev/null >/dev/null 2>&1
      "$wine64" wineboot -i </dev/null >/dev/null 2>&1
      # The first boot of a new prefix leaves its shared service host
      # half-started: the Task Scheduler service then hangs in start-pending.
      # One restart, as after installing Windows, settles it.
      "$wineserver" -k </dev/null >/dev/null 2>&1 || true
      "$wineserver" -w </dev/null >/dev/null 2>&1 || true
      echo "wine prefix created: $prefix"
    else
      echo "wine prefix reused: $prefix"
    fi
    "$wineserver" -p </dev/null >/dev/null 2>&1
    "$wine64" wineboot </dev/null >/dev/null 2>&1
    # The task tests need the Task Scheduler service; started here, once,
    # rather than on demand inside a test's time limit.
    timeout 60 "$wine64" net start Schedule </dev/null >/dev/null 2>&1 || true
    ;;
  stop)
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    "$wineserver" -w </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: wineprefix.sh start|stop PREFIX" >&2
    exit 2
    ;;
esac
