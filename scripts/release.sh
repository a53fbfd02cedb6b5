#!/usr/bin/env bash
# release.sh --root DER [--sign-key KEY --sign-cert CERT --sign-ca CA
#            [--sign-chain PEM]... [--timestamp URL]]
#
# The release build. Builds the shipped i686 executable and the x86_64 one,
# without tests, into build/release-<arch>, twice in two folders to show the
# output is reproducible, and checks each: a console PE of its architecture,
# no mingw run-time DLL imported, the requireAdministrator manifest, the
# version information, and the package-signing root it carries, which must
# be the one given.
#
# --root DER: the maker's package-signing root certificate to build in.
#   Required, and it must be exactly the root recorded in
#   certs/release-root.sha256 (beside its public certificate): a build
#   without it would carry the placeholder (which accepts no package), and
#   any other root is a test root or a mistake. A certificate in a build
#   tree, or with a private key in its folder, is refused outright.
# --sign-key KEY --sign-cert CERT --sign-ca CA [--sign-chain PEM]...: after
#   the reproducibility check, sign both executables with Authenticode
#   (tools/sign-exe.sh: osslsigncode, SHA-256, carrying the chain) and check
#   that the signature verifies against CA alone, which must be exactly the
#   CA recorded in certs/codesign-ca.sha256 (the same refusals as --root).
# --timestamp URL: have the signatures time-stamped by that RFC 3161
#   time-stamping service. Without one a signature is valid only as long as
#   the code-signing certificate.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  [ $# -gt 0 ] && echo "release: $*" >&2
  echo "usage: release.sh --root DER [--sign-key KEY --sign-cert CERT --sign-ca CA [--sign-chain PEM]... [--timestamp URL]]" >&2
  exit 2
}
package_root= sign_key= sign_cert= sign_ca= timestamp= chain=()
while [ $# -gt 0 ]; do
  case $1 in
    --root) [ $# -ge 2 ] || usage; package_root=$(realpath -m -- "$2"); shift 2 ;;
    --sign-key) [ $# -ge 2 ] || usage; sign_key=$2; shift 2 ;;
    --sign-cert) [ $# -ge 2 ] || usage; sign_cert=$2; shift 2 ;;
    --sign-chain) [ $# -ge 2 ] || usage; chain+=("$2"); shift 2 ;;
    --sign-ca) [ $# -ge 2 ] || usage; sign_ca=$2; shift 2 ;;
    --timestamp) [ $# -ge 2 ] || usage; timestamp=$2; shift 2 ;;
    *) usage "unknown argument $1" ;;
  esac
done
[ -n "$package_root" ] ||
  usage "no --root: name the maker's package-signing root certificate (DER); a release never carries the placeholder or a test root"
[ -f "$package_root" ] || usage "no such file: $package_root"
if [ -n "$sign_key$sign_cert$sign_ca$timestamp${chain[*]}" ] &&
   { [ -z "$sign_key" ] || [ -z "$sign_cert" ] || [ -z "$sign_ca" ]; }; then
  usage "--sign-key, --sign-cert and --sign-ca go together (--sign-ca: the code-signing CA recorded in certs/codesign-ca.sha256)"
fi

fail() { echo "release: $*" >&2; exit 1; }
. "$root/scripts/lib/certificates.sh"
want_root=$(cert_sha256 "$package_root") || usage "$package_root is not a certificate"
! grep -q -- '-----BEGIN' "$package_root" || usage "$package_root is PEM; the root is built in from its DER form"
[ "$want_root" != "$(cert_sha256 "$root/certs/package-root.der")" ] ||
  usage "$package_root is the placeholder root, which accepts no package"
why=$(check_recorded release-root "$package_root" "package-signing root") || usage "$why"
if [ -n "$sign_ca" ]; then
  why=$(check_recorded codesign-ca "$sign_ca" "code-signing CA") || usage "$why"
fi

bash "$root/scripts/install-deps.sh"

build_once() {  # build_once ARCH DIR
  rm -rf "$2"
  cmake -S "$root" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$1.cmake" -DVELTO_BUILD_TESTS=OFF \
    -DVELTO_PACKAGE_ROOT="$package_root" >/dev/null
  cmake --build "$2" -j "$(nproc)" --target VeltoPlayerUpdateService >/dev/null
}

exes=()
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
  carried=$(python3 "$root/scripts/embedded-root.py" "$exe") || fail "$arch: no package root found"
  [ "$(cut -f1 <<<"$carried")" = "$want_root" ] || fail "$arch: the package root built in is not $package_root"
  version=$(strings -el "$exe" | grep -A1 -x 'FileVersion' | tail -1)
  printf '%-7s %s  %s bytes  version %s  sha256 %s\n  imports: %s\n  package root: %s, SHA-256 %s\n' \
    "$arch" "${exe#$root/}" "$(stat -c %s "$exe")" "$version" "$(sha256sum "$exe" | cut -c1-16)" \
    "$(echo $dlls)" "$(cut -f2 <<<"$carried")" "$want_root"
  exes+=("$exe")
done
echo "release: both executables built twice with identical bytes and checked"

[ -n "$sign_key" ] || { echo "release: not signed (no --sign-key/--sign-cert)"; exit 0; }
sign_args=()
for c in "${chain[@]}"; do sign_args+=(--chain "$c"); done
[ -z "$timestamp" ] || sign_args+=(--timestamp "$timestamp")
for exe in "${exes[@]}"; do
  signed=$(sign_verified "$exe" --key "$sign_key" --cert "$sign_cert" "${sign_args[@]}") ||
    fail "${exe#$root/}: $signed"
  echo "release: ${exe#$root/}: $signed; sha256 $(sha256sum "$exe" | cut -c1-16)"
done
