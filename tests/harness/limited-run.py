#!/usr/bin/env python3
"""limited-run.py [--gtest-xml FILE] SECONDS COMMAND...: runs one test under
a time limit.

COMMAND's exit code is passed on. When it is still running after SECONDS,
it and every process it started are killed, a line says so on standard
error, and the exit code is 124.

--gtest-xml: COMMAND is a GoogleTest program run by Wine, told through
GTEST_OUTPUT to write its report to FILE when its run is over. A Windows
process that dies under Wine without ending itself (the emulator killed by
a signal, say) leaves its parent exit code 0, so an exit code of 0 counts
only with the report written; without it the test fails.

"Every process it started" includes the ones that no longer look like its
children: Wine starts a Windows program by forking twice, so the program's
Unix parent is gone at once and it would be handed to init. This process
makes itself the subreaper of everything below it (PR_SET_CHILD_SUBREAPER),
so such orphans become its children and are found, and killed, with the
rest. Processes that the test only asked another process to start (a
service started by Wine's service manager) belong to that process, not to
the test; the test's own clean-up is for them.

When COMMAND ends by itself, whatever it started and left running is
killed as well, so that no test leaves Wine processes of its own to the
next one.
"""

import ctypes
import os
import signal
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36


def descendants(root):
    """PIDs below root, by walking the parent links in /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, pending = [], [root]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def kill_below(me):
    """Kills every process below this one, until none is left; returns what it found."""
    seen = {}
    for _ in range(50):
        pids = descendants(me)
        if not pids:
            break
        for pid in pids:
            seen.setdefault(pid, command_line(pid))
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        reap()
        time.sleep(0.1)
    return seen


def reap():
    """Collects every child that has ended (orphans handed to us included)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def windows_path(path):
    """The path as Wine sees it: drive Z: is the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_reaping(test, deadline):
    """The test's exit code, or None at the deadline. Orphans that end on
    the way are collected at once: a daemon that the test started and
    stopped must be gone, not a zombie that still answers to its pid."""
    while True:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            pid, status = 0, 0
        if pid == test:
            return os.waitstatus_to_exitcode(status)
        if pid != 0:
            continue
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.05)


def main():
    args = sys.argv[1:]
    report = None
    if args[:1] == ["--gtest-xml"] and len(args) > 1:
        report = args[1]
        args = args[2:]
    if len(args) < 2:
        sys.stderr.write("usage: limited-run.py [--gtest-xml FILE] SECONDS COMMAND...\n")
        return 2
    limit = float(args[0])
    if report:
        if os.path.exists(report):
            os.remove(report)
        os.environ["GTEST_OUTPUT"] = "xml:" + windows_path(report)
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.stderr.write(f"limited-run: cannot become a subreaper (errno {ctypes.get_errno()})\n")
        return 2
    me = os.getpid()
    test = subprocess.Popen(args[1:])
    # ctest stops a test with SIGTERM when its own limit strikes first;
    # nothing started here outlives that either.
    signal.signal(signal.SIGTERM, lambda *_: (kill_below(me), os._exit(143)))
    code = wait_reaping(test.pid, time.monotonic() + limit)
    if code is None:
        killed = kill_below(me)
        sys.stdout.flush()
        sys.stderr.write(f"limited-run: still running after {limit:g} s; killed "
                         f"{len(killed)} process(es) it started:\n")
        for pid, line in sorted(killed.items()):
            sys.stderr.write(f"  {pid} {line}\n")
        return 124
    left = kill_below(me)
    if left:
        sys.stderr.write(f"limited-run: the test left {len(left)} process(es) running; killed:\n")
        for pid, line in sorted(left.items()):
            sys.stderr.write(f"  {pid} {line}\n")
    if code == 0 and report and not os.path.exists(report):
        sys.stderr.write("limited-run: the test program ended without finishing its run "
                         "(no report written): it died\n")
        return 1
    return code


if __name__ == "__main__":
    sys.exit(main())
