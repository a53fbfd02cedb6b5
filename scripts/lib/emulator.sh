# shellcheck shell=bash
# Sourced (bash): qemu's user-mode emulator for i386 ELF executables.
# scripts/install-deps.sh registers it through binfmt_misc where the kernel
# cannot run 32-bit programs itself (register_i386_emulator uses the
# caller's probe, which prints 42 when a 32-bit program runs, say, die and
# SUDO); scripts/lib/wine.sh asks whether it serves (i386_emulator_serves).

# The emulator that runs 32-bit programs where the kernel cannot.
i386_emulator=/usr/bin/qemu-i386-static

# i386_emulator_serves [BINFMT_DIR]: true when 32-bit programs run through
# the emulator here: its entry is registered and switched on. binfmt_misc
# is asked before the kernel's own loader, so where the entry is on it is
# used even by a kernel that could run them itself.
i386_emulator_serves() {
  local binfmt=${1:-${VELTO_BINFMT_DIR:-/proc/sys/fs/binfmt_misc}}
  [ -f "$binfmt/qemu-i386" ] && [ "$(head -n 1 "$binfmt/qemu-i386")" = enabled ] &&
    [ "$(cat "$binfmt/status" 2>/dev/null || echo enabled)" = enabled ]
}

# register_i386_emulator BINFMT_DIR
register_i386_emulator() {
  local binfmt=$1 emulator=$i386_emulator entry
  [ -x "$emulator" ] || die "$emulator is missing (package qemu-user-static)"
  if [ ! -e "$binfmt/register" ]; then
    grep -qw binfmt_misc /proc/filesystems ||
      die "this kernel cannot run 32-bit programs and has no binfmt_misc to register an emulator"
    [ "$(id -u)" -eq 0 ] || [ -n "$SUDO" ] || die "mounting binfmt_misc needs root"
    say "mounting binfmt_misc on $binfmt"
    $SUDO mount -t binfmt_misc binfmt_misc "$binfmt" ||
      die "cannot mount binfmt_misc on $binfmt (no root, or not allowed in this container)"
  fi

  # An entry that is there but switched off was switched off by someone who
  # meant it (an administrator, a policy): it is never switched back on here,
  # nor passed by with an entry of our own.
  for entry in "$binfmt"/qemu-i386*; do
    [ -f "$entry" ] || continue
    if ! head -1 "$entry" | grep -qx enabled; then
      die "the i386 emulator entry $entry is switched off, and this machine runs no 32-bit program without it. It is left as it is. If running 32-bit programs here is wanted, ask whoever switched it off, and switch it on (echo 1 > $entry); otherwise build and test the i686 tree on another machine: the x86_64 build and its tests need no emulator"
    fi
  done

  if [ "$(probe)" != 42 ]; then
    if [ -e "$binfmt/qemu-i386" ]; then
      die "the i386 emulator is registered ($binfmt/qemu-i386) but a 32-bit program still does not run: $(probe)"
    fi
    say "registering $emulator for i386 ELF executables (binfmt_misc, flag F)"
    write_i386_emulator_entry "$binfmt" || die "cannot register the emulator in $binfmt/register"
  fi
}

# write_i386_emulator_entry BINFMT_DIR: registers the emulator for i386 ELF
# executables and shared objects, whatever the kernel could do itself:
# binfmt_misc is asked before the kernel's own loader.
write_i386_emulator_entry() {
  # F opens the emulator once, now, so it serves every mount namespace.
  printf '%s' ":qemu-i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$i386_emulator:F" |
    ${SUDO:-} tee "$1/register" >/dev/null
}

# The tests that leave a run of the i686 suite under the emulator, each with
# the reason the scripts that run the suite there print (scripts/test.sh,
# scripts/test-i686-emulated.sh). The x86_64 suite and a native 32-bit run
# keep them.
i386_emulator_left_out=(
  "server_harness_tests: the update server stand-in's own check makes some twenty HTTPS and HTTP requests from one process, each on WinHTTP's threads; under qemu 7.2 such a process still, now and then, has a thread take another's thread-local segment (Wine's client then reports \"read: Bad file descriptor\"), a fault of the emulator that the tests' mending library narrows but does not close (one of four runs of the suite met it). It checks the stand-in and Wine, not the product."
)

# i386_emulator_left_out_regex: the ctest -E expression of those tests.
i386_emulator_left_out_regex() {
  local entry regex=""
  for entry in "${i386_emulator_left_out[@]}"; do regex+="${regex:+|}^${entry%%:*}\$"; done
  printf '%s\n' "$regex"
}

# say_i386_emulator_left_out PREFIX: prints each test left out and why.
say_i386_emulator_left_out() {
  local entry
  for entry in "${i386_emulator_left_out[@]}"; do echo "$1 left out under the emulator: $entry"; done
}
