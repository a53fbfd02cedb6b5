#!/usr/bin/env bash
# release.sh [--root DER]: the release build. Builds the shipped i686
# executable and the x86_64 one, without tests, into build/release-<arch>,
# twice in two folders to show the output is reproducible, and checks each:
# a console PE of its architecture, no mingw run-time DLL imported, the
# requireAdministrator manifest and the version information present.
#
# --root DER: the maker's package-signing root certificate to build in
# (default: certs/package-root.der, a placeholder that accepts no package).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
package_root=$root/certs/package-root.der
if [ "${1:-}" = "--root" ]; then package_root=$(realpath "${2:?--root needs a DER file}"); fi

bash "$root/scripts/install-deps.sh"

build_once() {  # build_once ARCH DIR
  rm -rf "$2"
  cmake -S "$root" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$1.cmake" -DVELTO_BUILD_TESTS=OFF \
    -DVELTO_PACKAGE_ROOT="$package_root" >/dev/null
  cmake --build "$2" -j "$(nproc)" --target VeltoPlayerUpdateService >/dev/null
}

fail() { echo "release: $*" >&2; exit 1; }

for arch in i686 x86_64; do
  out=$root/build/release-$arch
  build_once "$arch" "$out"
  build_once "$arch" "$out-again"
  exe=$out/bin/VeltoPlayerUpdateService.exe
  cmp -s "$exe" "$out-again/bin/VeltoPlayerUpdateService.exe" ||
    fail "$arch: two builds of the same sources differ"
  rm -rf "$out-again"

  objdump=$arch-w64-mingw32-objdump
  [ "$arch" = x86_64 ] && magic=020b || magic=010b
  headers=$($objdump -p "$exe")
  grep -q "^Magic[[:space:]]*$magic" <<<"$headers" || fail "$arch: wrong PE kind"
  grep -q 'Subsystem[[:space:]]*00000003' <<<"$headers" || fail "$arch: not a console program"
  dlls=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers" | sort -u)
  grep -qE '^(libstdc|libgcc|libwinpthread)' <<<"$dlls" && fail "$arch: imports a mingw run-time DLL"
  grep -aq 'level="requireAdministrator" uiAccess="false"' "$exe" || fail "$arch: no manifest"
  strings -el "$exe" | grep -qx 'VeltoPlayerUpdateService.exe' || fail "$arch: no version information"
  version=$(strings -el "$exe" | grep -A1 -x 'FileVersion' | tail -1)
  printf '%-7s %s  %s bytes  version %s  sha256 %s\n  imports: %s\n' "$arch" \
    "${exe#$root/}" "$(stat -c %s "$exe")" "$version" "$(sha256sum "$exe" | cut -c1-16)" \
    "$(echo $dlls)"
done
echo "release: both executables built twice with identical bytes and checked"
