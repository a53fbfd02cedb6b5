#!/usr/bin/env python3
"""doctor_json_interface.py OUT.JSON EXIT_CODE DOC VERDICT_CPP

velto-doctor's --json output as the interface scripts across many machines
rely on: every field below is there with its type, no field is there that is
not below, each field is named on the documentation page DOC, and the page's
table of reasons is the code's (VERDICT_CPP): ids and severities. A field
renamed, retyped or added without the page fails here.
"""
import json
import os
import re
import sys

STR, INT, BOOL = "string", "integer", "boolean"
OR_NULL = "|null"
STORED = {"present": BOOL, "type": INT, "size": INT}
SWITCH = {"on": BOOL, "present": BOOL, "value": STR}
EDITION = {"installed": STR, "countsAsInstalled": BOOL, "why": STR, "keyExists": BOOL,
           "version": STORED, "versionText": STR, "debugger": BOOL}
REASON = {"id": STR, "severity": STR, "what": STR, "remedy": STR}

# The interface: a name maps to a type, to an object's fields, or to a
# one-element list for an array of that.
INTERFACE = {
    "verdict": {"next": STR, "line": STR, "exitCode": INT, "package": STR + OR_NULL},
    "reasons": [REASON],
    "machine": {"name": STR, "nameError": STR},
    "service": {"registered": STR, "error": STR, "binaryPath": STR, "binaryFile": STR,
                "quoted": BOOL, "fileExists": BOOL, "isUpdateService": BOOL, "fileKind": STR,
                "startType": STR, "account": STR, "state": STR, "description": BOOL},
    "task": {"scheduler": INT, "registered": STR, "error": STR, "command": STR + OR_NULL,
             "programExists": BOOL + OR_NULL, "hourly": BOOL + OR_NULL,
             "startMinute": INT + OR_NULL, "trigger": STR + OR_NULL, "enabled": BOOL + OR_NULL,
             "account": STR + OR_NULL, "runsAsSystem": BOOL + OR_NULL,
             "unreadable": [STR]},
    "settings": {"path": STR, "exists": BOOL, "folderExists": BOOL, "readsEmptyBecause": STR,
                 "silentAutoUpdateEnable": SWITCH, "autoUpdateDisable": SWITCH,
                 "verboseLogging": SWITCH, "serverDomain": STR, "primaryHost": STR,
                 "secondaryHost": STR, "mistakes": [STR]},
    "proxy": {"read": BOOL, "error": STR, "accessType": STR + OR_NULL, "proxy": STR,
              "bypass": STR,
              "currentUser": {"read": BOOL, "error": STR, "autoDetect": BOOL,
                              "autoConfigUrl": STR, "proxy": STR, "bypass": STR}},
    "schedule": {"lastUpdateCheck": INT, "lastUpdateCheckText": STR,
                 "lastUpdateCheckStored": STORED, "checkFrequency": INT,
                 "checkFrequencyStored": STORED, "updateAttempts": INT + OR_NULL,
                 "updateAttemptsStored": STORED, "due": BOOL, "nextCheck": STR, "now": STR,
                 "nextRun": STR + OR_NULL, "secondsToNextRun": INT + OR_NULL},
    "versions": {"windows": STR, "generation": STR, "activeXExcludedByWindows": BOOL,
                 "activeX": EDITION, "plugin": EDITION},
    "lastRun": {"log": STR, "found": BOOL, "error": STR, "cycleFound": BOOL,
                "records": [dict]},
}

# A log record as the log reader writes it: these are always there, the
# rest only for some kinds of record.
RECORD_ALWAYS = {"line": INT, "kind": STR}
RECORD_SOMETIMES = {"time": STR, "level": STR, "damage": STR, "raw": STR, "text": STR,
                    "code": INT, "name": STR + OR_NULL, "meaning": STR, "codeLevel": STR,
                    "levelMismatch": BOOL, "detail": STR, "detailValue": INT, "detailHex": STR,
                    "detailName": STR, "detailMessage": STR}

NEXT = {"nothing", "give-up", "check", "check-and-update", "unknown"}
EXIT_OF_NEXT = {"check-and-update": {0}, "unknown": {2}}
SEVERITIES = {"stop", "warning", "note"}
ACCESS_TYPES = {"no-proxy", "named-proxy"}

problems = []


def type_ok(value, wanted):
    names = wanted.split("|")
    for name in names:
        if name == "null" and value is None:
            return True
        if name == STR and isinstance(value, str):
            return True
        if name == BOOL and isinstance(value, bool):
            return True
        if name == INT and isinstance(value, int) and not isinstance(value, bool):
            return True
    return False


