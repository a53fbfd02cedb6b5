#!/usr/bin/env bash
# velto-doctor-cli.sh WORKDIR DOCTOR...: the doctor as a script runs it. Its
# --json output is one valid JSON object with every section, its exit code
# is the verdict's, and wrong usage exits with 2; its fields are the ones
# docs/admin/doctor-json.md documents (doctor_json_interface.py). It only
# reads the prefix, so it runs beside the tests that change it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
work=$1; shift
mkdir -p "$work"
cd "$work"

set +e
"$@" --json </dev/null >out.json 2>err.txt; code=$?
"$@" --no-such-option </dev/null >usage.txt 2>&1; usage=$?
set -e

[ "$usage" = 2 ] || { echo "wrong usage exited with $usage, not 2"; exit 1; }
python3 - "$code" out.json <<'PY'
import json, sys
code = int(sys.argv[1])
with open(sys.argv[2], encoding="utf-8") as f:
    doc = json.load(f)
for section in ("verdict", "reasons", "service", "task", "settings", "schedule", "versions",
                "lastRun"):
    assert section in doc, "no section " + section
verdict = doc["verdict"]
assert code in (0, 1, 2), "exit code %d" % code
assert verdict["exitCode"] == code, (verdict, code)
assert (code == 0) == (verdict["next"] == "check-and-update"), verdict
for reason in doc["reasons"]:
    assert reason["severity"] in ("stop", "warning", "note"), reason
    assert reason["id"] and reason["what"], reason
if code == 1:
    assert doc["reasons"] and doc["reasons"][0]["severity"] == "stop", doc["reasons"][:1]
if code == 2:
    assert verdict["next"] == "unknown", verdict
    assert verdict["line"].startswith("The doctor cannot judge "), verdict["line"]
else:
    assert verdict["line"].startswith("The next hourly run "), verdict["line"]
print("velto-doctor --json: valid, next run:", verdict["next"], "exit", code)
PY
python3 "$here/doctor_json_interface.py" out.json "$code" "$src/docs/admin/doctor-json.md" \
  "$src/doctor/Verdict.cpp"
