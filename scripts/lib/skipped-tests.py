#!/usr/bin/env python3
"""Names every test that ctest counted as skipped, with the reason the test gave.

  skipped-tests.py JUNIT_XML [LABEL]

Reads the JUnit file that `ctest --output-junit` wrote and prints one line per
skipped test, then "LABEL: N skipped" (N may be 0). Skips come from GoogleTest's
GTEST_SKIP, whose message follows its "Skipped" line in the test's output.
"""
import sys
import xml.etree.ElementTree as ElementTree


def Reason(output):
    lines = [line.strip() for line in (output or "").splitlines()]
    for i, line in enumerate(lines):
        if line.endswith("Skipped") and i + 1 < len(lines) and lines[i + 1]:
            return lines[i + 1]
    return "no reason given"


def Main():
    path = sys.argv[1]
    label = sys.argv[2] if len(sys.argv) > 2 else "tests"
    try:
        cases = ElementTree.parse(path).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        print("%s: cannot read %s: %s" % (label, path, error))
        return 0
    skipped = []
    for case in cases:
        if case.get("status") == "notrun" or case.find("skipped") is not None:
            output = case.findtext("system-out") or ""
            skipped.append((case.get("name"), Reason(output)))
    for name, reason in skipped:
        print("  skipped %s: %s" % (name, reason))
    print("%s: %d skipped" % (label, len(skipped)))
    return 0


if __name__ == "__main__":
    sys.exit(Main())
