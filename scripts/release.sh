#!/usr/bin/env bash
# release.sh --root DER [--sign-key KEY --sign-cert CERT [--sign-chain PEM]...]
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
#   Required: a build without it would carry the placeholder (which accepts
#   no package), and a hand-configured build with tests carries the test
#   root, whose private key lies in the build tree.
# --sign-key KEY --sign-cert CERT [--sign-chain PEM]...: after the
#   reproducibility check, sign both executables with Authenticode
#   (tools/sign-exe.sh: osslsigncode, SHA-256, carrying the chain) and check
#   that the signature verifies (against the last certificate of the chain
#   when it is self-signed, else against the system's trusted CAs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  [ $# -gt 0 ] && echo "release: $*" >&2
  echo "usage: release.sh --root DER [--sign-key KEY --sign-cert CERT [--sign-chain PEM]...]" >&2
  exit 2
}
package_root= sign_key= sign_cert= chain=()
while [ $# -gt 0 ]; do
  case $1 in
    --root) [ $# -ge 2 ] || usage; package_root=$(realpath "$2"); shift 2 ;;
    --sign-key) [ $# -ge 2 ] || usage; sign_key=$2; shift 2 ;;
    --sign-cert) [ $# -ge 2 ] || usage; sign_cert=$2; shift 2 ;;
    --sign-chain) [ $# -ge 2 ] || usage; chain+=("$2"); shift 2 ;;
    *) usage "unknown argument $1" ;;
  esac
done
[ -n "$package_root" ] ||
  usage "no --root: name the maker's package-signing root certificate (DER); a release never carries the placeholder or a test root"
[ -f "$package_root" ] || usage "no such file: $package_root"
if [ -n "$sign_key$sign_cert" ] && { [ -z "$sign_key" ] || [ -z "$sign_cert" ]; }; then
  usage "--sign-key and --sign-cert go together"
fi

fail() { echo "release: $*" >&2; exit 1; }
source "$root/scripts/lib/certs.sh"
fingerprint() { cert_fingerprint "$1"; }
want_root=$(fingerprint "$package_root") || usage "$package_root is not a DER certificate"
# Neither the placeholder nor the test root of any build tree is a release
# root, wherever a copy of it lies.
[ "$want_root" != "$(fingerprint "$root/certs/package-root.der")" ] ||
  usage "$package_root is the placeholder root, which accepts no package"
for test_root in "$root"/build/*/package-pki/root.der; do
  [ -f "$test_root" ] || continue
  [ "$want_root" != "$(fingerprint "$test_root")" ] ||
    usage "$package_root is the test root of ${test_root#$root/}, not a release root"
done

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
chain_args=()
for c in "${chain[@]}"; do chain_args+=(--chain "$c"); done
# The chain's last certificate, when self-signed, is the CA to verify against.
ca=
if [ ${#chain[@]} -gt 0 ]; then
  last=$(mktemp); trap 'rm -f "$last"' EXIT
  awk '/BEGIN CERTIFICATE/ {c = ""} {c = c $0 "\n"} /END CERTIFICATE/ {last = c} END {printf "%s", last}' \
    "${chain[@]}" >"$last"
  if [ "$(openssl x509 -in "$last" -noout -subject)" = "$(openssl x509 -in "$last" -noout -issuer | sed 's/^issuer/subject/')" ]; then
    ca=$last
  fi
fi
for exe in "${exes[@]}"; do
  sh "$root/tools/sign-exe.sh" --key "$sign_key" --cert "$sign_cert" "${chain_args[@]}" "$exe" "$exe"
  set +e
  result=$(osslsigncode verify ${ca:+-CAfile "$ca"} -in "$exe" 2>&1)
  verified=$?
  set -e
  [ $verified -eq 0 ] || { echo "$result" >&2; fail "${exe#$root/}: the Authenticode signature does not verify"; }
  signer=$(awk '/^Signer.s certificate:/ {s = 1} s && /Subject:/ {sub(/^[[:space:]]*Subject: /, ""); print; exit}' <<<"$result")
  echo "release: ${exe#$root/}: signed (Authenticode, SHA-256) by $signer; verifies; sha256 $(sha256sum "$exe" | cut -c1-16)"
done
release_folder
