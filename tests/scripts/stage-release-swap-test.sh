#!/usr/bin/env bash
# tools/stage-release.sh when OUT changes under it. Signing and the
# preflight take a while; whoever may write into OUT's folder can put
# another folder in OUT's place meanwhile, or in place of the old site once
# it lies aside. The script must look at OUT again before it replaces it and
# delete only the folder it renamed aside: another folder is never deleted.
#
# The script runs in a copy of the checkout's layout with stand-ins for
# signing and the preflight (no Wine); the stand-in preflight makes the
# change of each case. A stand-in mv makes the changes that fall between
# two renames.
# Usage: stage-release-swap-test.sh <scratch folder>
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$1
rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(realpath "$scratch")

# The layout the script expects around it, with stand-ins.
root=$scratch/root
mkdir -p "$root/tools" "$root/scripts/lib" "$root/bin"
cp "$src/tools/stage-release.sh" "$root/tools/"
cp "$src/scripts/lib/site.sh" "$root/scripts/lib/"
cat >"$root/tools/sign-package.sh" <<'SH'
# stand-in: the package is the installer; the last two arguments
for last; do :; done
eval "input=\${$(($# - 1))}"
cp "$input" "$last"
SH
cat >"$root/tools/check-release.sh" <<'SH'
# stand-in: every site passes; the case's change happens now
[ -z "${SWAP_DURING_PREFLIGHT:-}" ] || bash -c "$SWAP_DURING_PREFLIGHT"
SH
# mv as the system's, then the case's change when its rename has just been
# made: SWAP_AFTER_MV=aside (OUT renamed aside) or staged (the new site in).
cat >"$root/bin/mv" <<'SH'
#!/usr/bin/env bash
/bin/mv "$@" || exit
for last; do :; done
case ${SWAP_AFTER_MV:-}:$last in
  aside:*.old.*) bash -c "$SWAP_CHANGE" swap "$last" ;;
  staged:*/out) bash -c "$SWAP_CHANGE" swap "$(ls -d "$last".old.*)" ;;
esac
SH
chmod +x "$root/bin/mv"
echo installer >"$scratch/installer.exe"
: >"$scratch/key.pem"
: >"$scratch/cert.pem"

out=$scratch/out
stage() {  # stage: runs the script on OUT; its exit code, its messages in $scratch/messages
  local status=0
  PATH=$root/bin:$PATH bash "$root/tools/stage-release.sh" "$out" \
    --activex "$scratch/installer.exe" 11.2.202.235 --plugin "$scratch/installer.exe" 11.3.300.1 \
    --key "$scratch/key.pem" --cert "$scratch/cert.pem" >"$scratch/messages" 2>&1 || status=$?
  echo "$status"
}
old_site() {  # a site staged before, with its marker
  rm -rf "$out" "$scratch/other" "$out".old.* "$out".staging.* "$scratch/taken"
  mkdir -p "$out/pub"
  echo "staged by tools/stage-release.sh" >"$out/.staged-site"
  echo old >"$out/pub/old.txt"
}
# Another user's folder, made by a case's change at $1 (default: OUT).
other='mkdir -p "${1:-'"$out"'}" && echo precious >"${1:-'"$out"'}/precious.txt"'

failures=0
fail() { echo "FAIL: $1: $2"; sed 's/^/    /' "$scratch/messages"; failures=$((failures + 1)); }

# name | change during the preflight | exit | what must hold afterwards
while IFS='|' read -r name change expected holds; do
  old_site
  status=$(SWAP_DURING_PREFLIGHT=$change stage)
  if [ "$status" != "$expected" ]; then fail "$name" "exit $status, expected $expected"
  elif ! (cd "$scratch" && eval "$holds"); then fail "$name" "not so: $holds"
  else echo "PASS: $name"; fi
done <<CASES
nothing changes|true|0|[ -f out/.staged-site ] && [ ! -e out/pub/old.txt ] && [ -z "\$(ls -d out.old.* out.staging.* 2>/dev/null)" ]
OUT swapped for another folder|mv "$out" "$scratch/taken" && $other|2|[ -f out/precious.txt ] && [ -f taken/pub/old.txt ] && [ -z "\$(ls -d out.old.* out.staging.* 2>/dev/null)" ]
marker taken out of OUT|rm "$out/.staged-site" && echo precious >"$out/precious.txt"|2|[ -f out/precious.txt ] && [ -f out/pub/old.txt ]
OUT's marker now a link|rm "$out/.staged-site" && ln -s "$src/README.md" "$out/.staged-site"|2|[ -L out/.staged-site ] && [ -f out/pub/old.txt ]
OUT swapped for a link to a staged site|mv "$out" "$scratch/taken" && ln -s "$scratch/taken" "$out"|2|[ -L out ] && [ -f taken/.staged-site ] && [ -f taken/pub/old.txt ]
OUT swapped for a file|mv "$out" "$scratch/taken" && echo precious >"$out"|2|[ "\$(cat out)" = precious ] && [ -f taken/pub/old.txt ]
OUT emptied|rm -rf "$out" && mkdir "$out"|0|[ -f out/.staged-site ] && [ -z "\$(ls -d out.old.* 2>/dev/null)" ]
OUT gone|rm -rf "$out"|0|[ -f out/.staged-site ] && [ -z "\$(ls -d out.old.* 2>/dev/null)" ]
CASES

# Changes between two renames: the folder aside is replaced by another
# user's, right after OUT went aside or right after the new site went in.
# Whatever happens to the release, that folder is not deleted.
for when in aside staged; do
  old_site
  status=$(SWAP_AFTER_MV=$when SWAP_CHANGE='/bin/mv "$1" '"$scratch/taken"' && '"$other" stage)
  precious=$(ls "$out"/precious.txt "$out".old.*/precious.txt 2>/dev/null || true)
  if [ -z "$precious" ]; then fail "folder aside replaced after the $when rename" "the other folder was deleted (exit $status)"
  elif [ ! -f "$scratch/taken/pub/old.txt" ]; then fail "folder aside replaced after the $when rename" "the old site is gone"
  else echo "PASS: folder aside replaced after the $when rename (exit $status)"; fi
done

echo "$failures case(s) failed"
[ "$failures" -eq 0 ]
