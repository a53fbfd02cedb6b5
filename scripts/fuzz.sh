#!/usr/bin/env bash
# fuzz.sh FUZZER [SECONDS]: runs one libFuzzer target of the native build for
# SECONDS (default 600), starting from its seed corpus (tests/fuzz/corpus, or
# tests/logreader/corpus for the log decoder).
# New inputs go to build/native/fuzz/<fuzzer>/corpus (not into the repo);
# a crash leaves its input in build/native/fuzz/<fuzzer>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=${1:?usage: fuzz.sh FUZZER [SECONDS]}
seconds=${2:-600}

declare -A seeds=([config_fuzzer]=tests/fuzz/corpus/config
                  [installed_version_fuzzer]=tests/fuzz/corpus/installed
                  [version_fuzzer]=tests/fuzz/corpus/version
                  [installer_version_fuzzer]=tests/fuzz/corpus/installer
                  [signed_message_fuzzer]=tests/fuzz/corpus/signed
                  [log_decoder_fuzzer]=tests/logreader/corpus
                  [fleet_file_fuzzer]=tests/fleet/corpus)
seed=${seeds[$name]:-}
if [ -z "$seed" ]; then
  echo "fuzz.sh: unknown fuzzer '$name' (${!seeds[*]})" >&2
  exit 2
fi

bash "$root/scripts/build.sh" native >/dev/null
work=$root/build/native/fuzz/$name
mkdir -p "$work/corpus"
cd "$work"
"$root/build/native/bin/$name" -max_total_time="$seconds" -print_final_stats=1 \
  -timeout=10 -rss_limit_mb=2048 corpus "$root/$seed"
