#!/usr/bin/env bash
# demo.sh [--keep]: the whole update story, end to end, on this machine.
#
# Wine plays the Windows machine (a prefix of its own in build/demo), the
# update server stand-in plays the maker's download service on localhost.
# The demo signs the executable it runs with Authenticode under a
# code-signing certificate it makes itself, stages the release with
# tools/stage-release.sh (two small demo installers signed under the build's
# own package PKI, whose root the demo build has built in, and the version
# document, passed by the preflight), serves it with nginx (scripts/
# demo-nginx.sh: HTTPS and HTTP on localhost), writes older installed versions
# of both player editions, installs the service and the hourly task, turns
# silent updating on, triggers the hourly run twice (the first updates the
# ActiveX edition, the second the plug-in), asks "-isSAUEnabled", uninstalls,
# and tells what happened. It exits non-zero when a step does not go as it
# should.
#
# --keep leaves the prefix and the server running for exploring by hand;
# stop them with: WINEPREFIX=build/demo/wineprefix wineserver -k and
# scripts/demo-nginx.sh stop build/demo/server
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/wine.sh"
source "$root/scripts/lib/site.sh"
keep=0
[ "${1:-}" = "--keep" ] && keep=1

bash "$root/scripts/install-deps.sh"
echo "== building (i686 is what ships and what runs here, native gives the log reader)"
bash "$root/scripts/build.sh" i686 native tools >/dev/null

build=$root/build/i686
demo=$root/build/demo
prefix=$demo/wineprefix
server=$demo/server
exe=$build/bin/VeltoPlayerUpdateService.exe
logreader=$root/build/native/bin/velto-log
wine64=$VELTO_WINE64
wine_env "$prefix"

failures=0
check() {  # check DESCRIPTION COMMAND...: runs COMMAND, reports, counts failures
  local what=$1; shift
  if "$@"; then echo "   ok: $what"; else echo "   FAILED: $what"; failures=$((failures + 1)); fi
}

cleanup() {
  if [ "$keep" = 1 ]; then
    echo "== kept: prefix $prefix (wine server running), nginx on localhost (site $demo/site)"
    return
  fi
  bash "$root/scripts/demo-nginx.sh" stop "$server" >/dev/null 2>&1 || true
  wine_prefix_stop "$prefix" >/dev/null 2>&1 || true
}
trap cleanup EXIT

