#!/usr/bin/python3
"""Times the native downloader against other clients on one loopback swarm and
prints one table. Run through scripts/bench, which installs and builds first.

    bench.py --native BUILD --work DIR [--size MIB] [--rounds N] [--idle-seconds S]
             [--skip-web-seed] [--clients ours,aria2c,...] [--program EXE] [--variant LABEL=EXE]
             [--wine-exe EXE] [--many-files N] [--write-doc]

The swarm: a data set of SIZE MiB (4 MiB pieces), two opentracker instances, two
zendrel-seeders of the same torrent (one accepting uTP, the default; one TCP-only,
each announced by its own tracker, so that a client meets exactly one kind), and
nginx on the build's web-seed address serving the same files under /torrents/.

In each round, in an order rotated from round to round, each client fetches the
torrent from each kind of seeder into an empty folder: our program at a
pseudo-terminal (the folder typed at its question, q pressed at "Download
Complete"), aria2c, a minimal python3-libtorrent client with default settings and
with outgoing uTP off, curl from nginx, and each --variant (another build of our
program, on rows "our program LABEL") in the same way as ours. Then: the re-check of
a complete folder by our program against sha1sum of the same bytes, the web seed alone (a torrent
whose tracker is unreachable) from the moment our program adds it, and our
program's idle CPU at the folder question and at Install. Every download is
compared byte for byte with the seeded files; a mismatch ends the bench.

File opens: one more download by our program under strace (open, openat, creat),
counting the opens of the torrent's files and all open calls. Then a second swarm
of the same size in --many-files files (100 unless told; more than the engine's
default pool of 40 open files) without a web server: our program's download, once a round, and
its opens under strace.

Wall and CPU time (user + system) and peak RSS come from wait4 on the client's own
process; peak anonymous RSS is sampled from /proc every 20 ms. The table (medians,
min-max, ratio to the best of each column) is printed and written to DIR; with
--write-doc it also replaces the same bench's table in docs/performance.md
(benchlib/perf_doc.py): "loopback-SIZEMiB", or "windows-SIZEMiB" with --wine-exe,
and "-Ncores" after either when taskset gave it N cores.

With --wine-exe (once per Windows program: x86_64, and the shipped i686 one where
the machine runs 32-bit code; LABEL=EXE for another build to compare, whose rows
say "ARCH LABEL"), each Windows program also runs once per kind of
seeder (or --wine-rounds times) under Wine and Xvfb, under the loader of its architecture
(testbed/pylib/wine.py), timed from OK in its folder chooser to its "[Done]"
title, beside our native program's folder answer to "Download Complete", with the
Wine process's peak resident memory at that moment; after its first download, its
idle CPU at Install and the Wine server's over --idle-seconds.
"""
import os
import sys

from benchlib.loopback_runs import Bench
from benchlib.loopback_table import Table
from benchlib.options import CheckDocRun, Parser
from benchlib.session import Prepare, RunBench
from benchlib.tables import Cores


def Main():
    parser = Parser()
    args = parser.parse_args()
    if args.link:
        # The emulated network is the other bench, with the same command line.
        link_bench = os.path.join(os.path.dirname(os.path.abspath(__file__)), "link_bench.py")
        os.execv(sys.executable, [sys.executable, link_bench] + sys.argv[1:])
    args.size = args.size or 256
    args.rounds = args.rounds or 3
    if args.size < 8 or args.rounds < 1:
        parser.error("--size is at least 8 (MiB) and --rounds at least 1")
    CheckDocRun(parser, args)
    Prepare(args)
    key = "%s-%dMiB" % ("windows" if args.wine_exe else "loopback", args.size)
    if Cores() < os.cpu_count():
        key += "-%dcores" % Cores()  # pinned: taskset -c 0,1 scripts/bench
    return RunBench(Bench(args), args, Table, "bench-%dMiB.md" % args.size, key, "bench.py")


if __name__ == "__main__":
    sys.exit(Main())
