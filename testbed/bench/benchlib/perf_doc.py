"""docs/performance.md keeps the latest table of each bench between a pair of markers

    <!-- bench:KEY -->
    ...
    <!-- /bench:KEY -->

and the text around the pairs (the targets, what the columns mean) is written by
hand. A run given --write-doc replaces what lies between its own pair and nothing
else: the document never grows by a run. A bench whose pair is not in the document
writes nothing there; a maintainer adds the pair where its table belongs."""
import datetime
import os
import re
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
DOC = os.path.join(ROOT, "docs", "performance.md")


class MissingSection(Exception):
    pass


def Markers(key):
    return "<!-- bench:%s -->" % key, "<!-- /bench:%s -->" % key


def Replace(text, key, body):
    """text with the lines between key's pair of markers replaced by body. The pair must
    be there once, opening before closing, each marker on a line of its own."""
    begin, end = Markers(key)
    found = [(m.start(), m.end()) for m in re.finditer(r"^%s$" % re.escape(begin), text, re.M)]
    closing = [(m.start(), m.end()) for m in re.finditer(r"^%s$" % re.escape(end), text, re.M)]
    if len(found) != 1 or len(closing) != 1 or closing[0][0] < found[0][1]:
        raise MissingSection("%s holds no single pair %s ... %s" % (os.path.relpath(DOC, ROOT), begin, end))
    return text[:found[0][1]] + "\n" + body.strip("\n") + "\n" + text[closing[0][0]:]


def Revision():
    """The commit the bench ran from, and whether the tree differed from it (the
    document itself aside: it is what the run writes)."""
    def Git(*args):
        return subprocess.run(["git", "-C", ROOT] + list(args), capture_output=True, text=True)
    head = Git("rev-parse", "--short", "HEAD")
    if head.returncode != 0:
        return "an unknown commit"
    changed = Git("status", "--porcelain", "--untracked-files=no", "--", ".", ":!docs/performance.md").stdout.strip()
    return "commit %s%s" % (head.stdout.strip(), " with changes not committed" if changed else "")


def Write(key, table, command, doc=DOC):
    """Puts the table into the document's section key, headed by how and when it was made."""
    with open(doc) as f:
        text = f.read()
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    body = "`%s`, %s, %s.\n\n%s" % (command, when, Revision(), table)
    updated = Replace(text, key, body)
    with open(doc + ".new", "w") as f:
        f.write(updated)
    os.replace(doc + ".new", doc)


def WriteOrSay(key, table, command):
    """Write, saying where; the exit status of the bench: 1 when the document has no
    place for the table."""
    try:
        Write(key, table, command)
    except MissingSection as e:
        print("bench: %s; the table is not in it" % e, file=sys.stderr)
        return 1
    print("(and into %s, section %s)" % (os.path.relpath(DOC, ROOT), key))
    return 0
