#!/usr/bin/python3
"""scripts/bench --link PROFILE: the same clients as on loopback, run in a network
namespace whose access line and servers are emulated (benchlib/emulated_net.py
draws the network; the profiles are there too).

    link_bench.py --native BUILD --work DIR --link PROFILE [--size MIB] [--rounds N]
                  [--clients ours,aria2c,...] [--program EXE] [--variant LABEL=EXE]
                  [--wine-exe EXE] [--write-doc]

In each round, in an order rotated from round to round, each client fetches the
torrent into an empty folder from the profile's swarm: our program (the folder typed
at its question, q at "Download Complete"), aria2c, the minimal libtorrent client
with defaults and with outgoing uTP off, and, where the profile has a web seed, curl
of the same files from it. The other clients are given the web seed from the start
(aria2c as a URI beside the torrent, libtorrent as a URL seed); our program adds it
by its own policy. Every download is compared byte for byte.

Per run: wall, CPU and peak RSS (wait4), peak anonymous RSS; the mean rate (bytes
over wall time) and the moving rate (the clients' namespace's received bytes on the
wire, from the first MiB to the torrent's size) against the bottleneck; the machine's
busy share of its cores meanwhile, the emulators' CPU, and every link's verdict on
itself: a link that says it was the bottleneck is named beside the run. The table
goes to DIR/bench-link-PROFILE.md; with --write-doc it also replaces the profile's
table ("link-PROFILE") in docs/performance.md.
"""
import sys

from benchlib.emulated_net import PROFILES, RemoveNamespaces
from benchlib.link_runs import LinkBench
from benchlib.link_table import Table
from benchlib.options import CheckDocRun, Parser
from benchlib.processes import BenchError
from benchlib.session import Prepare, RunBench


def Main():
    """Runs the bench on the emulated network; the namespaces go when it ends, however it ends."""
    parser = Parser()
    args = parser.parse_args()
    if args.link not in PROFILES:
        print("bench: unknown profile %s (%s)" % (args.link, ", ".join(PROFILES)))
        return 2
    args.size = args.size or PROFILES[args.link]["size"]
    args.rounds = args.rounds or 1
    CheckDocRun(parser, args)
    Prepare(args)
    bench = LinkBench(args)

    def Stop():
        if hasattr(bench, "wine"):
            bench.wine.Stop()
        if hasattr(bench, "net"):
            bench.net.Close()
        RemoveNamespaces()
    return RunBench(bench, args, Table, "bench-link-%s.md" % args.link, "link-" + args.link, "link_bench.py", Stop,
                    (BenchError, RuntimeError))


if __name__ == "__main__":
    sys.exit(Main())
