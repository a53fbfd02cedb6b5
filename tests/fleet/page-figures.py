#!/usr/bin/env python3
"""page-figures.py VELTO_FLEET DOCS [--print]

Runs velto-fleet on the examples of docs/releases/scale.md and
docs/releases/fleet-json.md as the pages run them (from docs/fleet), and
checks that each figure the pages quote is what the tool prints: every line
below, filled in from a run, must stand in its page word for word. The JSON
page's example output must equal a run of its command, and every field of
the tool's JSON must be named in its table. --print shows the filled lines
instead of checking them (for updating a page after a change of the model).
"""
import json
import math
import os
import re
import subprocess
import sys

fleet, docs = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
show = "--print" in sys.argv[3:]
examples = os.path.join(docs, "fleet")

SERIES = ["--release", "series/1.xml@0"] + [
    a for i in range(2, 9) for a in ("--release", "series/%d.xml@%d" % (i, (i - 1) * 2))]
RUNS = {
    "f1": ["example.json", "--release", "good-f1.xml"],
    "f2": ["example.json", "--release", "good-f2.xml"],
    "f3": ["example.json", "--release", "good-f3.xml"],
    "refused": ["refused.json", "--release", "good-f1.xml"],
    "other": ["other-version.json", "--release", "good-f1.xml"],
    "other-no-reset": ["other-version-no-reset.json", "--release", "good-f1.xml"],
    "series": ["example.json"] + SERIES + ["--days", "17"],
    "series-no-reset": ["no-reset.json"] + SERIES + ["--days", "17"],
}
JSON_EXAMPLE = ["example.json", "--release", "good-f1.xml", "--machines", "10000", "--days", "2"]


