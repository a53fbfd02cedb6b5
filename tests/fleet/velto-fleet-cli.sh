#!/usr/bin/env bash
# velto-fleet-cli.sh <scratch folder> <velto-fleet> <docs/fleet>
# Runs the built velto-fleet over the example fleet as a release manager
# does, and checks the JSON summary, the CSV, the chart and the errors.
set -euo pipefail
dir=$1 fleet=$2 examples=$3
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"

fail() { echo "FAIL: $*" >&2; for f in out.txt err.txt; do [ -f $f ] && { echo "--- $f:" >&2; cat $f >&2; }; done; exit 1; }

# A small fleet, two releases: the second a day later.
"$fleet" "$examples/example.json" --machines 20000 --days 3 \
  --release "$examples/good-f1.xml" --release "$examples/good-f2.xml@1" \
  --json --csv minutes.csv --chart chart.png >out.txt 2>err.txt || fail "exit code $?"
python3 - out.txt <<'PY' || fail "the JSON summary"
import json, sys
s = json.load(open(sys.argv[1]))
assert s["machines"] == 20000 and s["days"] == 3 and s["mode"] == "cohorts", s
for host in ("document", "packages"):
    assert s["hosts"][host]["peak_requests_per_second"] > s["hosts"][host]["mean_requests_per_second"] > 0, host
for edition in ("activex", "plugin"):
    e = s["editions"][edition]
    assert 0.9 < e["current_share_end"] <= 1.0, e
    assert e["hours_to_90"] is not None and 0 < e["hours_to_90"] < 48, e
    assert 0 <= e["switched_to_notify"] <= s["switched_to_notify"], e
assert [r["day"] for r in s["releases"]] == [0, 1], s["releases"]
assert [r["check_frequency"] for r in s["releases"]] == [1, 2], s["releases"]
assert s["switched_to_notify"] >= 0 and len(s["notify_by_day"]) == 3
PY
[ "$(wc -l <minutes.csv)" -eq $((3 * 1440 + 1)) ] || fail "CSV rows: $(wc -l <minutes.csv)"
head -1 minutes.csv | grep -q '^minute,day,document_requests,activex_package_requests,plugin_package_requests,' ||
  fail "CSV header"
if command -v gnuplot >/dev/null; then
  [ "$(head -c 8 chart.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "chart.png is no PNG"
fi

# Names reach no program as commands: a leading | or < once made gnuplot run
# the rest of the name. Now each names a file, written as it is.
if command -v gnuplot >/dev/null; then
  "$fleet" "$examples/example.json" --machines 1000 --days 1 --release "$examples/good-f1.xml" \
    --chart "|touch chart-ran; echo x.png" --csv "<touch csv-ran; echo" \
    >out.txt 2>err.txt || fail "exit code $? with odd names"
  [ ! -e chart-ran ] && [ ! -e csv-ran ] || fail "a file name ran a command"
  [ "$(head -c 8 "|touch chart-ran; echo x.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "no chart under its odd name"
  [ "$(wc -l <"<touch csv-ran; echo")" -eq 1441 ] || fail "no CSV under its odd name"
fi

# Without gnuplot the chart is skipped, said so, and the rest still done.
PATH=/nonexistent "$fleet" "$examples/example.json" --machines 1000 --days 1 \
  --release "$examples/good-f1.xml" --chart nochart.png >out.txt 2>err.txt || fail "exit code $? without gnuplot"
grep -qF 'gnuplot is not installed (Debian package gnuplot-nox); the chart step is skipped' err.txt ||
  fail "no word on the skipped chart"
[ ! -e nochart.png ] || fail "a chart without gnuplot"
grep -q '^fleet of 1,000 machines over 1 day$' out.txt || fail "the text summary"

# The same fleet machine by machine.
"$fleet" "$examples/example.json" --machines 2000 --days 1 --per-machine --seed 3 \
  --release "$examples/good-f1.xml" --json >out.txt 2>err.txt || fail "exit code $? per machine"
grep -q '"mode":"per-machine"' out.txt || fail "per-machine mode"

# Refused inputs: exit 2 and a word on what is wrong.
printf '<html><body>Not found</html>' >notfound.xml
set +e
"$fleet" "$examples/example.json" --release notfound.xml >out.txt 2>err.txt
code=$?
set -e
[ "$code" = 2 ] || fail "a refused document gave exit code $code"
grep -qF 'notfound.xml: the service refuses this version document (event 1431)' err.txt || fail "the refusal"
set +e
"$fleet" "$examples/example.json" --release "$examples/good-f1.xml@1" >out.txt 2>err.txt
code=$?
set -e
[ "$code" = 2 ] && grep -qF 'the first release is published on day 0' err.txt || fail "a first release on day 1"
echo "velto-fleet command line: ok"
