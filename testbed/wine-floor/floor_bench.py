#!/usr/bin/python3
"""The minimal download program (wine-floor) natively and under Wine, in one run: what
the socket and file work of a download costs without the engine, so that what Wine
itself adds shows apart from what the program adds. Run through testbed/wine-floor/run,
which builds the three forms and seals the run.

    floor_bench.py --builds DIR --work DIR [--size MIB] [--rounds N] [--cases LIST]

A native sender serves SIZE MiB (from a file in the page cache, with sendfile) to each
download over loopback TCP. Each case is a socket mode and a number of disk threads
(floor_main.cpp says what they do), or a udp-* mode and a window: then a sender here
sends SIZE MiB in 1,452-byte datagrams, at most the window of them unanswered, to a
program that answers every second one as uTP acknowledges and writes nothing
(floor_datagrams.cpp). A window of 2 makes a native program wait for every second
datagram, so that the cost of its waits shows. Each form (native, x86_64 under wine64,
i686 under the 32-bit loader where the machine runs 32-bit code) runs each case ROUNDS times,
turn about, under one warm Wine server. Per download: the wall from the connection's
accept (or the program's first datagram) to the program's exit, the program's own span
from the first byte to the last piece hashed (or the first datagram to the last), and
the program's CPU and the Wine server's over the download; the Wine server's requests
per MiB are not counted here (the bench's --wine-server-trace does that for the program).
The table gives the best and the median of each.
"""
import argparse
import os
import re
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "pylib"))
from proc import CpuSeconds  # noqa: E402
from wine import WINESERVER, Environment, LoaderCommand, WineCommand  # noqa: E402

MIB = 1024 * 1024
CASES = ["async/4", "async/0", "plain/4", "plain/0", "udp-reactor/64", "udp-inline/64", "udp-blocking/64"]
DATAGRAM = 1452


def Sender(server, path, done):
    """Serves the file once to the next connection; the accept time goes into done."""
    conn, _ = server.accept()
    done["accepted"] = time.monotonic()
    with conn, open(path, "rb") as f:
        conn.sendfile(f)


