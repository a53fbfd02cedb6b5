#!/usr/bin/env bash
# test-i686-emulated.sh: runs the i686 suite (built by scripts/test.sh) once
# more with every 32-bit program going through qemu's user-mode emulator, as
# on a machine whose kernel cannot run 32-bit programs itself, and leaves
# binfmt_misc as it found it.
#
# Where the emulator already serves 32-bit programs, scripts/test.sh ran the
# suite that way and there is nothing to force. Elsewhere the emulator's
# entry is registered (or switched on) for the run: binfmt_misc is asked
# before the kernel's own loader, so the entry wins over native execution.
# It needs root, as the registration does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binfmt=${VELTO_BINFMT_DIR:-/proc/sys/fs/binfmt_misc}
say() { echo "test-i686-emulated: $*"; }
die() { echo "test-i686-emulated: $*" >&2; exit 1; }
source "$root/scripts/lib/emulator.sh"

if i386_emulator_serves "$binfmt"; then
  say "32-bit programs run through $i386_emulator on this machine: the i686 suite above ran under the emulator"
  exit 0
fi
[ "$(id -u)" -eq 0 ] || die "forcing the emulator needs root"
[ -x "$i386_emulator" ] || die "$i386_emulator is missing (package qemu-user-static)"
[ -e "$binfmt/register" ] || die "binfmt_misc is not mounted on $binfmt"
[ "$(cat "$binfmt/status")" = enabled ] || die "binfmt_misc is switched off on this machine; left as it is"

entry=$binfmt/qemu-i386
if [ -e "$entry" ]; then
  # Someone's entry, switched off: on for the run, off again after it.
  restore() { echo 0 >"$entry"; say "the emulator's entry is switched off again, as it was"; }
  echo 1 >"$entry"
else
  restore() { [ ! -e "$entry" ] || echo -1 >"$entry"; say "the emulator's entry is removed again"; }
  write_i386_emulator_entry "$binfmt" || die "cannot register the emulator in $binfmt/register"
fi
trap restore EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
i386_emulator_serves "$binfmt" || die "the emulator's entry did not take"
say "every 32-bit program runs through $i386_emulator until the end of this run"

say_i386_emulator_left_out "test-i686-emulated:"
cd "$root/build/i686"
ctest --output-on-failure --no-tests=error -j "$(nproc)" -E "$(i386_emulator_left_out_regex)"
