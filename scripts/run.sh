#!/usr/bin/env bash
# run.sh [VERB]: installs what is missing, builds, and runs the shipped (i686) executable
# under Wine in a prefix of its own (build/demo/wineprefix), then shows its
# exit code and whatever it logged.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/wine.sh"

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" i686 >/dev/null

demo=$root/build/demo
prefix=$demo/wineprefix
mkdir -p "$demo/Quorvani/Velto"
wine_prefix_start "$prefix"
trap 'wine_prefix_stop "$prefix"' EXIT
cd "$demo"
echo "== VeltoPlayerUpdateService.exe $*"
set +e
"$VELTO_WINE64" "$root/build/i686/bin/VeltoPlayerUpdateService.exe" "$@"
code=$?
set -e
echo "exit code: $code"
log=$demo/Quorvani/Velto/VeltoInstall.log
if [ -s "$log" ]; then
  echo "== $log"
  iconv -f UTF-16LE -t UTF-8 "$log"
else
  echo "(nothing logged: in verb mode only error records are written)"
fi
