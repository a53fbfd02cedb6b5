# Sourced (bash): the Wine program, prefix setup and Windows paths.
#
#   wine_env PREFIX           export WINEPREFIX and the quiet settings
#   wine_prefix_start PREFIX  create PREFIX if needed, start its persistent
#                             wine server and its background processes
#   wine_prefix_stop PREFIX   shut that wine server and its processes down
#   windows_path FILE         FILE as Wine sees it (drive Z: is the Unix root)
#
# Every Wine command here has its output on /dev/null: Wine's background
# processes inherit the descriptors of whoever starts them, and a pipe they
# hold open keeps the caller (ctest, a $(...)) waiting long after it ended.

# It runs 64- and 32-bit programs alike: it hands a 32-bit one to the 32-bit
# loader.
VELTO_WINE64=/usr/lib/wine/wine64
VELTO_WINESERVER=/usr/lib/wine/wineserver
[ -x "$VELTO_WINESERVER" ] || VELTO_WINESERVER=$(command -v wineserver || echo wineserver)

wine_env() {
  export WINEPREFIX="$(realpath -m "$1")" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

wine_prefix_start() {
  wine_env "$1"
  # A server left behind by an interrupted run may not be persistent.
  "$VELTO_WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  "$VELTO_WINESERVER" -w </dev/null >/dev/null 2>&1 || true
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$VELTO_WINESERVER" -p </dev/null >/dev/null 2>&1
    "$VELTO_WINE64" wineboot -i </dev/null >/dev/null 2>&1
    # The first boot of a new prefix leaves its shared service host
    # half-started: the Task Scheduler service then hangs in start-pending.
    # One restart, as after installing Windows, settles it.
    "$VELTO_WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    "$VELTO_WINESERVER" -w </dev/null >/dev/null 2>&1 || true
    echo "wine prefix created: $1"
  else
    echo "wine prefix reused: $1"
  fi
  "$VELTO_WINESERVER" -p </dev/null >/dev/null 2>&1
  "$VELTO_WINE64" wineboot </dev/null >/dev/null 2>&1
  # The task tests need the Task Scheduler service; started here, once,
  # rather than on demand inside a test's time limit.
  timeout 60 "$VELTO_WINE64" net start Schedule </dev/null >/dev/null 2>&1 || true
}

wine_prefix_stop() {
  wine_env "$1"
  "$VELTO_WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  "$VELTO_WINESERVER" -w </dev/null >/dev/null 2>&1 || true
}

windows_path() {
  local path
  path=$(realpath -m "$1")
  printf 'Z:%s' "${path//\//\\}"
}
