#!/usr/bin/env bash
# check-exe.sh EXE: the shipped executable must be a 32-bit console PE that
# needs no mingw run-time DLL and asks for administrator rights.
set -euo pipefail
exe=${1:?usage: check-exe.sh EXE}
objdump=i686-w64-mingw32-objdump

fail() { echo "check-exe: $exe: $*" >&2; exit 1; }

headers=$($objdump -p "$exe")
grep -q '^Magic[[:space:]]*010b' <<<"$headers" || fail "not a PE32 (32-bit) image"
grep -q 'Subsystem[[:space:]]*00000003' <<<"$headers" || fail "not a console program"

dlls=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers")
for dll in $dlls; do
  case $dll in
    libstdc++*|libgcc*|libwinpthread*|libssp*|libgomp*) fail "imports the mingw run-time $dll" ;;
  esac
done

# The manifest is stored as plain text inside the resource section.
$objdump -h "$exe" | grep -q '\.rsrc' || fail "no resources"
grep -aq 'level="requireAdministrator" uiAccess="false"' "$exe" ||
  fail "no requireAdministrator manifest"

echo "check-exe: $exe: PE32 console, imports: $(echo $dlls | tr '\n' ' '), requireAdministrator"
