#!/usr/bin/env bash
# build.sh [x86_64|i686|native|tools|all]...   (default: all)
#
#   i686    the shipped 32-bit executable, with tests -> build/i686/bin
#   x86_64  the same sources, 64-bit, with tests      -> build/x86_64/bin
#   native  platform-independent code and its tests under ASan+UBSan,
#           built with clang                        -> build/native/bin
#   tools   velto-fleet for release managers, optimised,
#           without sanitizers or tests             -> build/tools/bin
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(all)

# configure_and_build NAME [CMAKE OPTIONS...] [-- BUILD OPTIONS...]
configure_and_build() {
  local name=$1; shift
  local dir=$root/build/$name
  local configure=() build=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do configure+=("$1"); shift; done
  [ $# -gt 0 ] && { shift; build=("$@"); }
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >/dev/null
  fi
  cmake --build "$dir" -j "$jobs" "${build[@]}"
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
    tools)
      # The sanitizers make velto-fleet ten times slower; the native tree
      # keeps them for the tests, this tree is what a release manager runs.
      CC=clang CXX=clang++ configure_and_build tools -DVELTO_NATIVE=ON -DVELTO_SANITIZE=OFF \
        -DVELTO_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release -- --target velto-fleet ;;
    all)
      "$0" x86_64 i686 native tools ;;
    *)
      echo "build.sh: unknown target '$target' (x86_64, i686, native, tools, all)" >&2
      exit 2 ;;
  esac
done
