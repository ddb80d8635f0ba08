#!/usr/bin/env python3
"""The benches' tables in docs/performance.md: a run replaces its own section, never
another's, never appends, and writes nothing where the document has no single pair
of markers for it. And the document in the tree has a pair for each bench it names.

    tests/bench/perf_doc_test.py       exit 0 all passed, 1 a failure
"""
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testbed", "pylib"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testbed", "bench"))
from benchlib import perf_doc  # noqa: E402
from checks import Check, Tally  # noqa: E402

DOC = """# Performance

Targets, by hand.

<!-- bench:loopback-256MiB -->
old loopback table
<!-- /bench:loopback-256MiB -->

Between the sections, by hand.

<!-- bench:loopback-256MiB-2cores -->
old two-core table
<!-- /bench:loopback-256MiB-2cores -->

<!-- bench:link-fibre -->
<!-- /bench:link-fibre -->
"""


def Written(doc, key, table):
    """The document after one write of the table, or the exception it raised."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "performance.md")
        with open(path, "w") as f:
            f.write(doc)
        try:
            perf_doc.Write(key, table, "scripts/bench --write-doc", doc=path)
        except perf_doc.MissingSection as e:
            return e, open(path).read()
        return None, open(path).read()


def Section(doc, key):
    found = re.search(r"^<!-- bench:%s -->\n(.*?)^<!-- /bench:%s -->$" % (re.escape(key), re.escape(key)), doc,
                      re.M | re.S)
    return found.group(1) if found else None


def Replacing():
    error, once = Written(DOC, "loopback-256MiB", "| run | wall s |\n|---|---:|\n| ours | 1.00 |")
    Check("a run's table replaces its own section", error is None and "| ours | 1.00 |" in Section(once, "loopback-256MiB")
          and "old loopback table" not in once, once)
    Check("the section names the command the table came from",
          Section(once, "loopback-256MiB").startswith("`scripts/bench --write-doc`, "), once)
    # A key that begins like another's: the longer one's section is left as it was.
    Check("the text around and the other sections stay as they were",
          once.replace(Section(once, "loopback-256MiB"), "") == DOC.replace("old loopback table\n", ""), once)
    error, twice = Written(once, "loopback-256MiB", "| run | wall s |\n|---|---:|\n| ours | 2.00 |")
    Check("a second run replaces the first, the document the same length",
          "| ours | 2.00 |" in twice and "| ours | 1.00 |" not in twice and len(twice) == len(once), twice)
    error, empty = Written(DOC, "link-fibre", "| run |")
    Check("an empty section is filled", "| run |" in Section(empty, "link-fibre"), empty)


def Refusing():
    cases = [
        ("no pair for the bench", DOC, "windows-256MiB"),
        ("the opening marker only", DOC.replace("<!-- /bench:link-fibre -->\n", ""), "link-fibre"),
        ("the pair twice", DOC + "<!-- bench:link-fibre -->\n<!-- /bench:link-fibre -->\n", "link-fibre"),
        ("closing before opening", DOC.replace("<!-- bench:link-fibre -->\n<!-- /bench:link-fibre -->",
                                               "<!-- /bench:link-fibre -->\n<!-- bench:link-fibre -->"), "link-fibre"),
        ("a marker inside a line", DOC.replace("<!-- bench:link-fibre -->", "see <!-- bench:link-fibre -->"),
         "link-fibre"),
    ]
    for name, doc, key in cases:
        error, after = Written(doc, key, "| new table |")
        Check("refused, the document untouched: " + name, error is not None and after == doc, after)


def TheTreesDocument():
    text = open(perf_doc.DOC).read()
    opened = re.findall(r"^<!-- bench:(\S+) -->$", text, re.M)
    closed = re.findall(r"^<!-- /bench:(\S+) -->$", text, re.M)
    Check("docs/performance.md: every section opened is closed, once each",
          opened and opened == closed and len(set(opened)) == len(opened), (opened, closed))
    for key in opened:
        error, _ = Written(text, key, "| table |")
        Check("docs/performance.md takes the table of " + key, error is None, error)


Replacing()
Refusing()
TheTreesDocument()
sys.exit(Tally())
