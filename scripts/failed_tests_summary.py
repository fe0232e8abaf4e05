#!/usr/bin/env python3
"""Prints, for each test that failed in the given CTest build folders, the end of
its output, read back from CTest's own log. The test runs print the failures'
output where they happen, which the long output after them pushes out of view;
this puts it last.

Usage: failed_tests_summary.py BUILD_DIR...
"""
import os
import re
import sys

TAIL_LINES = 30


def failed_names(build):
    path = os.path.join(build, "Testing", "Temporary", "LastTestsFailed.log")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return [line.split(":", 1)[1].strip() for line in f if ":" in line]
    except OSError:
        return []


def outputs(build):
    """Each test's output in the last run, by name."""
    path = os.path.join(build, "Testing", "Temporary", "LastTest.log")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return {}
    found = {}
    block = re.compile(r'^\d+/\d+ Test: ([^\n]+)\n.*?^Output:\n-+\n(.*?)^<end of output>', re.M | re.S)
    for match in block.finditer(text):
        found[match.group(1)] = match.group(2)
    return found


def main():
    for build in sys.argv[1:]:
        names = failed_names(build)
        if not names:
            continue
        logged = outputs(build)
        for name in names:
            lines = logged.get(name, "(no output recorded)\n").splitlines()
            print("==== %s: %s (its last %d lines)" % (build, name, min(TAIL_LINES, len(lines))))
            print("\n".join(lines[-TAIL_LINES:]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
