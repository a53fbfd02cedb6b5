#!/usr/bin/env bash
# stage-release.sh OUT --activex INSTALLER VERSION --plugin INSTALLER VERSION
#                  --key KEY --cert CERT [--chain PEM]... [--frequency DAYS]
#                  [--root DER] [--days N]
#
# Makes a release site in OUT, laid out as the download hosts serve it:
#
#   OUT/pub/veltoplayer/update/current/sau/11/xml/version.xml
#   OUT/pub/veltoplayer/update/current/sau/11/install/install_all_win_ax_sgn.z
#   OUT/pub/veltoplayer/update/current/sau/11/install/install_all_win_pl_sgn.z
#
# Signs both installers with tools/sign-package.sh (KEY, CERT, the chain
# certificates to carry), writes the version document announcing VERSION
# for each edition and the check frequency (1 to 3 days, default 1), and
# runs the preflight (tools/check-release.sh, with --root and --days passed
# on). The site is made beside OUT and put in OUT's place only when every
# client would accept it; otherwise it is removed and OUT left as it was.
#
# OUT must be absent, an empty folder, or a site this script staged before
# (it leaves the marker OUT/.staged-site); anything else is refused, so a
# mistyped OUT never deletes a folder of other files. OUT is looked at when
# the script starts and again just before it is replaced, so a folder put in
# its place meanwhile is refused as well. A new site replaces the old one by
# renames: the old site is renamed aside, the new one renamed in, and the
# old one deleted last, only if what lies aside is still the very folder
# that was looked at; when the new one cannot be put in place the old one is
# renamed back.
#
# Exit 0: OUT holds the site; 1: the preflight, signing or the replacement
# failed (its findings are shown; OUT is as it was); 2: wrong usage or an
# OUT that is not ours to replace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/site.sh"