def run(args):
    done = subprocess.run([fleet] + args + ["--json"], cwd=examples, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("FAIL: velto-fleet %s: exit %d\n%s" % (" ".join(args), done.returncode, done.stderr))
    return json.loads(done.stdout)


def figures(s):
    doc, pkg = s["hosts"]["document"], s["hosts"]["packages"]
    seconds = s["days"] * 86400
    f = {
        "doc_peak": doc["peak_requests_per_second"], "doc_mean": doc["mean_requests_per_second"],
        "pkg_peak": pkg["peak_requests_per_second"],
        "pkg_per_hour": pkg["mean_requests_per_second"] * 3600 / 1e6,
        "pkg_peak_minute": pkg["peak_requests_per_second"] * 60,
        "doc_peak_minute": doc["peak_requests_per_second"] * 60,
        "gbit_peak": pkg["peak_bits_per_second"] / 1e9, "gbit_mean": pkg["mean_bits_per_second"] / 1e9,
        "pb": pkg["mean_bits_per_second"] * seconds / 8 / 1e15,
        "launches_m": s["launches"] / 1e6, "notify": s["switched_to_notify"],
        "notify_m": s["switched_to_notify"] / 1e6,
    }
    for day in (1, 2, 7, 8, 9, 14):
        if day <= len(s["notify_by_day"]):
            f["notify_d%d" % day] = s["notify_by_day"][day - 1]
            f["notify_d%d_m" % day] = s["notify_by_day"][day - 1] / 1e6
    for short, name in (("ax", "activex"), ("pl", "plugin")):
        e = s["editions"][name]
        f[short + "_managed_m"] = e["managed_machines"] / 1e6
        f[short + "_current"] = e["current_share_end"] * 100
        f[short + "_notify"] = e["switched_to_notify"]
        for mark in (50, 90, 99):
            f["%s%d" % (short, mark)] = e["hours_to_%d" % mark]
    f["days90"] = max(f["ax90"], f["pl90"]) / 24 if f["ax90"] and f["pl90"] else None
    f["release90"] = [(r["activex_hours_to_90"], r["plugin_hours_to_90"]) for r in s["releases"]]
    return f


# (page, run, the line as the page writes it)
LINES = [
    ("scale.md", "f1", "| 1 | {doc_peak:,.0f} / {doc_mean:,.0f} requests/s | {pkg_peak:,.0f} requests/s | "
     "{gbit_peak:.1f} / {gbit_mean:.1f} Gbit/s | {ax90:.1f} h / {pl90:.1f} h ({days90:.1f} days) |"),
    ("scale.md", "f2", "| 2 | {doc_peak:,.0f} / {doc_mean:,.0f} requests/s | {pkg_peak:,.0f} requests/s | "
     "{gbit_peak:.1f} / {gbit_mean:.1f} Gbit/s | {ax90:.1f} h / {pl90:.1f} h ({days90:.1f} days) |"),
    ("scale.md", "f3", "| 3 | {doc_peak:,.0f} / {doc_mean:,.0f} requests/s | {pkg_peak:,.0f} requests/s | "
     "{gbit_peak:.1f} / {gbit_mean:.1f} Gbit/s | {ax90:.1f} h / {pl90:.1f} h ({days90:.1f} days) |"),
    ("scale.md", "f1", "ActiveX is installed and updatable (not Windows 8 or later, not a\n"
     "debugger build) on {ax_managed_m:.2f} million of them, the plug-in on {pl_managed_m:.0f} million."),
    ("scale.md", "f1", "By the end {ax_current:.2f} % of the updatable machines of each edition are\n"
     "current, not all: the {notify:,} machines in notify mode"),
    ("scale.md", "f1", "99 % after {ax99:.0f} h"),
    ("scale.md", "f2", "{ax99:.0f} h"),
    ("scale.md", "f3", "{ax99:.0f} h at frequency 3"),
    ("scale.md", "f1", "{launches_m:.1f} million installers run"),
    ("scale.md", "f1", "(about {pb:.1f} PB over the fortnight"),
    ("scale.md", "f1", "brings {doc_peak_minute:,.0f} document requests and {pkg_peak_minute:,.0f} package downloads"),
    ("scale.md", "f1", "| good (for comparison) | {notify_d1:,} | {notify_d7:,} | {notify_d14:,} | "
     "{launches_m:.1f} million | {pkg_per_hour:.2f} million | {gbit_peak:.1f} / {gbit_mean:.1f} Gbit/s |"),
    ("scale.md", "refused", "| package refused | {notify_d1:,} | {notify_d7:,} | {notify_d14:,} | "
     "{launches_m:.0f} | {pkg_per_hour:.2f} million | {gbit_peak:.1f} / {gbit_mean:.1f} Gbit/s |"),
    ("scale.md", "other-no-reset", "| another version, resets nothing | {notify_d1:,} | {notify_d7:,} | "
     "{notify_d14:,} | {launches_m:.1f} million | {pkg_per_hour:.2f} million | "
     "{gbit_peak:.1f} / {gbit_mean:.1f} Gbit/s |"),
    ("scale.md", "other", "| another version, keeps the contract | {notify_d1:,} | {notify_d7:,} | "
     "{notify_d14:,} | {launches_m:,.0f} million | {pkg_per_hour:.2f} million | "
     "{gbit_peak:,.1f} / {gbit_mean:,.1f} Gbit/s |"),
    ("scale.md", "refused", "{notify_d7_m:.1f}\nmillion after 7 days); {notify_d8_m:.1f} million follow on day 8 and "
     "{notify_d9_m:.1f} million are\nlost by the end of day 9."),
    ("scale.md", "refused", "The package host serves {pb:.1f} PB over the fortnight for nothing"),
    ("scale.md", "other-no-reset", "Within one day {notify_d1_m:.1f} million\nmachines are lost"),
    ("scale.md", "other-no-reset", "({gbit_peak:.1f} Gbit/s, {pkg_peak:,.0f} downloads per second)"),
    ("scale.md", "other-no-reset", "document host nearly three times ({doc_peak:,.0f} requests/s)"),
    ("scale.md", "other", "{gbit_mean:,.0f} Gbit/s on average, {pb:,.0f} PB over the fortnight"),
    ("scale.md", "other", "{launches_m:,.0f} million installer runs"),
    ("scale.md", "series", "only the {notify:,} machines above end in notify mode"),
    ("scale.md", "series-no-reset", "After 7 days {notify_d7_m:.1f} million machines are in notify mode"),
    ("scale.md", "series-no-reset", "all {notify_m:.1f} million"),
]


def fill(template, f):
    try:
        return template.format(**f)
    except (TypeError, ValueError):  # a figure the run does not have (null)
        return None


def main():
    summaries = {name: run(args) for name, args in RUNS.items()}
    figs = {name: figures(s) for name, s in summaries.items()}
    pages = {name: open(os.path.join(docs, "releases", name), encoding="utf-8").read()
             for name in ("scale.md", "fleet-json.md")}
    # A quoted line may wrap anywhere in its page.
    flat = {name: " ".join(text.split()) for name, text in pages.items()}
    failures = []
    for page, name, template in LINES:
        line = fill(template, figs[name])
        if show:
            print("%s [%s]: %s" % (page, name, line))
        elif line is None or " ".join(line.split()) not in flat[page]:
            failures.append("%s does not say what the %s run prints:\n    %s" % (page, name, line))
    for r in figs["series"]["release90"]:
        if not (r[0] and r[1] and 22 < r[0] < 26 and 22 < r[1] < 26):
            failures.append("scale.md: a series release does not reach 90 %% in about 24 hours: %s" % (r,))

    # The JSON page: its example is a run of its command, and it names every field.
    example = run(JSON_EXAMPLE)
    page = pages["fleet-json.md"]
    block = re.search(r"```json\n(.*?)```", page, re.S)
    if show:
        print(json.dumps(example, indent=2))
    elif not block or not close(json.loads(block.group(1)), example):
        failures.append("fleet-json.md: the example output is not what `velto-fleet %s --json` prints"
                        % " ".join(JSON_EXAMPLE))
    for field in sorted(set(fields(example))):
        if "`%s`" % field not in page:
            failures.append("fleet-json.md does not document `%s`" % field)
    if failures:
        sys.exit("FAIL: " + "\n".join(failures))
    print("page figures: %d lines and the JSON page agree with the tool" % len(LINES))


def close(a, b):
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(close(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(close(x, y) for x, y in zip(a, b))
    if isinstance(a, float) or isinstance(b, float):
        return isinstance(a, (int, float)) and isinstance(b, (int, float)) and math.isclose(a, b, rel_tol=1e-9)
    return a == b


def fields(value, prefix=""):
    """Every field's path, lists written as name[], hosts and editions as <host>, <edition>."""
    if isinstance(value, dict):
        for key, inner in value.items():
            key = {"hosts": "<host>", "editions": "<edition>"}.get(prefix, key)
            path = prefix + ("." if prefix else "") + key
            yield path
            yield from fields(inner, path)
    elif isinstance(value, list):
        for inner in value[:1]:
            yield from fields(inner, prefix + "[]")


main()
