"""One run of a bench, from its servers' start to its table: whatever ends it, the
servers it started are stopped; the table is printed, kept in the work folder and,
with --write-doc, put into docs/performance.md."""
import os
import sys

from benchlib import perf_doc
from benchlib.processes import Background, BenchError, OwnRuntimeFolder
from benchlib.tables import Cores, Load, WriteTable


def Prepare(args):
    os.makedirs(args.work, exist_ok=True)
    OwnRuntimeFolder(os.path.abspath(args.work))


def RunBench(bench, args, table_of, table_name, doc_key, entry, stop=lambda: None, errors=(BenchError,)):
    """Runs bench.Run(); the exit status of the bench. table_of(bench, load before,
    load after) makes the table; stop ends what the bench holds beside its servers."""
    load_before = Load()
    try:
        bench.Run()
    except errors as e:
        print("bench: %s" % e, file=sys.stderr)
        return 1
    finally:
        Background.StopAll()
        stop()
    table = table_of(bench, load_before, Load())
    WriteTable(table, os.path.join(bench.work, table_name))
    if args.write_doc:
        command = args.command or " ".join([entry] + sys.argv[1:])
        if Cores() < os.cpu_count():
            command = "taskset -c %s %s" % (",".join(str(c) for c in sorted(os.sched_getaffinity(0))), command)
        return perf_doc.WriteOrSay(doc_key, table, command)
    return 0
