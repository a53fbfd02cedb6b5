#!/usr/bin/env bash
# check-release.sh SITE [--root DER] [--days N] [--installed ActiveX=V,Plugin=V]
# check-release.sh --url https://HOST [--package-url http://HOST] [--site SITE]
#                  [--root DER] [--days N] [--installed ActiveX=V,Plugin=V]
#
# The preflight check of a release: what every client would make of SITE, a
# folder laid out as the download hosts serve it (scripts/lib/site.sh)
#
#   SITE/pub/veltoplayer/update/current/sau/11/xml/version.xml
#   SITE/pub/veltoplayer/update/current/sau/11/install/install_all_win_ax_sgn.z
#   SITE/pub/veltoplayer/update/current/sau/11/install/install_all_win_pl_sgn.z
#
# checked by velto-release-check.exe, which is built from the service's own
# version document parser and package verifier, and run here under Wine as
# the 32-bit clients run. Files are found as a web server finds them: under
# their exact names only; one the web server's user could not read is a
# warning. One finding a line; exit 0 when every client would accept the
# release (warnings allowed), 1 when any would refuse it or loop on it, 2 on
# wrong usage or a missing folder.
#
# With --url the version document (HTTPS) and both packages (HTTP, from
# --package-url when the packages live on another host) are fetched from the
# server by the service's own fetch and download code and judged as a
# site's files are, plus the status codes, redirects and, with --site, whether
# the server's copies are the staged files (sizes and SHA-256).
#
#   --root DER     check the packages against this root certificate (DER);
#                  without it, against the release root released clients carry:
#                  certs/release-root.der once recorded, until then the
#                  placeholder certs/package-root.der, which accepts no package.
#                  Any other root is a TEST root, and the first line says so.
#   --days N       warn about certificates that expire within N days (30)
#   --installed L  also say what a client with these installed versions does
#
# A symbolic link anywhere inside SITE is an error finding: Wine would
# follow it unseen, so the links are found here and named to the check.
#
# The check comes from the i686 build (build/i686, built here when missing);
# VELTO_RELEASE_CHECK_EXE names another build of it. With WINEPREFIX set,
# that prefix is used as it is (its wine server already running); otherwise
# a prefix of its own in the build tree is started and shut down again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/wine.sh"
source "$root/scripts/lib/site.sh"

usage() {
  [ $# -gt 0 ] && echo "check-release: $*" >&2
  echo "usage: check-release.sh SITE [--root DER] [--days N] [--installed ActiveX=V,Plugin=V]" >&2
  echo "       check-release.sh --url https://HOST [--package-url http://HOST] [--site SITE]" \
    "[--root DER] [--days N] [--installed ActiveX=V,Plugin=V]" >&2
  exit 2
}

site= url= args=()
while [ $# -gt 0 ]; do
  case $1 in
    --root)
      [ $# -ge 2 ] || usage "--root needs a DER file"
      [ -f "$2" ] || usage "no such file: $2"
      args+=(--root "$(windows_path "$2")"); shift 2 ;;
    --days|--installed|--package-url)
      [ $# -ge 2 ] || usage "$1 needs a value"
      args+=("$1" "$2"); shift 2 ;;
    --url)
      [ $# -ge 2 ] || usage "--url needs https://HOST"
      url=$2; args+=(--url "$2"); shift 2 ;;
    --site)
      [ $# -ge 2 ] || usage "--site needs a folder"
      [ -z "$site" ] || usage "more than one SITE"
      site=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) usage "unknown option $1" ;;
    *)
      [ -z "$site" ] || usage "more than one SITE"
      site=$1; shift ;;
  esac
done
[ -n "$site" ] || [ -n "$url" ] || usage "no SITE given"
if [ -n "$site" ]; then
  [ -d "$site" ] || usage "no such folder: $site"
  args+=(--site "$(windows_path "$site")")
fi

# What the web server's user may not read: a file without read permission
# for others, or a folder on its way without search permission. Wine cannot
# tell (its files belong to whoever runs it), so it is looked at here.
if [ -n "$site" ] && [ -z "$url" ]; then
  for file in "${VELTO_SITE_FILES[@]}"; do
    [ -f "$site/$file" ] || continue
    readable=yes
    [ -n "$(find "$site/$file" -maxdepth 0 -perm -o=r)" ] || readable=no
    folder=$site
    IFS=/ read -ra parts <<<"${file%/*}"
    for part in "" "${parts[@]}"; do
      folder=$folder${part:+/$part}
      [ -n "$(find "$folder" -maxdepth 0 -perm -o=x)" ] || readable=no
    done
    [ $readable = yes ] || args+=(--unreadable "${file##*/}")
  done
fi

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

if [ -z "${WINEPREFIX:-}" ]; then
  prefix=$(dirname "$(dirname "$exe")")/release-check-prefix
  wine_prefix_start "$prefix" >/dev/null
  trap 'wine_prefix_stop "$prefix" >/dev/null' EXIT
else
  wine_env "$WINEPREFIX"
fi

# Symbolic links inside the site (SITE itself is taken as named).
if [ -n "$site" ] && [ -z "$url" ]; then
  top=$(realpath -- "$site")
  while IFS= read -r -d '' link; do
    args+=(--symlink "${link#"$top"/} -> $(readlink -- "$link")")
  done < <(find "$top"/ -mindepth 1 -type l -print0 | sort -z)
fi

status=0
"$VELTO_WINE64" "$exe" "${args[@]}" </dev/null | tr -d '\r' || status=${PIPESTATUS[0]}
exit "$status"
