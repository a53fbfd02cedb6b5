#!/usr/bin/env bash
# wine-test.sh [--gtest-xml FILE] SECONDS COMMAND...: runs one test that uses the prefix's Wine
# (WINEPREFIX from the test's environment) under a time limit of SECONDS.
# The Wine environment is scripts/lib/wine.sh's, so a test gets what every
# other Wine program of ours gets (the emulator's mending library where qemu
# runs the 32-bit programs); limited-run.py kills the test and every process
# it started when the limit strikes, and whatever it leaves running when it
# ends.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/wine.sh"
wine_env "${WINEPREFIX:?wine-test.sh: WINEPREFIX is not set}"
exec python3 "$here/limited-run.py" "$@"
