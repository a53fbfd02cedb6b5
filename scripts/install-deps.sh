#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# this machine lacks, then makes sure 32-bit programs can run here. Safe to
# run again: it only installs and registers what is missing, and says what it
# did.
#
# The shipped executable is 32-bit. It runs under Debian's 32-bit Wine
# (wine32 with its preloader) inside our 64-bit prefixes, as a 32-bit program
# runs under WoW64 on 64-bit Windows. Where the kernel cannot execute 32-bit
# programs itself, qemu's user-mode emulator, registered for i386 ELF
# executables through binfmt_misc, runs the 32-bit Wine.
set -euo pipefail

# For the script's own test only: the apt-get to run, the policy file to
# place, packages to ask for besides ours, the binfmt_misc folder and a
# program to run as the 32-bit probe (tests/scripts/).
apt_get=${VELTO_APT_GET:-apt-get}
policy=${VELTO_POLICY_RC_D:-/usr/sbin/policy-rc.d}
read -r -a extra_packages <<<"${VELTO_EXTRA_PACKAGES:-}"
binfmt_dir=${VELTO_BINFMT_DIR:-/proc/sys/fs/binfmt_misc}
probe_program=${VELTO_I386_PROBE:-}

packages=(
  cmake ninja-build make
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64
  librapidxml-dev googletest nlohmann-json3-dev gnuplot-nox
  openssl python3 binutils
  # Builds the small library that mends the emulator's faults for the
  # 32-bit Wine (scripts/lib/i386-emulator-fix.c).
  gcc
  # Authenticode signing of the release executables; the demo's web server.
  osslsigncode nginx curl
  clang libclang-rt-14-dev
  # The 32-bit half of Wine. Without the preloader every 32-bit process
  # start costs about a minute of CPU under emulation while Wine probes the
  # address space.
  wine32:i386 wine32-preloader:i386
  qemu-user-static
  ${extra_packages[@]+"${extra_packages[@]}"}
)

say() { echo "install-deps: $*"; }
die() { echo "install-deps: $*" >&2; exit 1; }

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || die "not root and no sudo: cannot install packages"
  SUDO="sudo -n"
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  say "enabling the i386 architecture (for the 32-bit Wine)"
  $SUDO dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO "$apt_get" update -qq
  # nginx is only ever started by the demo, on its own configuration: the
  # package must not start the system's nginx service, which would hold
  # port 80 that the tests' server needs. The policy that forbids it
  # forbids every service start on the machine, so it goes again however
  # the installation ends: a failed apt-get (set -e), an interrupt.
  remove_policy() { $SUDO rm -f "$policy"; }
  if [ ! -e "$policy" ]; then
    trap remove_policy EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    $SUDO "$apt_get" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    remove_policy
    trap - EXIT INT TERM
  else
    $SUDO "$apt_get" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

# --- Can this machine execute a 32-bit program? -----------------------------
# A tiny i386 ELF that exits with 42 answers it. Only where the kernel says
# "Exec format error" is the emulator registered; where 32-bit programs run
# natively nothing is changed.
if [ -z "$probe_program" ]; then
  probe_dir=$(mktemp -d)
  trap 'rm -rf "$probe_dir"' EXIT
  cat >"$probe_dir/probe.s" <<'ASM'
    .globl _start
_start:
    movl $1, %eax
    movl $42, %ebx
    int $0x80
ASM
  as --32 -o "$probe_dir/probe.o" "$probe_dir/probe.s"
  ld -m elf_i386 -o "$probe_dir/probe" "$probe_dir/probe.o"
  probe_program=$probe_dir/probe
fi

probe() {  # prints the probe's exit code, or the reason it could not start
  local out code
  set +e
  # Through bash, not straight from timeout: execvp hands a file the kernel
  # refuses to sh, which hides the "Exec format error".
  out=$(timeout 60 bash -c '"$1"' probe "$probe_program" 2>&1)
  code=$?
  set -e
  if [ "$code" = 42 ]; then echo 42; else echo "exit $code${out:+: $out}"; fi
}

result=$(probe)
if [ "$result" = 42 ]; then
  exit 0
fi
case $result in
  *"Exec format error"*|"exit 126"*) ;;
  *) die "a 32-bit test program did not run as expected ($result)" ;;
esac

. "$(dirname "$0")/lib/emulator.sh"
register_i386_emulator "$binfmt_dir"

result=$(probe)
[ "$result" = 42 ] || die "a 32-bit program still does not run after registering the emulator ($result)"
say "32-bit programs run through $i386_emulator"
