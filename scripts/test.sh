#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native sanitizer
# build first (seconds), then the Wine suites of both Windows builds: x86_64,
# and i686, the shipped 32-bit executable, under the 32-bit Wine. Each step
# says how long it took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

step_start=$SECONDS
timed() {  # timed NAME COMMAND...: runs COMMAND and reports its wall time
  local name=$1; shift
  step_start=$SECONDS
  "$@"
  echo "== $name: $((SECONDS - step_start)) s"
}

suite() {  # suite BUILD [CTEST ARGS]: every test of that tree; a tree without tests fails
  local build=$1; shift
  (cd "$root/build/$build" && ctest --output-on-failure --no-tests=error -j "$(nproc)" "$@")
}

timed "install" bash "$root/scripts/install-deps.sh"
timed "build native" bash "$root/scripts/build.sh" native
timed "build tools" bash "$root/scripts/build.sh" tools
timed "build x86_64" bash "$root/scripts/build.sh" x86_64
timed "build i686" bash "$root/scripts/build.sh" i686

echo "== native tests (ASan + UBSan)"
timed "native suite" suite native
echo "== x86_64 tests under Wine"
timed "x86_64 suite" suite x86_64
echo "== i686 tests (the shipped build) under the 32-bit Wine"
source "$root/scripts/lib/emulator.sh"
if i386_emulator_serves; then
  say_i386_emulator_left_out "=="
  timed "i686 suite" suite i686 -E "$(i386_emulator_left_out_regex)"
else
  timed "i686 suite" suite i686
fi
