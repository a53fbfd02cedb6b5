#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native
# sanitizer build first (seconds), then the x86_64 build under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" native x86_64

echo "== native tests (ASan + UBSan)"
(cd "$root/build/native" && ctest --output-on-failure -j "$(nproc)")
echo "== Windows tests under Wine"
(cd "$root/build/x86_64" && ctest --output-on-failure -j "$(nproc)")
