#!/usr/bin/env bash
# bench-package.sh: measures the installer package path under Wine and
# prints a table with the targets (bench/README.md explains the figures).
#
# For each build of BENCH_ARCHS (default "x86_64 i686", one after the other):
# builds build/<arch>, starts its Wine prefix and the update server stand-in
# as the ctest fixtures do, makes random installers of BENCH_SIZES MiB
# (default "1 16 48"; a fixed seed per size) and signs them with the build's
# test PKI into build/<arch>/bench, then runs each scenario for each size
# BENCH_REPEATS times (default 5), every run a process of its own. The server
# and the wine server are stopped on the way out, however the script ends.
#
# The i686 build is the shipped one; here it runs under the 32-bit Wine
# through user-mode emulation, so its times are far from a real machine's and
# from the x86_64 ones. Each table and each target compares timings of one
# build only, as ratios; nothing compares the two builds' times.
#
# The prefix and the server's ports are those of the build tree's tests, so
# the script waits (at most 5 minutes) while a ctest of that tree is running.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/wine.sh"
source "$root/scripts/lib/site.sh"
read -r -a archs <<<"${BENCH_ARCHS:-x86_64 i686}"
if [ ${#archs[@]} -ne 1 ]; then
  for arch in "${archs[@]}"; do
    BENCH_ARCHS=$arch bash "$0"
  done
  exit 0
fi
arch=${archs[0]}
case $arch in
  x86_64) arch_words="x86_64 build" ;;
  i686) arch_words="i686 build (the shipped one; 32-bit Wine under emulation)" ;;
  *) echo "bench-package.sh: unknown build '$arch' (x86_64, i686)" >&2; exit 2 ;;
esac
build=$root/build/$arch
bench=$build/bench
prefix=$build/wineprefix
state=$build/testserver
exe=$build/bin/package_path_benchmark.exe
pki=$build/package-pki
wine64=$VELTO_WINE64
published=$state/root/$VELTO_SITE_PACKAGE_AX

read -r -a sizes <<<"${BENCH_SIZES:-1 16 48}"
repeats=${BENCH_REPEATS:-5}
run_limit=180   # seconds one benchmark process may take

wine_env "$prefix"


