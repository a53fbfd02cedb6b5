# Sourced (bash): the Wine program, prefix setup and Windows paths.
#
#   wine_env PREFIX           export WINEPREFIX and the quiet settings
#   wine_prefix_start PREFIX  create PREFIX if needed, start its persistent
#                             wine server and its background processes
#   wine_prefix_stop PREFIX   shut that wine server and its processes down
#   windows_path FILE         FILE as Wine sees it (drive Z: is the Unix root)
#
# Where qemu's emulator runs 32-bit programs, wine_env also preloads a small
# library into every 32-bit Wine process that mends two of the emulator's
# faults (i386-emulator-fix.c says which); it is built once per prefix.
#
# Every Wine command here has its output on /dev/null: Wine's background
# processes inherit the descriptors of whoever starts them, and a pipe they
# hold open keeps the caller (ctest, a $(...)) waiting long after it ended.

# It runs 64- and 32-bit programs alike: it hands a 32-bit one to the 32-bit
# loader.
VELTO_WINE64=/usr/lib/wine/wine64
VELTO_WINESERVER=/usr/lib/wine/wineserver
[ -x "$VELTO_WINESERVER" ] || VELTO_WINESERVER=$(command -v wineserver || echo wineserver)

VELTO_WINE_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$VELTO_WINE_LIB/emulator.sh"

wine_env() {
  wine_drop_i386_emulator_fix
  export WINEPREFIX="$(realpath -m "$1")" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wine_i386_emulator_fix
}

# wine_drop_i386_emulator_fix: takes every mending library out of LD_PRELOAD
# (in bash alone, so no program starts meanwhile): one made for another
# prefix must not be loaded twice, and one whose prefix was deleted and made
# anew, as the demo does, would have every program complain until rebuilt.
wine_drop_i386_emulator_fix() {
  local entry entries kept=()
  IFS=' :' read -ra entries <<<"${LD_PRELOAD:-}"
  for entry in "${entries[@]}"; do
    case $entry in */libvelto-i386-fix.so) ;; *) kept+=("$entry") ;; esac
  done
  if [ ${#kept[@]} -gt 0 ]; then export LD_PRELOAD="${kept[*]}"; else unset LD_PRELOAD; fi
}

# wine_i386_emulator_fix: where the emulator serves 32-bit programs, builds
# the mending library for WINEPREFIX (once) and puts it into LD_PRELOAD.
# ld.so reads $LIB as the folder of the process's own kind, so 64-bit
# processes load an empty library of the same name instead of complaining.
wine_i386_emulator_fix() {
  i386_emulator_serves || return 0
  local dir=$WINEPREFIX.i386-fix source=$VELTO_WINE_LIB/i386-emulator-fix.c
  local lib32=$dir/lib/i386-linux-gnu/libvelto-i386-fix.so
  local lib64=$dir/lib/x86_64-linux-gnu/libvelto-i386-fix.so
  if [ ! -f "$lib32" ] || [ "$source" -nt "$lib32" ] || [ ! -f "$lib64" ]; then
    local cc tmp
    cc=$(command -v gcc || command -v clang) || {
      echo "wine.sh: no C compiler for the emulator's mending library" >&2
      return 1
    }
    mkdir -p "${lib32%/*}" "${lib64%/*}"
    tmp=$(mktemp -d "$dir/build.XXXXXX")
    "$cc" -m32 -O2 -fPIC -fno-stack-protector -nostdlib -shared -Wl,-z,noexecstack \
      -o "$tmp/32.so" "$source" &&
      printf 'void velto_i386_fix_is_for_32_bit_processes(void) {}\n' >"$tmp/empty.c" &&
      "$cc" -O2 -fPIC -nostdlib -shared -Wl,-z,noexecstack -o "$tmp/64.so" "$tmp/empty.c" &&
      mv -f "$tmp/64.so" "$lib64" && mv -f "$tmp/32.so" "$lib32" || {
      rm -rf "$tmp"
      echo "wine.sh: the emulator's mending library did not build" >&2
      return 1
    }
    rm -rf "$tmp"
  fi
  local preload=$dir/\$LIB/libvelto-i386-fix.so
  case " ${LD_PRELOAD:-} " in
    *" $preload "*) ;;
    *) export LD_PRELOAD="$preload${LD_PRELOAD:+ $LD_PRELOAD}" ;;
  esac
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
