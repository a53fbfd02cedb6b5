#!/usr/bin/env bash
# update-server.sh start STATE_DIR TRUST_ROOT_EXE
# update-server.sh stop STATE_DIR
#
# start: make the test PKI (STATE_DIR/pki), have the Wine prefix (WINEPREFIX,
#        whose persistent wine server is running) trust the test CA, stop a
#        server this build tree left behind, and start the update server on
#        127.0.0.1 ports 443 and 80 over STATE_DIR/root, fully detached from
#        the caller. Returns once both ports accept connections.
# stop:  stop the server this build tree started.
#
# The server's pid is in STATE_DIR/server.pid, its request log in
# STATE_DIR/server.log, anything it prints in STATE_DIR/server.out.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
server_dir=$(cd "$here/../server" && pwd)
source "$here/../../scripts/lib/wine.sh"
source "$here/../../scripts/lib/server.sh"
python=/usr/bin/python3

action=${1:?usage: update-server.sh start STATE_DIR TRUST_ROOT_EXE | stop STATE_DIR}
state=${2:?usage: update-server.sh start STATE_DIR TRUST_ROOT_EXE | stop STATE_DIR}
pid_file=$state/server.pid
lifetime=1800   # seconds; the server exits by itself after this
idle=30         # seconds a connection may stay idle

# The pid in the pid file when it is still this tree's server (a pid may have
# been reused by now), else nothing.
our_server_pid() { owned_pid "$pid_file" "update_server.py --root $state/root "; }

stop_server() {
  local pid
  pid=$(our_server_pid)
  if [ -n "$pid" ]; then
    stop_process "$pid"
    echo "update server stopped (pid $pid)"
  fi
  rm -f "$pid_file"
}

holder_of() {
  local pid
  for pid in $(ss -Hltnp "sport = :$1" 2>/dev/null | grep -o 'pid=[0-9]*' | cut -d= -f2 |
               sort -u); do
    printf '  pid %s: %s\n' "$pid" "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  done
}

start_server() {
  local trust_root=${1:?usage: update-server.sh start STATE_DIR TRUST_ROOT_EXE}
  local began=$SECONDS
  mkdir -p "$state/root"

  sh "$server_dir/make-test-pki.sh" "$state/pki"

  # Wine's background processes inherit the descriptors of whoever starts
  # them; a file, unlike ctest's pipe, is never waited for.
  if ! "$VELTO_WINE64" "$trust_root" "$(windows_path "$state/pki/ca.der")" \
      </dev/null >"$state/trust_root.log" 2>&1; then
    echo "trusting the test CA in $WINEPREFIX failed:" >&2
    cat "$state/trust_root.log" >&2
    exit 1
  fi
  echo "test CA trusted in $WINEPREFIX"

  stop_server
  local port
  for port in 443 80; do
    if port_accepts "$port"; then
      echo "127.0.0.1:$port is already taken, most likely by the update server of another" \
           "build tree; only one can run at a time (stop it with" \
           "tests/harness/update-server.sh stop <that tree>/testserver). Holder:" >&2
      holder_of "$port" >&2
      exit 1
    fi
  done

  # setsid: a session of its own, so that neither ctest's pipes nor a signal
  # to ctest's process group reach it; it ends by itself after $lifetime s.
  # A background job of this shell is no group leader, so setsid does not
  # fork and $! is the server itself.
  setsid "$python" "$server_dir/update_server.py" --root "$state/root" --pki "$state/pki" \
      --bind 127.0.0.1 --https-port 443 --http-port 80 \
      --max-lifetime "$lifetime" --timeout "$idle" \
      --pid-file "$pid_file" --log-file "$state/server.log" \
      </dev/null >"$state/server.out" 2>&1 &
  local pid=$!

  # The server writes its pid file once both ports listen.
  for _ in $(seq 100); do
    [ -f "$pid_file" ] && break
    if ! process_alive "$pid"; then
      echo "the update server did not start:" >&2
      cat "$state/server.out" >&2
      exit 1
    fi
    sleep 0.1
  done
  if ! wait_for_ports 443 80; then
    echo "the update server does not answer on 127.0.0.1:443 and 80 within 10 s" >&2
    cat "$state/server.out" >&2
    kill -TERM "$pid" 2>/dev/null || true
    exit 1
  fi
  echo "update server started (pid $pid) in $((SECONDS - began)) s:" \
       "https://localhost/ and http://localhost/ serve $state/root; log $state/server.log"
}

case $action in
  start) start_server "${3:-}" ;;
  stop) stop_server ;;
  *)
    echo "usage: update-server.sh start STATE_DIR TRUST_ROOT_EXE | stop STATE_DIR" >&2
    exit 2
    ;;
esac
