"""The command line of both benches: scripts/bench passes its arguments to either,
so each takes them all."""
import argparse

from benchlib.clients import CLIENT_LABELS
from benchlib.emulated_net import PROFILES


def Parser():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--size", type=int, help="data set size in MiB (256; with --link, the profile's)")
    parser.add_argument("--rounds", type=int, help="rounds (3; with --link, 1)")
    parser.add_argument("--idle-seconds", type=int, default=10)
    parser.add_argument("--skip-web-seed", action="store_true", help="leave out the minutes-long web-seed run")
    parser.add_argument("--clients", default=",".join(CLIENT_LABELS), help="which clients take turns")
    parser.add_argument("--seeder-max-queue", type=int, default=0, metavar="N",
                        help="the seeders hold N requests of a peer and reject the rest (they advertise 500)")
    parser.add_argument("--seeders-connect-in", action="store_true",
                        help="the seeders announce to no tracker and connect to the client (port 6881) instead,"
                             " the uTP one over uTP first; downloads only")
    parser.add_argument("--program", help="another build of ZendrelDownloader to pack (to compare builds)")
    parser.add_argument("--many-files", type=int, default=100,
                        help="also a torrent of this many files, more than the engine's default file pool (0: none)")
    parser.add_argument("--wine-rounds", type=int, default=1,
                        help="downloads per Windows program and kind of seeder (the table shows medians)")
    parser.add_argument("--wine-server-trace", action="store_true",
                        help="one more download per Windows program and seeder, counting the Wine server's requests")
    parser.add_argument("--wine-exe", action="append", default=[],
                        help="a Windows ZendrelDownloader.exe (x86_64 or i686), to run per seeder under Wine;"
                             " once per architecture, and as LABEL=EXE for other builds to compare")
    parser.add_argument("--variant", action="append", metavar="LABEL=EXE",
                        help="another build of ZendrelDownloader, run as one more client (on loopback, from each"
                             " kind of seeder)")
    parser.add_argument("--link", metavar="PROFILE",
                        help="on an emulated network instead of loopback: " + ", ".join(PROFILES))
    parser.add_argument("--write-doc", action="store_true",
                        help="also put the table into docs/performance.md, in place of the same bench's last one")
    parser.add_argument("--command", help="the command to name beside the table in docs/performance.md")
    return parser


def CheckDocRun(parser, args):
    """A table for the document is of the program this tree builds."""
    if args.write_doc and args.program:
        parser.error("--write-doc keeps figures of this tree's program: not with --program")
