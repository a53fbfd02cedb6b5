#!/usr/bin/env bash
# release.sh --root DER [--sign-key KEY --sign-cert CERT --sign-ca CA
#            [--sign-chain PEM]... [--timestamp URL]]
#
# The release build. Builds the shipped i686 executables (the service, and
# beside it the tools velto-doctor.exe and velto-log.exe) and the x86_64
# service, without tests, into build/release-<arch>, twice in two folders to
# show the output is reproducible, and checks each with scripts/check-exe.sh
# (a console PE of its architecture, no mingw run-time DLL imported; for the
# service also the requireAdministrator manifest and the package-signing
# root it carries, which must be the one given) and the service's version
# information. Only the i686 doctor ships: it reads the 32-bit system folder
# and registry view, as the shipped service does.
#
# The release folder build/release then holds the shipped files (signed
# when signing was asked for) and FILES.txt, which says what each is and
# gives its size and SHA-256.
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
[ "$want_root" != "$(cert_sha256 "$VELTO_PLACEHOLDER_ROOT")" ] ||
  usage "$package_root is the placeholder root, which accepts no package"
why=$(check_recorded release-root "$package_root" "package-signing root") || usage "$why"
if [ -n "$sign_ca" ]; then
  why=$(check_recorded codesign-ca "$sign_ca" "code-signing CA") || usage "$why"
fi

bash "$root/scripts/install-deps.sh"

build_once() {  # build_once ARCH DIR TARGET...
  local arch=$1 dir=$2
  shift 2
  rm -rf "$dir"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" -DVELTO_BUILD_TESTS=OFF \
    -DVELTO_PACKAGE_ROOT="$package_root" >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target "$@" >/dev/null
}

# What ships from each architecture: the service, and for i686 the tools.
declare -A what=(
  [VeltoPlayerUpdateService.exe]="the update service (32-bit console program, asks for administrator rights): VeltoPlayerUpdateService.exe -install"
  [velto-doctor.exe]="the doctor: run it beside the service to learn what the next hourly run will do and why"
  [velto-log.exe]="the log reader: velto-log.exe VeltoInstall.log turns the log's event codes into words"
)
exes=()
for arch in i686 x86_64; do
  targets=(VeltoPlayerUpdateService)
  [ "$arch" = i686 ] && targets+=(velto-doctor velto-log)
  out=$root/build/release-$arch
  build_once "$arch" "$out" "${targets[@]}"
  build_once "$arch" "$out-again" "${targets[@]}"
  for target in "${targets[@]}"; do
    exe=$out/bin/$target.exe
    cmp -s "$exe" "$out-again/bin/$target.exe" ||
      fail "$arch: two builds of the same sources differ: $target.exe"
    if [ "$target" = VeltoPlayerUpdateService ]; then
      bash "$root/scripts/check-exe.sh" "$exe" --arch "$arch" --root "$package_root" >/dev/null ||
        fail "$arch: ${exe#$root/} fails its checks"
      strings -el "$exe" | grep -qx 'VeltoPlayerUpdateService.exe' || fail "$arch: no version information"
      version=$(strings -el "$exe" | grep -A1 -x 'FileVersion' | tail -1)
    else
      bash "$root/scripts/check-exe.sh" "$exe" --arch "$arch" --tool --root "$package_root" >/dev/null ||
        fail "$arch: ${exe#$root/} fails its checks"
      version=-
    fi
    printf '%-7s %s  %s bytes  version %s  sha256 %s\n' \
      "$arch" "${exe#$root/}" "$(stat -c %s "$exe")" "$version" "$(sha256sum "$exe" | cut -c1-16)"
    [ "$arch" = i686 ] && exes+=("$exe")
  done
  [ "$arch" = x86_64 ] && exes+=("$out/bin/VeltoPlayerUpdateService.exe")
  rm -rf "$out-again"
done
echo "release: package root built in: $want_root"
echo "release: every executable built twice with identical bytes and checked"

# The release folder: what ships, each with what it is and its digest.
release_folder() {
  local folder=$root/build/release name
  rm -rf "$folder"
  mkdir -p "$folder"
  {
    echo "# The release: file, size in bytes, SHA-256, what it is."
    echo "# Package-signing root built in: SHA-256 $want_root"
    for name in VeltoPlayerUpdateService.exe velto-doctor.exe velto-log.exe; do
      cp "$root/build/release-i686/bin/$name" "$folder/$name"
      printf '%s\t%s\t%s\t%s\n' "$name" "$(stat -c %s "$folder/$name")" \
        "$(sha256sum "$folder/$name" | cut -d' ' -f1)" "${what[$name]}"
    done
  } >"$folder/FILES.txt"
  echo "release: the release folder ${folder#$root/}:"
  sed 's/^/  /' "$folder/FILES.txt"
}

[ -n "$sign_key" ] || { release_folder; echo "release: not signed (no --sign-key/--sign-cert)"; exit 0; }
sign_args=()
for c in "${chain[@]}"; do sign_args+=(--chain "$c"); done
[ -z "$timestamp" ] || sign_args+=(--timestamp "$timestamp")
for exe in "${exes[@]}"; do
  signed=$(sign_verified "$exe" --key "$sign_key" --cert "$sign_cert" "${sign_args[@]}") ||
    fail "${exe#$root/}: $signed"
  echo "release: ${exe#$root/}: $signed; sha256 $(sha256sum "$exe" | cut -c1-16)"
done
release_folder