def DatagramSender(sock, size, window, done):
    """Sends size bytes in numbered datagrams, at most window of them unanswered, to
    whoever sends the first datagram; the time of that one goes into done. A window of
    64 is about 90 KB, well inside the program's 1 MiB socket buffer."""
    _, peer = sock.recvfrom(64)
    done["accepted"] = time.monotonic()
    count = -(-size // DATAGRAM)
    last = size - DATAGRAM * (count - 1)
    datagram = bytearray(os.urandom(DATAGRAM))
    view = memoryview(datagram)
    sent = answered = 0
    while sent < count:
        while sent < count and sent - answered < window:
            struct.pack_into("<I", datagram, 0, sent)
            sock.sendto(view if sent < count - 1 else view[:last], peer)
            sent += 1
        answered = max(answered, struct.unpack_from("<I", sock.recv(64))[0])


class WineServer:
    def __init__(self, prefix):
        self.env = Environment(prefix)
        os.makedirs(prefix, exist_ok=True)
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            subprocess.run(LoaderCommand("wine64") + ["wineboot", "-i"], env=self.env, capture_output=True, timeout=300)
        subprocess.run([WINESERVER, "-k"], env=self.env, capture_output=True, timeout=30)
        self.server = subprocess.Popen([WINESERVER, "-f", "-p"], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        # Wine's services up before anything is timed, for both loaders.
        for loader in ("wine64", "wine"):
            subprocess.run(LoaderCommand(loader) + ["cmd.exe", "/c", "exit"],
                           env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=300, check=False)

    def Stop(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, capture_output=True, timeout=30)
        self.server.terminate()
        self.server.wait()


def RunOnce(argv, env, data, size, case, out_file, server_pid):
    mode, threads = case.split("/")
    done = {}
    if mode.startswith("udp-"):
        listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        listener.settimeout(60)
        listener.bind(("127.0.0.1", 0))
        sender = threading.Thread(target=DatagramSender, args=(listener, size * MIB, int(threads), done),
                                  daemon=True)
    else:
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        sender = threading.Thread(target=Sender, args=(listener, data, done), daemon=True)
    sender.start()
    server_cpu = CpuSeconds(server_pid) if server_pid else 0.0
    options = ["--socket", mode] + ([] if mode.startswith("udp-") else ["--disk-threads", threads])
    program = subprocess.Popen(argv + ["127.0.0.1", str(listener.getsockname()[1]), str(size), out_file] + options,
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    _, status, usage = os.wait4(program.pid, 0)
    ended = time.monotonic()
    program.returncode = status
    output = program.stdout.read()
    sender.join(30)
    listener.close()
    if not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0) or "floor " not in output:
        raise RuntimeError("%s %s failed: %s" % (argv[-1], case, output.strip()))
    span = float(re.search(r"([0-9.]+) s\b", output).group(1))
    waits = re.search(r"(\d+) waits", output)
    return {"wall": ended - done["accepted"], "span": span, "cpu": usage.ru_utime + usage.ru_stime,
            "waits": int(waits.group(1)) if waits else None,
            "server": (CpuSeconds(server_pid) - server_cpu) if server_pid else 0.0}


def Main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--builds", required=True, help="folder of the native, x86_64 and i686 builds")
    parser.add_argument("--work", required=True)
    parser.add_argument("--size", type=int, default=256)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cases", default=",".join(CASES),
                        help="socket mode/disk threads or udp mode/window, e.g. async/4,udp-reactor/2")
    parser.add_argument("--no-i686", action="store_true", help="leave out the 32-bit program")
    args = parser.parse_args()
    args.work, args.builds = os.path.abspath(args.work), os.path.abspath(args.builds)
    os.makedirs(args.work, exist_ok=True)
    data = os.path.join(args.work, "data-%d.bin" % args.size)
    if not os.path.exists(data) or os.path.getsize(data) != args.size * MIB:
        with open(data, "wb") as f:
            for _ in range(args.size):
                f.write(os.urandom(MIB))
    subprocess.run(["cat", data], stdout=subprocess.DEVNULL, check=True)  # into the page cache
    forms = [("native", [os.path.join(args.builds, "native", "wine-floor")])]
    exe64 = os.path.join(args.builds, "x86_64", "wine-floor.exe")
    forms.append(("x86_64 under wine64", WineCommand(exe64) + [exe64]))
    if not args.no_i686:
        exe32 = os.path.join(args.builds, "i686", "wine-floor.exe")
        forms.append(("i686 under 32-bit Wine", WineCommand(exe32) + [exe32]))
    wine = WineServer(os.path.join(args.work, "wine-prefix"))
    cases = args.cases.split(",")
    results = {}
    out_file = os.path.join(args.work, "download.bin")
    try:
        for r in range(args.rounds):
            for form, argv in forms:
                for case in cases:
                    under_wine = form != "native"
                    figures = RunOnce(argv, wine.env if under_wine else os.environ, data, args.size, case,
                                      out_file, wine.server.pid if under_wine else None)
                    results.setdefault((form, case), []).append(figures)
                    print("  %-24s %-12s wall %.2f s, first to last %.2f s, CPU %.2f s + Wine server %.2f s%s"
                          % (form, case, figures["wall"], figures["span"], figures["cpu"], figures["server"],
                             ", %d waits" % figures["waits"] if figures["waits"] is not None else ""),
                          file=sys.stderr, flush=True)
                    if os.path.exists(out_file):
                        os.remove(out_file)
    finally:
        wine.Stop()
    out = ["%d MiB over loopback TCP, written in 16 KiB blocks and read back per 4 MiB piece, or (udp-*) in"
           " %d-byte datagrams, every second one answered, nothing written; %d rounds; best (median) of each"
           % (args.size, DATAGRAM, args.rounds), "",
           "| form | socket / disk threads or window | wall s | x native | first to last s | CPU s | Wine server CPU s |",
           "|---|---|---:|---:|---:|---:|---:|"]
    for case in cases:
        native = min(f["wall"] for f in results[("native", case)])
        for form, _ in forms:
            runs = results[(form, case)]
            walls = [f["wall"] for f in runs]
            spans = [f["span"] for f in runs]
            out.append("| %s | %s | %.2f (%.2f) | %.2f | %.2f (%.2f) | %.2f (%.2f) | %.2f (%.2f) |" % (
                form, case, min(walls), statistics.median(walls), min(walls) / native,
                min(spans), statistics.median(spans),
                min(f["cpu"] for f in runs), statistics.median([f["cpu"] for f in runs]),
                min(f["server"] for f in runs), statistics.median([f["server"] for f in runs])))
    text = "\n".join(out)
    print(text)
    with open(os.path.join(args.work, "wine-floor-%dMiB.md" % args.size), "w") as f:
        f.write(text + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(Main())
