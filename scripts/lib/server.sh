# Sourced (bash): local servers that a script starts and stops itself.
#
#   owned_pid PIDFILE PATTERN  the pid in PIDFILE when that process still
#                              runs and its command line holds PATTERN (a
#                              pid may have been reused), else nothing
#   process_alive PID          true while PID runs (a zombie does not)
#   stop_process PID           TERM, up to 5 s, then KILL
#   port_accepts PORT          true when 127.0.0.1:PORT accepts a connection
#   wait_for_ports PORT...     true once every PORT accepts (up to 10 s each)

owned_pid() {
  local pid
  [ -f "$1" ] || return 0
  pid=$(tr -dc 0-9 <"$1")
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 0
  if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$2"; then
    echo "$pid"
  fi
  return 0
}

# kill -0 also succeeds for a zombie: once the starter has gone, the
# server's parent is whatever reaps orphans here, which may take its time.
process_alive() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }   # the state follows the command name in parentheses
  [ "${stat:0:1}" != Z ]
}

stop_process() {
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 50); do
    process_alive "$1" || return 0
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
}

port_accepts() {
  timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null
}

wait_for_ports() {
  local port
  for port in "$@"; do
    for _ in $(seq 100); do
      port_accepts "$port" && break
      sleep 0.1
    done
    port_accepts "$port" || return 1
  done
}