def check(value, shape, path):
    if isinstance(shape, dict):
        if not isinstance(value, dict):
            problems.append("%s: not an object" % path)
            return
        for name, inner in shape.items():
            if name not in value:
                problems.append("%s.%s: missing" % (path, name))
            else:
                check(value[name], inner, "%s.%s" % (path, name))
        for name in value:
            if name not in shape:
                problems.append("%s.%s: not in the interface" % (path, name))
    elif isinstance(shape, list):
        if not isinstance(value, list):
            problems.append("%s: not an array" % path)
            return
        for i, item in enumerate(value):
            check(item, shape[0], "%s[%d]" % (path, i))
    elif shape is dict:
        if not isinstance(value, dict):
            problems.append("%s: not an object" % path)
            return
        check_record(value, path)
    elif not type_ok(value, shape):
        problems.append("%s: %r is not %s" % (path, value, shape))


def check_record(record, path):
    for name, wanted in RECORD_ALWAYS.items():
        if name not in record or not type_ok(record[name], wanted):
            problems.append("%s.%s: missing or not %s" % (path, name, wanted))
    for name, value in record.items():
        wanted = RECORD_ALWAYS.get(name) or RECORD_SOMETIMES.get(name)
        if wanted is None:
            problems.append("%s.%s: not in the interface" % (path, name))
        elif not type_ok(value, wanted):
            problems.append("%s.%s: %r is not %s" % (path, name, value, wanted))


def paths(shape, prefix):
    """Every documented name, as the page writes it: verdict.next, reasons[].id."""
    if isinstance(shape, dict):
        for name, inner in shape.items():
            path = prefix + ("." if prefix else "") + name
            yield path
            yield from paths(inner, path)
    elif isinstance(shape, list):
        yield from paths(shape[0], prefix + "[]")


def main():
    out, code, doc_path, verdict_cpp = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    with open(out, encoding="utf-8") as f:
        doc = json.load(f)
    check(doc, INTERFACE, "")

    verdict = doc.get("verdict", {})
    if verdict.get("next") not in NEXT:
        problems.append("verdict.next: %r" % verdict.get("next"))
    if verdict.get("exitCode") != code:
        problems.append("verdict.exitCode %r, but the process exited with %d"
                        % (verdict.get("exitCode"), code))
    if code not in EXIT_OF_NEXT.get(verdict.get("next"), {1}):
        problems.append("exit code %d with verdict.next %r" % (code, verdict.get("next")))
    for reason in doc.get("reasons", []):
        if reason.get("severity") not in SEVERITIES:
            problems.append("reasons[].severity: %r" % reason.get("severity"))
    proxy = doc.get("proxy", {})
    if proxy.get("read") and proxy.get("accessType") not in ACCESS_TYPES:
        problems.append("proxy.accessType: %r" % proxy.get("accessType"))

    with open(doc_path, encoding="utf-8") as f:
        page = f.read()
    for path in paths(INTERFACE, ""):
        if "`%s`" % path not in page:
            problems.append("%s: not on %s" % (path, doc_path))
    for name in list(RECORD_ALWAYS) + list(RECORD_SOMETIMES):
        if "`%s`" % name not in page:
            problems.append("lastRun.records[].%s: not on %s" % (name, doc_path))
    for value in sorted(NEXT | SEVERITIES | ACCESS_TYPES):
        if "`%s`" % value not in page:
            problems.append("the value %s: not on %s" % (value, doc_path))

    # The page's table of reasons, "| `id` | severity |", against the code's:
    # the verdict adds each reason by its typed id, whose name the table of
    # names beside it gives.
    names_cpp = os.path.join(os.path.dirname(verdict_cpp), "VerdictNames.cpp")
    with open(names_cpp, encoding="utf-8") as f:
        names = dict(re.findall(r'case ReasonId::(\w+): return "([a-z-]+)";', f.read()))
    with open(verdict_cpp, encoding="utf-8") as f:
        added = set(re.findall(r'Add\(ReasonId::(\w+), Severity::(Stop|Warning|Note)', f.read()))
    code_ids = {(names.get(i, "(unnamed %s)" % i), s.lower()) for i, s in added}
    page_ids = set(re.findall(r"^\| `([a-z-]+)` \| (stop|warning|note) \|", page, re.M))
    for i, s in sorted(code_ids - page_ids):
        problems.append("reason %s (%s): not in the page's table" % (i, s))
    for i, s in sorted(page_ids - code_ids):
        problems.append("reason %s (%s): in the page's table, not in the code" % (i, s))
    if len(code_ids) < 30:
        problems.append("only %d reasons found in %s" % (len(code_ids), verdict_cpp))

    if problems:
        print("\n".join(problems))
        sys.exit(1)
    print("velto-doctor --json: the documented interface, %d reasons; next run: %s, exit %d"
          % (len(code_ids), verdict["next"], code))


main()
