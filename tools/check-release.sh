#!/usr/bin/env bash
# check-release.sh SITE [--root DER] [--days N] [--installed ActiveX=V,Plugin=V]
#
# The preflight check of a release: what every client would make of SITE, a
# folder laid out as the download hosts serve it
#
#   SITE/pub/veltoplayer/update/current/sau/11/xml/version.xml
#   SITE/pub/veltoplayer/update/current/sau/11/install/install_all_win_ax_sgn.z
#   SITE/pub/veltoplayer/update/current/sau/11/install/install_all_win_pl_sgn.z
#
# checked by velto-release-check.exe, which is built from the service's own
# version document parser and package verifier, and run here under Wine as
# the 32-bit clients run. One finding a line; exit 0 when every client would
# accept the release (warnings allowed), 1 when any would refuse it or loop
# on it, 2 on wrong usage or a missing folder.
#
#   --root DER     check the packages against this root certificate (DER)
#                  instead of the one built into the check
#   --days N       warn about certificates that expire within N days (30)
#   --installed L  also say what a client with these installed versions does
#
# A symbolic link anywhere inside SITE is an error finding: Wine would
# follow it unseen, so the links are found here and named to the check.
#
# The check comes from the i686 build (build/i686, built here when missing),
# whose built-in root is the test root; the first finding names the root in
# use. VELTO_RELEASE_CHECK_EXE names another build of the check. With
# WINEPREFIX set, that prefix is used as it is (its wine server already
# running); otherwise a prefix of its own in the build tree is started and
# shut down again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  [ $# -gt 0 ] && echo "check-release: $*" >&2
  echo "usage: check-release.sh SITE [--root DER] [--days N] [--installed ActiveX=V,Plugin=V]" >&2
  exit 2
}

windows_path() {  # the path as Wine sees it: drive Z: is the Unix root
  local path
  path=$(realpath -m "$1")
  printf 'Z:%s' "${path//\//\\}"
}

site= args=()
while [ $# -gt 0 ]; do
  case $1 in
    --root)
      [ $# -ge 2 ] || usage "--root needs a DER file"
      [ -f "$2" ] || usage "no such file: $2"
      args+=(--root "$(windows_path "$2")"); shift 2 ;;
    --days|--installed)
      [ $# -ge 2 ] || usage "$1 needs a value"
      args+=("$1" "$2"); shift 2 ;;
    -h|--help) usage ;;
    -*) usage "unknown option $1" ;;
    *)
      [ -z "$site" ] || usage "more than one SITE"
      site=$1; shift ;;
  esac
done
[ -n "$site" ] || usage "no SITE given"
[ -d "$site" ] || usage "no such folder: $site"

exe=${VELTO_RELEASE_CHECK_EXE:-}
if [ -z "$exe" ]; then
  build=$root/build/i686
  exe=$build/bin/velto-release-check.exe
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686.cmake" >/dev/null
  fi
  cmake --build "$build" --target velto-release-check >/dev/null
fi
[ -f "$exe" ] || usage "no check executable at $exe"

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$(dirname "$(dirname "$exe")")/release-check-prefix
  export WINEPREFIX
  sh "$root/tests/harness/wineprefix.sh" start "$WINEPREFIX" >/dev/null
  trap 'sh "$root/tests/harness/wineprefix.sh" stop "$WINEPREFIX" >/dev/null' EXIT
fi

# Symbolic links inside the site (SITE itself is taken as named).
top=$(realpath -- "$site")
while IFS= read -r -d '' link; do
  args+=(--symlink "${link#"$top"/} -> $(readlink -- "$link")")
done < <(find "$top"/ -mindepth 1 -type l -print0 | sort -z)

status=0
/usr/lib/wine/wine64 "$exe" "$(windows_path "$site")" "${args[@]}" </dev/null | tr -d '\r' ||
  status=${PIPESTATUS[0]}
exit "$status"
