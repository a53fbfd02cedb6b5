#!/usr/bin/env bash
# build.sh [x86_64|i686|native|all]...   (default: all)
#
#   i686    the shipped 32-bit executable, with tests -> build/i686/bin
#   x86_64  the same sources, 64-bit, with tests      -> build/x86_64/bin
#   native  platform-independent code and its tests under ASan+UBSan,
#           built with clang                        -> build/native/bin
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(all)

configure_and_build() {
  local name=$1; shift
  local dir=$root/build/$name
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  fi
  cmake --build "$dir" -j "$jobs"
}

for target in "${targets[@]}"; do
  case $target in
    i686)
      # Built with its tests, so it trusts the test PKI's root; the release
      # executables come from scripts/release.sh.
      configure_and_build i686 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686.cmake" ;;
    x86_64)
      configure_and_build x86_64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-x86_64.cmake" ;;
    native)
      CC=clang CXX=clang++ configure_and_build native -DVELTO_NATIVE=ON ;;
    all)
      "$0" x86_64 i686 native ;;
    *)
      echo "build.sh: unknown target '$target' (x86_64, i686, native, all)" >&2
      exit 2 ;;
  esac
done