# The tests of this tree share the prefix, the server's root and ports
# 443/80 with us (starting the prefix would kill their Wine processes), and
# two builds of one tree at a time spoil each other: wait while a ctest or a
# ninja runs in this tree. Those of other trees use prefixes of their own.
busy() {
  local pid cwd
  for pid in $(pgrep -x ctest; pgrep -x ninja); do
    cwd=$(readlink "/proc/$pid/cwd" 2>/dev/null) || continue
    case $cwd in "$build" | "$build"/*) return 0 ;; esac
  done
  return 1
}

wait_until_idle() {
  local waited=0
  while busy; do
    if [ $waited -ge 300 ]; then
      echo "bench-package.sh: a ctest or a build of $build is still running after 5 minutes;" \
           "try again later" >&2
      exit 1
    fi
    [ $waited -eq 0 ] && echo "waiting for the running ctest or build to finish..."
    sleep 5
    waited=$((waited + 5))
  done
}

wait_until_idle
# BENCH_SKIP_BUILD=1 measures the tree as it was last built.
[ "${BENCH_SKIP_BUILD:-0}" = 1 ] || bash "$root/scripts/build.sh" "$arch"

# Inputs: content-N.bin (N MiB, random, the same bytes at every run) and
# package-N.z, signed like a release package: signer under the
# intermediate, which the package carries, under the built-in root.
mkdir -p "$bench/data"
for size in "${sizes[@]}"; do
  content=$bench/data/content-$size.bin
  package=$bench/data/package-$size.z
  if [ "$(stat -c %s "$content" 2>/dev/null || echo 0)" != $((size * 1048576)) ]; then
    /usr/bin/python3 -c '
import random, sys
size = int(sys.argv[1])
with open(sys.argv[2], "wb") as out:
    out.write(random.Random("velto-bench-%d" % size).randbytes(size * 1048576))
' "$size" "$content"
  fi
  if [ ! -s "$package" ] || [ "$content" -nt "$package" ] || [ "$pki/signer.pem" -nt "$package" ]; then
    sh "$root/tools/sign-package.sh" --key "$pki/signer.key" --cert "$pki/signer.pem" \
      --chain "$pki/intermediate.pem" "$content" "$package"
  fi
done

wait_until_idle
stopped=no
cleanup() {
  [ $stopped = yes ] && return
  stopped=yes
  rm -f "$published"
  "$root/tests/harness/update-server.sh" stop "$state" >/dev/null 2>&1 || true
  wine_prefix_stop "$prefix" || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM
wine_prefix_start "$prefix"
"$root/tests/harness/update-server.sh" start "$state" "$build/bin/trust_root.exe"
mkdir -p "$(dirname "$published")"
rm -f "$published.fault.json" "$state/root/.tls.json"

# run SCENARIO SIZE: one benchmark process. Leaves its result line in
# $result, its other lines in $details and the Unix side's high-water mark
# of resident memory (VmHWM, bytes) in $hwm. The process holds after its
# result until that has been read.
run() {
  local scenario=$1 size=$2
  local dir=$bench/run/$scenario-$size
  rm -rf "$dir" "$dir".*
  mkdir -p "$dir"
  "$wine64" "$exe" "$scenario" "$size" "$(windows_path "$bench/data/package-$size.z")" \
    "$(windows_path "$bench/data/content-$size.bin")" "$(windows_path "$dir")" \
    --hold "$(windows_path "$dir.release")" </dev/null >"$dir.out" 2>"$dir.err" &
  local pid=$! began=$SECONDS code=0
  hwm=0
  while kill -0 "$pid" 2>/dev/null; do
    if grep -qs '^result ' "$dir.out"; then
      hwm=$(awk '/^VmHWM:/ { print $2 * 1024 }' "/proc/$pid/status" 2>/dev/null || echo 0)
      : >"$dir.release"
      break
    fi
    if [ $((SECONDS - began)) -ge $run_limit ]; then
      echo "bench-package.sh: $scenario $size MiB took over $run_limit s; stopped" >&2
      kill -KILL "$pid" 2>/dev/null || true
      break
    fi
    sleep 0.05
  done
  wait "$pid" || code=$?
  result=$(grep '^result ' "$dir.out" || true)
  details=$(grep -v '^result ' "$dir.out" || true)
  if [ $code -ne 0 ] || [ -z "$result" ]; then
    echo "bench-package.sh: $scenario $size MiB failed (exit code $code):" >&2
    [ -n "$result" ] || echo "  no result: did something stop the wine server under it" \
                             "(a ctest of this tree starting)?" >&2
    cat "$dir.out" "$dir.err" >&2
    exit 1
  fi
  rm -rf "$dir" "$dir".*
}

field() {  # field NAME LINE
  sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"
}

median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
maximum() { printf '%s\n' "$@" | sort -g | tail -n 1; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

scenarios=(path read verify)
declare -A med_time peak_ws peak_pf vmhwm peak package_bytes copy_held copy_peak
table=()
for size in "${sizes[@]}"; do
  cp "$bench/data/package-$size.z" "$published"
  package_bytes[$size]=$(stat -c %s "$bench/data/package-$size.z")
  declare -A times=() ws=() pf=() hw=()
  for ((rep = 1; rep <= repeats; rep++)); do
    for scenario in "${scenarios[@]}"; do
      run "$scenario" "$size"
      times[$scenario]+=" $(field seconds "$result")"
      ws[$scenario]+=" $(field peak_working_set "$result")"
      pf[$scenario]+=" $(field peak_pagefile "$result")"
      hw[$scenario]+=" $hwm"
      printf '  %s %-6s %2s MiB run %d: %s s\n' "$arch" "$scenario" "$size" "$rep" \
        "$(field seconds "$result")"
    done
  done
  for scenario in "${scenarios[@]}"; do
    # shellcheck disable=SC2086  # the lists are numbers separated by blanks
    {
      med_time[$scenario,$size]=$(median ${times[$scenario]})
      peak_ws[$scenario,$size]=$(maximum ${ws[$scenario]})
      peak_pf[$scenario,$size]=$(maximum ${pf[$scenario]})
      vmhwm[$scenario,$size]=$(maximum ${hw[$scenario]})
      # The targets' figure: the larger of the two views of the peak. They
      # agree for a 64-bit process; for a 32-bit one the process the script
      # started hands the program to the 32-bit loader in another process,
      # so only the program's own PeakWorkingSet sees its memory.
      peak[$scenario,$size]=$(maximum "${peak_ws[$scenario,$size]}" "${vmhwm[$scenario,$size]}")
    }
  done

  # Where the whole path spends its time and memory: one run with the
  # steps timed, one of the verifier's crypt32 calls one by one.
  run phases "$size"
  table+=("$size MiB, whole path by step (one run, $(field seconds "$result") s in all):")
  while read -r line; do
    case $line in "step "*) ;; *) continue ;; esac
    name=$(sed -n 's/^step name=\(.*\) seconds=.*/\1/p' <<<"$line")
    table+=("$(printf '    %-34s %8.3f s   resident %7s MiB   private %7s MiB' "$name" \
      "$(field seconds "$line")" "$(mib "$(field working_set "$line")")" \
      "$(mib "$(field private "$line")")")")
  done <<<"$details"
  run breakdown "$size"
  # crypt32's copy: what the process gains while the content is fed (our
  # one piece buffer included), once it is all in and at its largest.
  copy_held[$size]=$(awk '/^feed / { split($3, a, "="); split($2, b, "="); print a[2] - b[2] }' <<<"$details")
  copy_peak[$size]=$(awk '/^feed / { split($4, a, "="); split($2, b, "="); print a[2] - b[2] }' <<<"$details")
  table+=("$size MiB, verification calls one by one (content read from the installer, one run):")
  while read -r line; do
    case $line in "step "*) ;; *) continue ;; esac
    name=$(sed -n 's/^step name=\(.*\) seconds=.*/\1/p' <<<"$line")
    table+=("$(printf '    %-44s %8.3f s   resident %7s MiB   private %7s MiB' "$name" \
      "$(field seconds "$line")" "$(mib "$(field working_set "$line")")" \
      "$(mib "$(field private "$line")")")")
  done <<<"$details"
  unset times ws pf hw