echo "== the program under test: $exe"
bash "$root/scripts/check-exe.sh" "$exe" | sed 's/^check-exe: [^:]*: /   /'
echo "== a fresh Windows machine: $prefix"
# The machine is made anew, the emulator's mending library beside it too:
# until then no program may be told to preload the one deleted here.
wine_drop_i386_emulator_fix
rm -rf "$demo"
mkdir -p "$demo/work/Quorvani/Velto"
wine_prefix_start "$prefix" >/dev/null
# Windows XP's Task Scheduler, which Wine implements in full; the newer one
# lacks calls the task registration needs (see shared notes on Wine).
"$wine64" winecfg /v winxp64 </dev/null >/dev/null 2>&1
win() { "$wine64" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
# Installed versions and schedule values live in the 32-bit registry view.
view=HKLM\\Software\\Wow6432Node\\Quorvanite

# --- release tooling: a signed executable, a staged release, nginx ---------
echo "== the executable is signed (Authenticode) with a code-signing certificate made here"
codesign=$demo/codesign
mkdir -p "$codesign" "$demo/bin"
sh "$root/tools/make-codesign-cert.sh" "$codesign" "Velto Demo"
sh "$root/tools/sign-exe.sh" --key "$codesign/signer.key" --cert "$codesign/signer.pem" \
  --chain "$codesign/ca.pem" "$exe" "$demo/bin/VeltoPlayerUpdateService.exe"
exe=$demo/bin/VeltoPlayerUpdateService.exe
bash "$root/scripts/check-exe.sh" "$exe" --ca "$codesign/ca.pem" | sed -n 's/^check-exe: [^:]*: /   /p'
signature_verifies() {  # signature_verifies EXE CA
  # grep reads to the end, so that check-exe.sh's own exit status counts (pipefail).
  bash "$root/scripts/check-exe.sh" "$1" --ca "$2" | grep 'the signature verifies' >/dev/null
}
check "the executable that runs is signed and its signature verifies" \
  signature_verifies "$exe" "$codesign/ca.pem"

echo "== the maker stages version 11.2.202.235 (ActiveX) and 11.3.300.1 (plug-in) with stage-release.sh"
pki=$build/package-pki
site=$demo/site
pub=$site/$VELTO_SITE_DIR
# The demo installers carry those versions as their file versions; the
# preflight inside stage-release.sh checks them against the document. It
# runs in the demo's prefix, whose wine server is up.
bash "$root/tools/stage-release.sh" "$site" \
  --activex "$build/bin/test_installer.exe" 11.2.202.235 \
  --plugin "$build/bin/test_installer_plugin.exe" 11.3.300.1 \
  --key "$pki/signer.key" --cert "$pki/signer.pem" --chain "$pki/intermediate.pem" \
  --frequency 1 --root "$pki/root.der" | sed 's/^/   /'
check "the preflight accepted the release and the site is in place" test -f "$pub/xml/version.xml"
echo "== nginx serves the release (HTTPS 443 and HTTP 80 on localhost)"
bash "$root/scripts/demo-nginx.sh" start "$server" "$site" "$build/bin/trust_root.exe" | sed 's/^/   /'
echo "== the maker checks what nginx serves: check-release.sh --url, as clients fetch it"
served_check() {  # served_check SITE ROOT OUT: the served release against the staged one
  bash "$root/tools/check-release.sh" --url https://localhost --site "$1" --root "$2" |
    tee "$3" | sed 's/^/   /'
  test "${PIPESTATUS[0]}" = 0
}
check "the served release is the staged one and every client would accept it" \
  served_check "$site" "$pki/root.der" "$demo/served-check.txt"
# --- end of release tooling --------------------------------------------------

echo "== the machine has older players: ActiveX 11.2.202.228, plug-in 11.3.0.0"
win reg add "$view\\VeltoPlayerActiveX" /v Version /t REG_SZ /d 11.2.202.228 /f >/dev/null
win reg add "$view\\VeltoPlayerPlugin" /v Version /t REG_SZ /d 11.3.0.0 /f >/dev/null

# qms.cfg lives in the product folder under the system folder, which for a
# 32-bit program on 64-bit Windows is SysWOW64; a service's log goes to the
# same relative folder under its working folder (the system folder on
# Windows, C:\windows under Wine).
sysdir=$prefix/drive_c/windows/syswow64
mkdir -p "$sysdir/Quorvani/Velto" "$prefix/drive_c/windows/Quorvani/Velto"
cfg=$sysdir/Quorvani/Velto/qms.cfg
printf 'SilentAutoUpdateVerboseLogging=1\r\nSilentAutoUpdateServerDomain=localhost\r\n' >"$cfg"

run() {  # run ARGS...: the executable as an installer or the task runs it
  (cd "$demo/work" && "$wine64" "$exe" "$@" </dev/null 2>/dev/null) && return 0 || return $?
}
service_state() {
  win sc query OrvelVeltoPlayerUpdateSvc | awk '/STATE/ {print $4}'
}
schedule() {
  # Wine's reg shows no value for a REG_QWORD (LastUpdateCheck).
  win reg query "$view\\VeltoPlayer" |
    awk 'NF == 3 {v = ($3 == "(null)") ? "(a " $2 " file time; Wine'"'"'s reg does not show it)" : $3;
                  printf "   %s = %s\n", $1, v}'
}
versions() {
  for edition in ActiveX Plugin; do
    printf '   %-8s %s\n' "$edition" \
      "$(win reg query "$view\\VeltoPlayer$edition" /v Version | awk '/Version/ {print $3}')"
  done
}

echo "== VeltoPlayerUpdateService.exe -install"
run -install
check "the service is registered" test -n "$(service_state)"
task_file() { find "$prefix/drive_c/windows" -maxdepth 2 -iname 'Orvel Velto Player Updater.job'; }
check "the hourly task is registered: $(task_file | sed "s|$prefix/drive_c|C:|")" test -n "$(task_file)"
echo "   schedule state:"; schedule

echo "== VeltoPlayerUpdateService.exe -setSilentAutoUpdate"
run -setSilentAutoUpdate
echo "   qms.cfg now:"; sed 's/^/     /; s/\r$//' "$cfg"

