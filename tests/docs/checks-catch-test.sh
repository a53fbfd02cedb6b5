#!/usr/bin/env bash
# checks-catch-test.sh WORK PYTHON: the link and figure checks over a small
# tree of pages with one fault of each kind, and over the same pages mended.
set -euo pipefail
work=$1 python=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/docs/admin" "$work/docs/releases" "$work/tool"
fail() { echo "FAIL: $*" >&2; exit 1; }

# A stand-in for a tool: prints a summary as velto-fleet --json does, its
# figure taken from the first argument, and fails when asked to.
cat >"$work/tool/fleet" <<'TOOL'
#!/bin/sh
[ "$1" = fail ] && { echo "refused" >&2; exit 2; }
printf '{"switched_to_notify": %s, "editions": {"plugin": {"hours_to_90": 23.98}}, "list": [1234567]}\n' "$1"
TOOL
chmod +x "$work/tool/fleet"

cat >"$work/README.md" <<'PAGE'
See [troubleshooting.md](docs/admin/troubleshooting.md#nothing-happens) and
[the releases](docs/releases/README.md#what-clients-fetch).
PAGE
cat >"$work/docs/admin/troubleshooting.md" <<'PAGE'
# Troubleshooting
## Nothing happens
Back to [README.md](../../README.md), [releases.md](../releases/README.md),
[events](events.md), [fetch](../releases/README.md#what-clients-get).
Code that shows a link is no link: `[x](nowhere.md)`.

    [an example](nowhere.md)
PAGE
cat >"$work/docs/releases/README.md" <<'PAGE'
# Releasing
## What clients fetch
<!-- run good in docs: fleet 21465.0039 -->
<!-- run big in docs: fleet 53662500 -->
| a | 21,465 <!-- figure good switched_to_notify int --> |
| b | 53.7 million <!-- figure big switched_to_notify millions --> and 23.9 h <!-- figure good editions.plugin.hours_to_90 f1 --> |
| c | 1,234,567 <!-- figure good list.0 int --> |

Markers shown as examples are not run: `<!-- run shown in NOWHERE: fleet 1 -->`

    <!-- run block in NOWHERE: fleet 2 -->
    | 3 <!-- figure block switched_to_notify int --> |
PAGE

# Links: a missing page, a missing anchor, a page name that leads elsewhere.
set +e
out=$("$python" "$here/check-links.py" "$work"); rc=$?
set -e
echo "$out"
[ $rc -eq 1 ] || fail "check-links exited $rc over three broken links"
grep -q 'troubleshooting.md:4: (events.md) no such file' <<<"$out" || fail "missing page not found"
grep -q 'no heading with the anchor #what-clients-get' <<<"$out" || fail "missing anchor not found"
grep -q 'named releases.md but leads to docs/releases/README.md' <<<"$out" || fail "misnamed link not found"
[ "$(grep -c '^docs/' <<<"$out")" -eq 3 ] || fail "links that hold were reported"

# Figures: 23.9 is not 23.98 written with one decimal (24.0).
set +e
out=$("$python" "$here/check-figures.py" "$work" fleet="$work/tool/fleet"); rc=$?
set -e
echo "$out"
[ $rc -eq 1 ] || fail "check-figures exited $rc over one wrong figure"
grep -q 'the page says 23.9, good prints 24.0 for editions.plugin.hours_to_90' <<<"$out" ||
  fail "the wrong figure was not named"
grep -q '4 figures, 1 differ' <<<"$out" || fail "figures that hold were reported"

# A run that fails is reported, not taken for figures that hold.
sed -i 's/fleet 53662500/fleet fail/' "$work/docs/releases/README.md"
set +e
out=$("$python" "$here/check-figures.py" "$work" fleet="$work/tool/fleet"); rc=$?
set -e
[ $rc -eq 1 ] && grep -q 'run big exited with 2: refused' <<<"$out" || fail "a failing run passed: $out"

# Mended, both pass.
sed -i 's/fleet fail/fleet 53662500/; s/23.9 h/24.0 h/' "$work/docs/releases/README.md"
sed -i 's/\[events\](events.md), \[fetch\](..\/releases\/README.md#what-clients-get)/[fetch](..\/releases\/README.md#what-clients-fetch)/; s/\[releases.md\]/[README.md]/' \
  "$work/docs/admin/troubleshooting.md"
"$python" "$here/check-links.py" "$work" || fail "check-links refused mended pages"
"$python" "$here/check-figures.py" "$work" fleet="$work/tool/fleet" || fail "check-figures refused mended pages"
echo "checks-catch: ok"
