#!/usr/bin/env bash
# wineprefix.sh start|stop PREFIX
#
# start: create PREFIX if it does not exist yet, then start a persistent wine
#        server for it and bring up the prefix's background processes.
# stop:  shut that wine server (and every Wine process of PREFIX) down.
#
# The ctest fixture's entry to scripts/lib/wine.sh.
set -eu
source "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/wine.sh"

action=${1:?usage: wineprefix.sh start|stop PREFIX}
prefix=${2:?usage: wineprefix.sh start|stop PREFIX}

case $action in
  start) wine_prefix_start "$prefix" ;;
  stop) wine_prefix_stop "$prefix" ;;
  *)
    echo "usage: wineprefix.sh start|stop PREFIX" >&2
    exit 2
    ;;
esac