done

label() {
  case $1 in
    path) echo "whole path" ;;
    read) echo "bare WinHTTP read" ;;
    verify) echo "bare crypt32 verify" ;;
  esac
}

echo
echo "Installer package path under Wine, $arch_words: median time and largest peak of $repeats runs"
printf '%-8s %-11s %-20s %10s %16s %15s %13s\n' size package scenario "time (s)" \
  "PeakWorkingSet" "PeakPagefile" "VmHWM"
for size in "${sizes[@]}"; do
  for scenario in "${scenarios[@]}"; do
    printf '%-8s %-11s %-20s %10.3f %12s MiB %11s MiB %9s MiB\n' "$size MiB" \
      "$(mib "${package_bytes[$size]}") MiB" "$(label "$scenario")" "${med_time[$scenario,$size]}" \
      "$(mib "${peak_ws[$scenario,$size]}")" "$(mib "${peak_pf[$scenario,$size]}")" \
      "$(mib "${vmhwm[$scenario,$size]}")"
  done
done

echo
echo "Targets, $arch build against its own bare runs (memory: the larger of PeakWorkingSet"
echo "and VmHWM, the peak resident memory of the process)"
missed_time=() missed_peak=()
for size in "${sizes[@]}"; do
  read -r limit verdict ratio < <(awk -v p="${med_time[path,$size]}" -v r="${med_time[read,$size]}" \
    -v v="${med_time[verify,$size]}" 'BEGIN {
      l = r + v
      printf "%.3f %s %.2f\n", l, (p <= l ? "PASS" : "FAIL"), p / l }')
  printf '%-8s time  path %.3f s <= 1.0 x (read %.3f + verify %.3f) = %.3f s   %s (path = %s x (read + verify))\n' \
    "$size MiB" "${med_time[path,$size]}" "${med_time[read,$size]}" "${med_time[verify,$size]}" \
    "$limit" "$verdict" "$ratio"
  [ "$verdict" = PASS ] || missed_time+=("$size MiB")
  read -r above limit verdict ratio < <(awk -v p="${peak[path,$size]}" -v r="${peak[read,$size]}" \
    -v s="${package_bytes[$size]}" 'BEGIN {
      l = 1.5 * s
      printf "%.1f %.1f %s %.2f\n", (p - r) / 1048576, l / 1048576, (p - r <= l ? "PASS" : "FAIL"), (p - r) / s }')
  printf '%-8s peak  path %s MiB - read %s MiB = %s MiB <= 1.5 x the package = %s MiB   %s (%s x the package)\n' \
    "$size MiB" "$(mib "${peak[path,$size]}")" "$(mib "${peak[read,$size]}")" "$above" "$limit" \
    "$verdict" "$ratio"
  [ "$verdict" = PASS ] || missed_peak+=("$size MiB")
  if [ -n "${copy_held[$size]:-}" ]; then
    times_package() { awk -v c="$1" -v s="${package_bytes[$size]}" 'BEGIN { printf "%.2f", c / s }'; }
    printf '%-8s       crypt32 fed the content: %s MiB more once it is all in (%s x the package: its copy),\n' \
      "" "$(mib "${copy_held[$size]}")" "$(times_package "${copy_held[$size]}")"
    printf '%-8s       %s MiB more at the largest (%s x: the copy grown by reallocation holds old and new)\n' \
      "" "$(mib "${copy_peak[$size]}")" "$(times_package "${copy_peak[$size]}")"
  fi
done
summary() {  # summary NAME MISSED...
  local name=$1; shift
  if [ $# -eq 0 ]; then echo "met at every size"; else echo "NOT met at $*"; fi
}
echo "$arch: time target $(summary time "${missed_time[@]}"); peak target $(summary peak "${missed_peak[@]}")"

echo
echo "Where the whole path goes ($arch build)"
printf '%s\n' "${table[@]}"
