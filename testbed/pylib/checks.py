"""The PASS/FAIL lines of the check scripts, and the "N passed, M failed" line that
scripts/windows/test-all reads from their end."""

results = []


def Check(name, ok, detail=""):
    """Prints one check; a failure's detail follows, indented under its name."""
    results.append(bool(ok))
    shown = "" if ok or not detail else ":\n    " + str(detail).strip().replace("\n", "\n    ")
    print("%s %s%s" % ("PASS" if ok else "FAIL", name, shown), flush=True)
    return ok


def Tally():
    """Prints the counts; the exit status: 0 when there were checks and all passed."""
    passed = sum(results)
    print("%d passed, %d failed" % (passed, len(results) - passed))
    return 0 if results and all(results) else 1
