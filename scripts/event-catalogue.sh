#!/usr/bin/env bash
# event-catalogue.sh check|write PAGE VELTO_LOG...
#
# The "## Catalogue" section of the events page is velto-log's own catalogue
# (`velto-log --catalogue`), which is built from the same header as the
# service. `write` replaces the table in PAGE with what velto-log prints;
# `check` exits 1 and shows the difference when they disagree. VELTO_LOG is
# the command that runs velto-log (under Wine: the emulator, then the .exe).
set -euo pipefail
action=${1:?usage: event-catalogue.sh check|write PAGE VELTO_LOG...}
page=${2:?usage: event-catalogue.sh check|write PAGE VELTO_LOG...}
shift 2
[ $# -gt 0 ] || { echo "event-catalogue.sh: no velto-log command" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM HUP

"$@" --catalogue | tr -d '\r' >"$work/code.md"
[ -s "$work/code.md" ] || { echo "event-catalogue.sh: velto-log printed no catalogue" >&2; exit 1; }

# The page: everything before the catalogue's table, the table, and whatever
# follows it (a next heading, or nothing).
awk -v head="$work/head" -v table="$work/table" -v tail="$work/tail" '
  state == 0 { print > head; if ($0 == "## Catalogue") state = 1; next }
  state == 1 && /^\|/ { print > table; state = 2; next }
  state == 1 { print > head; next }
  state == 2 && /^\|/ { print > table; next }
  state == 2 { state = 3 }
  state == 3 { print > tail }
' "$page"
[ -f "$work/head" ] && grep -qx '## Catalogue' "$work/head" ||
  { echo "event-catalogue.sh: $page has no \"## Catalogue\" section" >&2; exit 1; }
touch "$work/table" "$work/tail"

case $action in
  check)
    if ! diff -u --label "$page" --label "velto-log --catalogue" "$work/table" "$work/code.md"; then
      echo "event-catalogue.sh: the catalogue in $page differs from the code's;" \
           "run: bash scripts/event-catalogue.sh write $page build/native/bin/velto-log" >&2
      exit 1
    fi
    echo "event-catalogue.sh: $page matches the code's catalogue ($(grep -c '^| [0-9]' "$work/code.md") codes)" ;;
  write)
    cat "$work/head" "$work/code.md" "$work/tail" >"$work/page"
    cat "$work/page" >"$page"
    echo "event-catalogue.sh: wrote $(grep -c '^| [0-9]' "$work/code.md") codes into $page" ;;
  *)
    echo "event-catalogue.sh: unknown action '$action' (check, write)" >&2
    exit 2 ;;
esac