usage() {
  [ $# -gt 0 ] && echo "stage-release: $*" >&2
  echo "usage: stage-release.sh OUT --activex INSTALLER VERSION --plugin INSTALLER VERSION" \
    "--key KEY --cert CERT [--chain PEM]... [--frequency DAYS] [--root DER] [--days N]" >&2
  exit 2
}

# A version as clients compare it: four decimal numbers of 32 bits.
valid_version() {
  [[ $1 =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || return 1
  local IFS=. part
  for part in $1; do
    [ ${#part} -le 10 ] && [ "$part" -le 4294967295 ] || return 1
  done
}

out= ax= ax_version= pl= pl_version= key= cert= frequency=1
chain=() check_args=()
[ $# -gt 0 ] || usage
out=$1; shift
while [ $# -gt 0 ]; do
  case $1 in
    --activex|--plugin)
      [ $# -ge 3 ] || usage "$1 needs INSTALLER VERSION"
      [ -f "$2" ] || usage "no such installer: $2"
      valid_version "$3" || usage "$1: $3 is not a version of four numbers (a.b.c.d)"
      if [ "$1" = --activex ]; then ax=$2 ax_version=$3; else pl=$2 pl_version=$3; fi
      shift 3 ;;
    --key) [ $# -ge 2 ] || usage; key=$2; shift 2 ;;
    --cert) [ $# -ge 2 ] || usage; cert=$2; shift 2 ;;
    --chain) [ $# -ge 2 ] || usage; chain+=(--chain "$2"); shift 2 ;;
    --frequency)
      [ $# -ge 2 ] || usage
      [[ $2 =~ ^[1-3]$ ]] || usage "--frequency: clients check every 1 to 3 days"
      frequency=$2; shift 2 ;;
    --root|--days) [ $# -ge 2 ] || usage; check_args+=("$1" "$2"); shift 2 ;;
    *) usage "unknown argument $1" ;;
  esac
done
[[ $out != -* ]] || usage "OUT comes first"
[ -n "$ax" ] || usage "no --activex"
[ -n "$pl" ] || usage "no --plugin"
[ -n "$key" ] && [ -n "$cert" ] || usage "--key and --cert are needed"

marker=.staged-site
# check_out WHEN: OUT is absent, an empty folder, or a site staged here
# before (its marker a plain file); anything else ends the script with exit
# 2. WHEN is added to the message.
check_out() {
  local when=$1 entries
  [ ! -L "$out" ] || usage "$out is a symbolic link$when; name the folder itself"
  [ -e "$out" ] || return 0
  [ -d "$out" ] || usage "$out exists and is not a folder$when; OUT must be absent, empty or a site staged here before"
  entries=$(ls -A -- "$out") || usage "$out cannot be listed$when; nothing changed"
  if [ -n "$entries" ] && { [ -L "$out/$marker" ] || [ ! -f "$out/$marker" ]; }; then
    usage "$out holds files and is not a site staged by stage-release.sh (no $marker in it)$when: refused, nothing changed; name a new or empty folder"
  fi
}
# identity PATH: device and inode of PATH itself (a link is not followed).
identity() { stat -c %d:%i -- "$1" 2>/dev/null || true; }

[ ! -L "$out" ] || usage "$out is a symbolic link; name the folder itself"
out=$(realpath -m -- "$out")
check_out ""
mkdir -p "$(dirname "$out")"
staging=$(mktemp -d "$out.staging.XXXXXX")
trap 'rm -rf "$staging"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
pub=$staging/$VELTO_SITE_DIR
mkdir -p "$pub/xml" "$pub/install"

sh "$root/tools/sign-package.sh" --key "$key" --cert "$cert" "${chain[@]}" "$ax" \
  "$pub/install/install_all_win_ax_sgn.z"
sh "$root/tools/sign-package.sh" --key "$key" --cert "$cert" "${chain[@]}" "$pl" \
  "$pub/install/install_all_win_pl_sgn.z"
IFS=. read -r a1 a2 a3 a4 <<<"$ax_version"
IFS=. read -r p1 p2 p3 p4 <<<"$pl_version"
cat >"$pub/xml/version.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<version>
  <ActiveX major="$a1" minor="$a2" buildMajor="$a3" buildMinor="$a4"/>
  <Plugin major="$p1" minor="$p2" buildMajor="$p3" buildMinor="$p4"/>
  <SAUConfig checkFrequency="$frequency"/>
</version>
XML
echo "staged by tools/stage-release.sh; a new staging replaces this folder" >"$staging/$marker"
chmod -R a+rX "$staging"

echo "stage-release: preflight of the staged site"
status=0
bash "$root/tools/check-release.sh" "$staging" "${check_args[@]}" || status=$?
if [ $status -ne 0 ]; then
  echo "stage-release: the preflight refused the release (exit $status); $out left as it was" >&2
  exit 1
fi

# Put the new site in OUT's place: old aside, new in, old deleted last.
# Signing and the preflight take a while, and whoever may write into OUT's
# folder may have put another folder in its place meanwhile: OUT is looked
# at again, and what is renamed aside must be the folder looked at.
check_out " (looked at again before replacing it)"
aside= aside_id=
if [ -e "$out" ]; then
  aside_id=$(identity "$out")
  aside=$(mktemp -d "$out.old.XXXXXX")
  if ! mv -T -- "$out" "$aside"; then
    rmdir -- "$aside"
    echo "stage-release: $out cannot be renamed aside (a mount point, or no permission on its folder); $out left as it was, the new site discarded" >&2
    exit 1
  fi
  if [ -L "$aside" ] || [ "$(identity "$aside")" != "$aside_id" ]; then
    if mv -T -- "$aside" "$out" 2>/dev/null; then
      echo "stage-release: $out was replaced by another folder as it was being renamed aside; that folder is back in place, nothing deleted, the new site discarded" >&2
    else
      echo "stage-release: $out was replaced by another folder as it was being renamed aside; that folder is in $aside, nothing deleted, the new site discarded" >&2
    fi
    exit 2
  fi
fi
if ! mv -T -- "$staging" "$out"; then
  if [ -n "$aside" ] && mv -T -- "$aside" "$out"; then
    echo "stage-release: the new site could not be renamed into $out; the previous site is back in place" >&2
  elif [ -n "$aside" ]; then
    echo "stage-release: the new site could not be renamed into $out, nor the previous site back: it is in $aside" >&2
  else
    echo "stage-release: the new site could not be renamed into $out" >&2
  fi
  exit 1
fi
trap - EXIT HUP INT TERM
echo "stage-release: $out holds the release: ActiveX $ax_version, Plugin $pl_version, checkFrequency $frequency"
if [ -n "$aside" ]; then
  if [ -L "$aside" ] || [ "$(identity "$aside")" != "$aside_id" ]; then
    echo "stage-release: $aside is no longer the previous site renamed aside (another folder took its name); left as it is" >&2
  elif ! rm -rf -- "$aside" 2>/dev/null; then
    echo "stage-release: the previous site could not be deleted completely; what is left of it is in $aside" >&2
  fi
fi