# --- velto-doctor: what the next hourly run will do, asked before and after
# the updates (self-contained; the two calls below are its only other lines).
doctor_run() {  # doctor_run WHEN EXPECTED...: runs velto-doctor.exe, shows its report
  local when=$1; shift
  echo "== velto-doctor.exe $when"
  local out code
  # The exit code rides on the last line, so that set -e sees no failure.
  out=$(cd "$demo/work" && "$wine64" "$build/bin/velto-doctor.exe" </dev/null 2>/dev/null; echo "exit=$?")
  code=${out##*exit=}
  out=$(printf '%s' "${out%exit=*}" | tr -d '\r')
  printf '%s\n' "$out" | sed 's/^/   /'
  check "the doctor's exit code is 0: the next run can update" test "$code" = 0
  local expected
  for expected in "$@"; do
    check "the doctor says: $expected" grep -qF -- "$expected" <<<"$out"
  done
}
# --- end of the velto-doctor block

marker_of() {
  for folder in "$prefix/drive_c/windows" "$sysdir"; do
    [ -f "$folder/installer-ran.txt" ] && { echo "$folder/installer-ran.txt"; return; }
  done
}
hourly_run() {  # hourly_run N: what the task does, then wait for the service
  echo "== hourly run $1: VeltoPlayerUpdateService.exe (no arguments, as the task starts it)"
  rm -f "$prefix/drive_c/windows/installer-ran.txt" "$sysdir/installer-ran.txt"
  run
  for _ in $(seq 200); do
    [ "$(service_state)" = STOPPED ] && [ -n "$(marker_of)" ] && break
    sleep 0.2
  done
  check "the service ran one cycle and stopped" test "$(service_state)" = STOPPED
  check "the installer ran: $(head -1 "$(marker_of)" 2>/dev/null | tr -d '\r')" test -n "$(marker_of)"
}

echo "   installed before:"; versions
doctor_run "before the updates" "newer than 11.2.202.228" "0 of 7" "hourly at minute"  # velto-doctor
attempts() { win reg query "$view\\VeltoPlayer" /v UpdateAttempts | awk '/UpdateAttempts/ {print $3}'; }
installer_finishes() {  # installer_finishes EDITION VERSION
  # The demo installer only leaves its marker. A real one now puts the new
  # version in place and, as the installer contract asks, resets the attempt
  # count with the service's own -createDefaultTask; the demo does both for it.
  win reg add "$view\\VeltoPlayer$1" /v Version /t REG_SZ /d "$2" /f >/dev/null
  run -createDefaultTask
  check "the $1 installer's part: version $2 written, the attempt count reset ($(attempts))" \
    test "$(attempts)" = 0x0
}
hourly_run 1
check "the launch was counted ($(attempts))" test "$(attempts)" = 0x1
installer_finishes ActiveX 11.2.202.235
hourly_run 2
check "the launch was counted ($(attempts))" test "$(attempts)" = 0x1
installer_finishes Plugin 11.3.300.1
echo "   installed after:"; versions
doctor_run "after the updates" "newer than 11.2.202.235" "0 of 7"  # velto-doctor
echo "   schedule state:"; schedule

echo "== VeltoPlayerUpdateService.exe -isSAUEnabled"
set +e; run -isSAUEnabled; code=$?; set -e
# A Unix shell sees exit codes modulo 256: 1001 arrives as 233.
check "exit code 1001 (seen here as $code): silent updating is on" test "$code" = $((1001 % 256))

# --- release tooling: what nginx served -------------------------------------
echo "== what nginx served (build/demo/server/access.log)"
grep -v curl "$server/access.log" | sed 's/^/   /'
served_as_clients_fetch() {  # served_as_clients_fetch ACCESS_LOG
  grep -q 'https:443 "GET [^ ]*/xml/version.xml .* 200 .*Get Velto Player version xml/1.0' "$1" &&
    grep -q 'http:80 "GET [^ ]*/install_all_win_ax_sgn.z .* 200 ' "$1" &&
    grep -q 'http:80 "GET [^ ]*/install_all_win_pl_sgn.z .* 200 ' "$1"
}
check "the version document came over HTTPS and both packages over HTTP, from nginx" \
  served_as_clients_fetch "$server/access.log"
# --- end of release tooling --------------------------------------------------

echo "== what the service logged (decoded by velto-log)"
for folder in "$prefix/drive_c/windows" "$sysdir"; do
  log=$folder/Quorvani/Velto/VeltoInstall.log
  [ -f "$log" ] && "$logreader" "$log" | sed 's/^/   /'
done
logged() {  # logged CODE: the service's log (either folder) holds an event CODE
  local log text
  for log in "$prefix/drive_c/windows/Quorvani/Velto/VeltoInstall.log" "$sysdir/Quorvani/Velto/VeltoInstall.log"; do
    [ -f "$log" ] || continue
    text=$(iconv -f UTF-16LE -t UTF-8 "$log") || continue
    grep -qF "] $1" <<<"$text" && return 0
  done
  return 1
}
both_launched() { logged 1609 && logged 1610; }
check "the first run launched the ActiveX installer (1609), the second the plug-in's (1610)" \
  both_launched

echo "== VeltoPlayerUpdateService.exe -uninstall"
run -uninstall
for _ in $(seq 50); do [ -z "$(service_state)" ] && break; sleep 0.2; done
check "the service is gone" test -z "$(service_state)"
check "the task is gone" test -z "$(task_file)"
check "the schedule state is gone" test -z "$(schedule)"

# --- velto-fleet: what the staged release would do to a fleet ---------------
echo "== velto-fleet: the staged version.xml over a simulated fleet of 10,000 machines (docs/fleet/example.json)"
fleet_ok=1
fleet_out=$("$root/build/tools/bin/velto-fleet" "$root/docs/fleet/example.json" --machines 10000 \
  --days 3 --release "$pub/xml/version.xml" 2>&1) || fleet_ok=0
sed 's/^/   /' <<<"$fleet_out"
check "velto-fleet simulated the staged release" test "$fleet_ok" = 1
# --- end of the velto-fleet block

if [ "$failures" -gt 0 ]; then
  echo "== $failures step(s) did not go as expected"
  exit 1
fi
echo "== every step went as expected"
