#!/usr/bin/env bash
# scripts/lib/wine.sh's wine_env where the emulator serves 32-bit programs
# (a fake binfmt_misc folder says so): it builds the mending library beside
# the prefix, a 32-bit one and an empty 64-bit twin, and preloads it; when
# the prefix and its library are deleted and made anew (as the demo does
# for each run), the rebuild starts no program that complains about the
# library that is gone, and no program started afterwards does either.
# Usage: wine-env-test.sh <scratch folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$1
rm -rf "$scratch"
mkdir -p "$scratch/binfmt"
printf 'enabled\ninterpreter /usr/bin/qemu-i386-static\n' >"$scratch/binfmt/qemu-i386"
echo enabled >"$scratch/binfmt/status"
export VELTO_BINFMT_DIR=$scratch/binfmt
unset LD_PRELOAD
source "$root/scripts/lib/wine.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

prefix=$scratch/machine/wineprefix
lib32=$prefix.i386-fix/lib/i386-linux-gnu/libvelto-i386-fix.so
lib64=$prefix.i386-fix/lib/x86_64-linux-gnu/libvelto-i386-fix.so

for round in first again; do
  wine_env "$prefix" 2>"$scratch/env.err" || fail "$round: wine_env failed: $(cat "$scratch/env.err")"
  [ ! -s "$scratch/env.err" ] || fail "$round: wine_env wrote: $(head -n 3 "$scratch/env.err")"
  file -b "$lib32" | grep -q 'ELF 32-bit' || fail "$round: no 32-bit library: $(file -b "$lib32" 2>&1)"
  file -b "$lib64" | grep -q 'ELF 64-bit' || fail "$round: no 64-bit twin: $(file -b "$lib64" 2>&1)"
  case " $LD_PRELOAD " in
    *" $prefix.i386-fix/\$LIB/libvelto-i386-fix.so "*) ;;
    *) fail "$round: LD_PRELOAD is '$LD_PRELOAD'" ;;
  esac
  out=$(/bin/true 2>&1) || fail "$round: a 64-bit program failed under the preload"
  [ -z "$out" ] || fail "$round: a 64-bit program said: $out"
  # The demo's way of starting over: the whole machine folder goes.
  rm -rf "$scratch/machine"
done

# Called twice, it preloads once.
wine_env "$prefix" 2>/dev/null
wine_env "$prefix" 2>/dev/null
count=$(tr ' ' '\n' <<<"$LD_PRELOAD" | grep -c 'libvelto-i386-fix.so' || true)
[ "$count" -eq 1 ] || fail "the library is preloaded $count times: $LD_PRELOAD"
# Another prefix's library replaces this one; the caller's own preloads stay.
caller=$(ls /lib/x86_64-linux-gnu/libm.so.6)
export LD_PRELOAD="$caller $LD_PRELOAD"
wine_env "$scratch/other/wineprefix" 2>/dev/null
case " $LD_PRELOAD " in *" $scratch/other/wineprefix.i386-fix/\$LIB/libvelto-i386-fix.so "*) ;;
  *) fail "after a second prefix LD_PRELOAD is '$LD_PRELOAD'" ;; esac
case " $LD_PRELOAD " in *" $caller "*) ;; *) fail "the caller's preload went: '$LD_PRELOAD'" ;; esac
count=$(tr ' ' '\n' <<<"$LD_PRELOAD" | grep -c 'libvelto-i386-fix.so' || true)
[ "$count" -eq 1 ] || fail "two prefixes preload $count libraries: $LD_PRELOAD"

if [ "$failures" -eq 0 ]; then echo "PASS: wine_env builds, rebuilds and preloads the mending library quietly"; fi
exit $((failures > 0))
