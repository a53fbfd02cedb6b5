#!/usr/bin/env bash
# velto-log-cli.sh <scratch folder> <velto-log command...>
# Runs the built velto-log (natively, or velto-log.exe under Wine) over a
# small log in the service's encoding and checks what an administrator sees.
set -euo pipefail
dir=$1; shift
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"

# UTF-16LE, CR LF, no byte-order mark; the last record is half-written.
printf '%s\r\n' \
  '2026-3-5+7-4-9.31 [info] C:\Program Files\Velto\VeltoPlayerUpdateService.exe' \
  '2026-3-5+7-4-9.31 [error] 1203 12029' \
  '2026-3-5+7-4-9.32 [warning] 1401 -2147012867' \
  '2026-3-5+7-4-9.33 [fatal] 1617' |
  iconv -f UTF-8 -t UTF-16LE > VeltoInstall.log
printf '2026-3-5+7-4-9.34 [error] 12' | iconv -f UTF-8 -t UTF-16LE >> VeltoInstall.log

fail() { echo "FAIL: $*" >&2; echo "--- output:" >&2; cat out.txt >&2; exit 1; }
run() { "$@" >out.txt 2>err.txt || return $?; sed -i 's/\r$//' out.txt err.txt; }

run "$@" VeltoInstall.log || fail "exit code $?"
expect() { grep -qF -- "$1" out.txt || fail "missing: $1"; }
expect '2026-03-05 07:04:09.031Z info    text: C:\Program Files\Velto\VeltoPlayerUpdateService.exe'
expect '2026-03-05 07:04:09.031Z error   1203 DownloadNoTempFile | package download: the unique temporary file was not created | detail 12029 ERROR_WINHTTP_CANNOT_CONNECT'
expect 'detail -2147012867 = 0x80072EFD HRESULT_FROM_WIN32(ERROR_WINHTTP_CANNOT_CONNECT)'
expect 'damaged line 4: unknown level word "fatal"'
expect 'damaged line 5: no line end (half-written record): "2026-3-5+7-4-9.34 [error] 12"'
[ "$(wc -l <out.txt)" -eq 5 ] || fail "expected 5 lines"
grep -qF '2 damaged records' err.txt || fail "no note of the damaged records"

run "$@" --level error --json VeltoInstall.log || fail "exit code $?"
[ "$(grep -c '"kind":"event"' out.txt)" -eq 1 ] || fail "--level error: one event expected"
[ "$(grep -c '"kind":"damaged"' out.txt)" -eq 2 ] || fail "--level error: damaged lines must stay"

run "$@" --catalogue || fail "exit code $?"
expect '| 1617 | info | ProcessStarted | process started |'

if run "$@" missing.log; then fail "a missing log must fail"; else [ $? -eq 1 ] || fail "exit code"; fi
echo "velto-log: all checks passed"
