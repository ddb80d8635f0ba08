#!/usr/bin/python3
"""Times the native downloader against other clients on one loopback swarm and
prints one table. Run through scripts/bench, which installs and builds first.

    bench.py --native BUILD --work DIR [--size MIB] [--rounds N] [--idle-seconds S]
             [--skip-web-seed] [--clients ours,aria2c,...] [--program EXE] [--wine-exe EXE]
             [--many-files N]

The swarm: a data set of SIZE MiB (4 MiB pieces), two opentracker instances, two
zendrel-seeders of the same torrent (one accepting uTP, the default; one TCP-only,
each announced by its own tracker, so that a client meets exactly one kind), and
nginx on the build's web-seed address serving the same files under /torrents/.

In each round, in an order rotated from round to round, each client fetches the
torrent from each kind of seeder into an empty folder: our program at a
pseudo-terminal (the folder typed at its question, q pressed at "Download
Complete"), aria2c, a minimal python3-libtorrent client with default settings and
with outgoing uTP off, and curl from nginx. Then: the re-check of a complete folder
by our program against sha1sum of the same bytes, the web seed alone (a torrent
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
min-max, ratio to the best of each column) is printed and written to DIR.

With --wine-exe (once per Windows program: x86_64, and the shipped i686 one where
the machine runs 32-bit code; LABEL=EXE for another build to compare, whose rows
say "ARCH LABEL"), each Windows program also runs once per kind of
seeder (or --wine-rounds times) under Wine and Xvfb, under the loader of its architecture
(tools/bench/wine_run.py), timed from OK in its folder chooser to its "[Done]"
title, beside our native program's folder answer to "Download Complete", with the
Wine process's peak resident memory at that moment; after its first download, its
idle CPU at Install and the Wine server's over --idle-seconds.
"""
import argparse
import fcntl
import os
import platform
import pty
import re
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pylib"))
from loopback import FreePort, WaitForPort, WaitForText  # noqa: E402
from proc import CpuSeconds, UdpDatagrams  # noqa: E402

MIB = 1024 * 1024
CHOOSER_TEXT = "Please select a folder to save temporary install files:"
COMPLETE_TEXT = "Download Complete"
WEB_SEED_SHOWN = re.compile(r"KB/s H\)")
NAME = "Bench"
WINE_ARCHES = {0x14C: "i686", 0x8664: "x86_64"}  # PE machine field
SEEDER_KINDS = ("uTP", "TCP")
CLIENT_LABELS = {
    "ours": "our program",
    "aria2c": "aria2c",
    "lt": "libtorrent 2.0.8, defaults",
    "lt-noutp": "libtorrent 2.0.8, outgoing uTP off",
    "curl": "curl from nginx (HTTP)",
}
HERE = os.path.dirname(os.path.abspath(__file__))


class BenchError(Exception):
    pass


def Log(text):
    print(text, file=sys.stderr, flush=True)


# ------------------------------------------------------------------ processes

def PortFree(address, port):
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((address, port))
            return True
        except OSError:
            return False


class Background:
    """A server process of the swarm, stopped by its pid."""

    started = []

    def __init__(self, argv, log):
        with open(log, "ab") as out:
            self.popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                          start_new_session=True)
        self.log = log
        Background.started.append(self)

    def Stop(self):
        if self.popen.poll() is None:
            self.popen.send_signal(signal.SIGTERM)
            try:
                self.popen.wait(10)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()

    @staticmethod
    def StopAll():
        for process in reversed(Background.started):
            process.Stop()


class Sampler(threading.Thread):
    """Samples a process's anonymous RSS and I/O byte counts every 20 ms."""

    def __init__(self, pid, device=None):
        super().__init__(daemon=True)
        self.pid = pid
        self.device = device
        self.peak_anon_kib = 0
        self.cpu_seconds = None  # the last seen, for a process that is not our child
        self.series = []  # (time, rchar, wchar)
        self.received = []  # (time, bytes the device has received), with a device
        self.running = True
        self.start()

    def run(self):
        while self.running:
            try:
                with open("/proc/%d/status" % self.pid) as f:
                    for line in f:
                        if line.startswith("RssAnon:"):
                            self.peak_anon_kib = max(self.peak_anon_kib, int(line.split()[1]))
                self.cpu_seconds = CpuSeconds(self.pid)
                with open("/proc/%d/io" % self.pid) as f:
                    io = dict(line.split(": ") for line in f.read().splitlines())
                self.series.append((time.monotonic(), int(io["rchar"]), int(io["wchar"])))
                if self.device:
                    # The device of the process's own network namespace.
                    with open("/proc/%d/net/dev" % self.pid) as f:
                        for line in f:
                            name, _, counts = line.partition(":")
                            if name.strip() == self.device:
                                self.received.append((time.monotonic(), int(counts.split()[0])))
            except (OSError, ValueError, KeyError):
                pass
            time.sleep(0.02)

    def Stop(self):
        self.running = False
        self.join()

    def TimeWhen(self, column, amount, since):
        """The first sample time at which the byte count grew by amount since the given time."""
        base = None
        for sample in self.series:
            if sample[0] < since:
                continue
            if base is None:
                base = sample[column]
            elif sample[column] - base >= amount:
                return sample[0]
        return None

    def FirstGrowth(self, column, since, amount=1):
        return self.TimeWhen(column, amount, since)

    def LongestStill(self, column, since, until):
        """The longest span between since and until over which the byte count stood still."""
        longest, moved, last = 0.0, None, None
        for sample in self.series:
            if sample[0] < since or sample[0] > until:
                continue
            if last is None or sample[column] != last:
                if moved is not None:
                    longest = max(longest, sample[0] - moved)
                moved, last = sample[0], sample[column]
        return longest


def Measured(start, pid, sampler, rusage, status):
    sampler.Stop()
    return {"wall": time.monotonic() - start, "cpu": rusage.ru_utime + rusage.ru_stime,
            "rss": rusage.ru_maxrss / 1024.0, "anon": sampler.peak_anon_kib / 1024.0,
            "ok": os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0}


def RunMeasured(argv, timeout, log, device=None):
    """Runs a client to its end; wall, CPU, peak RSS and peak anonymous RSS."""
    with open(log, "ab") as out:
        start = time.monotonic()
        popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                 start_new_session=True)
    sampler = Sampler(popen.pid, device)
    deadline = start + timeout
    while True:
        pid, status, rusage = os.wait4(popen.pid, os.WNOHANG)
        if pid:
            popen.returncode = status  # reaped here: keep Popen from waiting again
            figures = Measured(start, pid, sampler, rusage, status)
            figures["sampler"] = sampler
            return figures
        if time.monotonic() > deadline:
            os.kill(popen.pid, signal.SIGKILL)
        time.sleep(0.005)


def CountOpens(trace, inside):
    """From an strace -f log of open calls: the opens of paths under inside, how many
    of them returned a descriptor, and all open calls."""
    calls = ours = opened = 0
    waiting = {}  # pid -> whether its unfinished open was of a path under inside
    with open(trace, errors="replace") as f:
        for line in f:
            match = re.match(r"(\d+)\s+(.*)", line.rstrip())
            if not match:
                continue
            pid, rest = match.groups()
            if "resumed>" in rest:
                mine = waiting.pop(pid, False)
            elif re.match(r"(openat|open|creat)\(", rest):
                calls += 1
                mine = inside in rest
                ours += mine
                if rest.endswith("<unfinished ...>"):
                    waiting[pid] = mine
                    continue
            else:
                continue
            # The result closes the line: a descriptor, or -1 and the error.
            if mine and re.search(r"= \d+$", rest):
                opened += 1
    return ours, opened, calls


class Terminal:
    """Our program at a pseudo-terminal, answered as a person would answer it."""

    def __init__(self, exe, wrapper=(), device=None):
        self.start = time.monotonic()
        argv = list(wrapper) + [exe]
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execv(argv[0], argv)
            finally:
                os._exit(127)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 120, 0, 0))
        self.sampler = Sampler(self.pid, device)
        self.output = ""
        self.result = None

    def Pump(self, seconds):
        """Reads the screen for up to the given time; checks whether the program ended."""
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if ready:
            try:
                self.output += os.read(self.fd, 65536).decode("latin-1")
            except OSError:
                time.sleep(seconds)
        if self.result is None:
            pid, status, rusage = os.wait4(self.pid, os.WNOHANG)
            if pid:
                self.result = Measured(self.start, pid, self.sampler, rusage, status)

    def WaitFor(self, pattern, seconds, since=0):
        """The time the text appeared (after offset since), or None."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.result is None:
            if pattern.search(self.output, since) if hasattr(pattern, "search") else pattern in self.output[since:]:
                return time.monotonic()
            self.Pump(0.005)
        return None

    def Type(self, keys):
        os.write(self.fd, keys.encode())

    def Idle(self, seconds):
        """The program's CPU share over the given time, reading its screen meanwhile."""
        before, start = CpuSeconds(self.pid), time.monotonic()
        while time.monotonic() - start < seconds:
            self.Pump(0.2)
        return (CpuSeconds(self.pid) - before) / (time.monotonic() - start)

    def End(self, seconds=60):
        deadline = time.monotonic() + seconds
        while self.result is None and time.monotonic() < deadline:
            self.Pump(0.005)
        if self.result is None:
            os.kill(self.pid, signal.SIGKILL)
            while self.result is None:
                self.Pump(0.05)
        os.close(self.fd)
        return self.result


def RunOurs(exe, folder, timeout, idle_seconds=0, wrapper=(), device=None):
    """One run of our program into the folder: its figures plus the moments seen.
    wrapper: the command that runs it (in a network namespace); device: whose
    received bytes to sample."""
    t = Terminal(exe, wrapper, device)
    marks = {}
    try:
        if t.WaitFor(CHOOSER_TEXT, 60) is None or t.WaitFor("] ", 10, t.output.find(CHOOSER_TEXT)) is None:
            raise BenchError("no folder question: " + t.output[-500:])
        if idle_seconds:
            marks["idle_question"] = t.Idle(idle_seconds)
        since = len(t.output)
        t.Type(folder + "\r")
        marks["answered"] = time.monotonic()
        udp_at_answer = UdpDatagrams(t.pid)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and t.result is None:
            if "web_seed" not in marks and WEB_SEED_SHOWN.search(t.output, since):
                marks["web_seed"] = time.monotonic()
            if COMPLETE_TEXT in t.output[since:]:
                marks["complete"] = time.monotonic()
                marks["udp"] = UdpDatagrams(t.pid) - udp_at_answer
                break
            t.Pump(0.005)
        if "complete" not in marks:
            raise BenchError("no \"%s\" within %d s: %s" % (COMPLETE_TEXT, timeout, t.output[-500:]))
        if idle_seconds:
            marks["idle_install"] = t.Idle(idle_seconds)
        t.Type("q")
    finally:
        result = t.End()
    result.update(marks)
    result["started"], result["ended"] = t.start, t.start + result["wall"]
    result["sampler"] = t.sampler
    return result


# ------------------------------------------------------------------ the swarm

def WebSeedUrl(native):
    cache = open(os.path.join(native, "CMakeCache.txt")).read()
    return re.search(r"^ZENDREL_WEB_SEED_URL:STRING=(.*)$", cache, re.M).group(1)


class Swarm:
    def __init__(self, native, work, size_mib, many_files=0, max_queue=0, connect_in=False):
        """With many_files, the data set is that many files of equal size and no web
        server is started (the build's web-seed address serves the main swarm)."""
        self.native = native
        self.work = work
        self.seeder = os.path.join(native, "zendrel-seeder")
        self.label = "%d-files" % many_files if many_files else ""
        self.seed_parent = os.path.join(work, "seed-%d%s" % (size_mib, "-" + self.label if many_files else ""))
        self.data = os.path.join(self.seed_parent, NAME)
        if many_files:
            self.MakeManyFiles(size_mib, many_files)
        else:
            self.MakeData(size_mib)
        self.files = sorted(os.path.relpath(os.path.join(d, n), self.data)
                            for d, _, names in os.walk(self.data) for n in names)
        self.total = sum(os.path.getsize(os.path.join(self.data, f)) for f in self.files)

        trackers = {kind: FreePort("127.0.0.1") for kind in SEEDER_KINDS}
        # Seeders that connect in reach every client that listens, so each kind then
        # has a torrent of its own (the same files, another info-hash).
        self.torrents = {kind: self.MakeTorrent(kind, "http://127.0.0.1:%d/announce" % port, connect_in)
                         for kind, port in trackers.items()}
        # Nothing answers this tracker: the web seed is the only source.
        self.torrents["alone"] = self.MakeTorrent("alone", "http://127.0.0.1:%d/announce" % FreePort("127.0.0.1"))
        tracker_dir = os.path.join(work, "tracker" + self.label)
        os.makedirs(tracker_dir, exist_ok=True)
        with open(os.path.join(tracker_dir, "whitelist.txt"), "w") as f:
            f.write("".join(h + "\n" for h in self.info_hashes))
        for path in (work, tracker_dir, os.path.join(tracker_dir, "whitelist.txt")):
            os.chmod(path, 0o755)
        for kind, port in trackers.items():
            # It changes into its folder and drops privileges; the whitelist is relative.
            Background(["/usr/bin/opentracker", "-i", "127.0.0.1", "-p", str(port), "-P", str(port),
                        "-d", tracker_dir, "-w", "whitelist.txt"], os.path.join(work, "tracker-%s%s.log" % (kind, self.label)))
            if not WaitForPort("127.0.0.1", port, 20):
                raise BenchError("opentracker did not start")
        # One loopback address per seeder: the engine takes one connection per address.
        for kind, address in (("uTP", "127.0.0.2"), ("TCP", "127.0.0.3")):
            log = os.path.join(work, "seeder-%s%s.log" % (kind, self.label))
            argv = [self.seeder, "seed", "--torrent", self.torrents[kind], "--data", self.seed_parent,
                    "--listen", "%s:%d" % (address, FreePort(address))]
            if kind == "TCP":
                argv += ["--tcp-only", "1"]
            if max_queue:
                argv += ["--max-queue", str(max_queue)]
            if connect_in:
                # Every client here listens on the first free port from 6881.
                argv += ["--connect-to", "127.0.0.1:6881", "--verbose", "1"]
            Background(argv, log)
            if not WaitForText(log, "seeding ", 300):
                raise BenchError("seeder did not start: " + open(log).read())
        if not many_files:
            self.StartWebServer()

    def MakeManyFiles(self, size_mib, count):
        stamp = os.path.join(self.seed_parent, "complete")
        if os.path.exists(stamp):
            return
        shutil.rmtree(self.seed_parent, ignore_errors=True)
        os.makedirs(self.data)
        each = size_mib * MIB // count
        import random
        rng = random.Random("bench-%d-%d" % (size_mib, count))  # the same bytes on every run
        for i in range(count):
            with open(os.path.join(self.data, "part-%03d.bin" % i), "wb") as f:
                f.write(rng.randbytes(each + i))  # sizes that do not line up with pieces
        open(stamp, "w").close()

    def MakeData(self, size_mib):
        stamp = os.path.join(self.seed_parent, "complete")
        if os.path.exists(stamp):
            return
        shutil.rmtree(self.seed_parent, ignore_errors=True)
        os.makedirs(self.seed_parent)
        # The data set's other files take about 5 MiB; the large one makes up the rest.
        large = max(size_mib * MIB - 5243658 - 200, MIB)
        subprocess.run([self.seeder, "make-dataset", self.seed_parent, NAME, "--large-bytes", str(large),
                        "--salt", "bench-%d" % size_mib], check=True, capture_output=True)
        open(stamp, "w").close()

    def MakeTorrent(self, kind, announce, tagged=False):
        path = os.path.join(self.work, "%s-%s%s.torrent" % (NAME, kind, self.label))
        made = subprocess.run([self.seeder, "make-torrent", "--data", self.data, "--tracker", announce,
                               "--out", path] + (["--info-tag", kind] if tagged else []),
                              check=True, capture_output=True, text=True)
        self.info_hash = made.stdout[:40]
        self.info_hashes = getattr(self, "info_hashes", []) + [self.info_hash]
        return path

    def StartWebServer(self, wrapper=(), wait=WaitForPort):
        """nginx on the build's web-seed address; wrapper runs it elsewhere (in a
        network namespace) and wait then looks for its port there."""
        host = re.match(r"http://([^/:]+)(?::(\d+))?/torrents/$", WebSeedUrl(self.native))
        self.web_host, self.web_port = host.group(1), int(host.group(2) or 80)
        if not wrapper and not PortFree(self.web_host, self.web_port):
            raise BenchError("the build's web-seed address %s:%d is taken (a web-seed test running?)"
                             % (self.web_host, self.web_port))
        nginx = os.path.join(self.work, "nginx")
        www = os.path.join(self.work, "www")
        os.makedirs(nginx, exist_ok=True)
        os.makedirs(www, exist_ok=True)
        link = os.path.join(www, "torrents")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(self.seed_parent, link)
        self.access_log = os.path.join(nginx, "access.log")
        with open(os.path.join(nginx, "nginx.conf"), "w") as f:
            f.write("""daemon off;
pid %(n)s/nginx.pid;
error_log %(n)s/error.log;
worker_processes 1;
events { worker_connections 64; }
http {
  log_format timed '$msec $status $body_bytes_sent "$request"';
  access_log %(n)s/access.log timed;
  client_body_temp_path %(n)s; proxy_temp_path %(n)s; fastcgi_temp_path %(n)s;
  uwsgi_temp_path %(n)s; scgi_temp_path %(n)s;
  sendfile on;
  server { listen %(h)s:%(p)d; root %(w)s; disable_symlinks off; }
}
""" % {"n": nginx, "h": self.web_host, "p": self.web_port, "w": www})
        Background(list(wrapper) + ["/usr/sbin/nginx", "-c", os.path.join(nginx, "nginx.conf"), "-e",
                                   os.path.join(nginx, "error.log")], os.path.join(nginx, "stdout.log"))
        if not wait(self.web_host, self.web_port, 20):
            raise BenchError("nginx did not start")

    def Urls(self):
        from urllib.parse import quote
        base = "http://%s:%d/torrents/%s/" % (self.web_host, self.web_port, NAME)
        return [(f, base + quote(f)) for f in self.files]

    def Verify(self, received, what):
        top = os.path.join(received, NAME)
        for f in self.files:
            if subprocess.run(["cmp", "-s", os.path.join(self.data, f), os.path.join(top, f)]).returncode != 0:
                raise BenchError("%s: %s differs from the seeded file" % (what, f))


# ------------------------------------------------------------------ the runs

class Bench:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.native = os.path.abspath(args.native)
        self.samples = {}  # row -> list of measurements
        self.notes = {}

    def Fresh(self, name):
        folder = os.path.join(self.work, "downloads", name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        return folder

    def Done(self, folder):
        shutil.rmtree(folder, ignore_errors=True)
        # Writing back the last run's data must not slow the next one.
        subprocess.run(["sync"])

    def Add(self, row, figures):
        self.samples.setdefault(row, []).append(figures)

    def Client(self, client, kind):
        swarm, timeout = self.swarm, 120 + self.args.size // 4
        folder = self.Fresh("%s-%s" % (client, kind))
        log = os.path.join(self.work, "logs", "%s-%s.log" % (client, kind))
        if client == "ours":
            figures = RunOurs(self.programs[kind], folder, timeout)
            self.last_ours = figures
        elif client == "aria2c":
            figures = RunMeasured(["aria2c", "--dir", folder, "--seed-time=0", "--enable-dht=false",
                                   "--enable-dht6=false", "--bt-enable-lpd=false", "--console-log-level=warn",
                                   "--summary-interval=0", "--download-result=hide", swarm.torrents[kind]],
                                  timeout, log)
        elif client in ("lt", "lt-noutp"):
            argv = ["/usr/bin/python3", os.path.join(HERE, "lt_client.py"), swarm.torrents[kind], folder]
            if client == "lt-noutp":
                argv.append("--no-outgoing-utp")
            figures = RunMeasured(argv, timeout, log)
        else:
            argv = ["curl", "-sS", "--fail", "--create-dirs"]
            for f, url in swarm.Urls():
                argv += ["-o", os.path.join(folder, NAME, f), url]
            figures = RunMeasured(argv, timeout, log)
        if not figures["ok"]:
            raise BenchError("%s from the %s seeder failed; see %s" % (client, kind, log))
        swarm.Verify(folder, "%s from the %s seeder" % (client, kind))
        row = CLIENT_LABELS[client] if client == "curl" else "%s, %s seeder" % (CLIENT_LABELS[client], kind)
        self.Add(row, figures)
        Log("  %-48s %6.2f s  cpu %5.2f s  rss %6.1f MiB  anon %6.1f MiB" %
            (row, figures["wall"], figures["cpu"], figures["rss"], figures["anon"]))
        if client == "ours":
            figures["seen"] = figures["complete"] - figures["answered"]
            sampler, answered = figures["sampler"], figures["answered"]
            first = sampler.FirstGrowth(2, answered, 65536)
            last = sampler.TimeWhen(2, swarm.total, answered)
            if first:
                figures["from_first"] = figures["complete"] - first
                figures["still"] = sampler.LongestStill(2, first, last or figures["complete"])
            Log("    (question after %.2f s; after the answer: first data written %s s, last %s s, complete seen"
                " %.2f s; ended %.2f s after q; writing stood still for %s s at most; %d UDP datagrams)" %
                (answered - figures["started"], "%.2f" % (first - answered) if first else "-",
                 "%.2f" % (last - answered) if last else "-", figures["complete"] - answered,
                 figures["ended"] - figures["complete"], "%.2f" % figures["still"] if first else "-", figures["udp"]))
            self.kept = folder  # verified: the re-check reads it
        else:
            self.Done(folder)

    def Pack(self, torrent, name):
        exe = os.path.join(self.work, "programs", name, "ZendrelDownloader")
        os.makedirs(os.path.dirname(exe), exist_ok=True)
        subprocess.run([os.path.join(self.native, "zendrel-pack"),
                        self.args.program or os.path.join(self.native, "ZendrelDownloader"), exe, "--name", NAME,
                        "--installer", NAME + "\\setup.exe", "--torrent", torrent], check=True, capture_output=True)
        return exe

    def Programs(self):
        self.programs = {kind: self.Pack(torrent, kind) for kind, torrent in self.swarm.torrents.items()}

    def FileOpens(self, swarm, exe, what):
        """One download under strace: how often the program opened the torrent's files,
        and all its open calls (libraries, configuration and /proc included)."""
        folder = self.Fresh("opens")
        trace = os.path.join(self.work, "logs", "opens-%s.strace" % what.replace(" ", "-"))
        RunOurs(exe, folder, 300 + self.args.size, wrapper=(
            "/usr/bin/strace", "-f", "-qq", "-e", "trace=openat,open,creat", "-o", trace))
        swarm.Verify(folder, "the download under strace")
        ours, opened, calls = CountOpens(trace, os.path.join(folder, NAME) + "/")
        self.notes.setdefault("opens", []).append(
            {"what": what, "files": len(swarm.files), "ours": ours, "opened": opened, "calls": calls})
        Log("  %s under strace: %d opens of the torrent's %d files (%d of them succeeded), %d open calls in all"
            % (what, ours, len(swarm.files), opened, calls))
        self.Done(folder)

    def ManyFiles(self):
        count = self.args.many_files
        swarm = Swarm(self.native, self.work, self.args.size, many_files=count)
        exe = self.Pack(swarm.torrents["uTP"], "many-files")
        row = "%s, %d files, uTP seeder" % (CLIENT_LABELS["ours"], count)
        for _ in range(self.args.rounds):
            folder = self.Fresh("many-files")
            figures = RunOurs(exe, folder, 120 + self.args.size // 4)
            swarm.Verify(folder, row)
            figures["seen"] = figures["complete"] - figures["answered"]
            self.Add(row, figures)
            Log("  %-48s %6.2f s  cpu %5.2f s  rss %6.1f MiB  anon %6.1f MiB" %
                (row, figures["wall"], figures["cpu"], figures["rss"], figures["anon"]))
            self.Done(folder)
        self.FileOpens(swarm, exe, "%d files" % count)

    def Recheck(self):
        complete = os.path.join(self.work, "downloads", "complete")
        shutil.rmtree(complete, ignore_errors=True)
        os.rename(self.kept, complete)
        for _ in range(self.args.rounds):
            figures = RunOurs(self.programs["uTP"], complete, 120 + self.args.size // 4)
            sampler = figures["sampler"]
            # The check reads every byte once: from its first read to its last.
            first = sampler.FirstGrowth(1, figures["answered"], 65536)
            last = sampler.TimeWhen(1, self.swarm.total, figures["answered"])
            figures["seen"] = figures["complete"] - figures["answered"]
            figures["reading"] = (last - first) if first and last else None
            self.Add("re-check by our program", figures)
            files = [os.path.join(complete, NAME, f) for f in self.swarm.files]
            self.Add("sha1sum of the same bytes",
                     RunMeasured(["sha1sum"] + files, 120, os.path.join(self.work, "logs", "sha1sum.log")))
        self.swarm.Verify(complete, "the re-checked folder")
        self.Done(complete)

    def WebSeedAlone(self):
        folder = self.Fresh("web-seed")
        before = os.path.getsize(self.swarm.access_log) if os.path.exists(self.swarm.access_log) else 0
        Log("  web seed alone: the program waits two minutes for a slow swarm before it adds the web seed")
        figures = RunOurs(self.programs["alone"], folder, 300 + self.args.size // 2)
        self.swarm.Verify(folder, "the web seed alone")
        if "web_seed" not in figures:
            raise BenchError("the web seed was never shown as added")
        figures["seen"] = figures["complete"] - figures["web_seed"]
        # From the first request nginx answered to the last byte the program wrote.
        with open(self.swarm.access_log) as f:
            f.seek(before)
            times = [float(line.split()[0]) for line in f if line.strip()]
        last = figures["sampler"].TimeWhen(2, self.swarm.total, figures["web_seed"] - 5)
        if times and last:
            first_request = times[0] - (time.time() - time.monotonic())
            figures["transfer"] = last - first_request
        self.notes["web_seed"] = figures
        self.Done(folder)

    def IdleCpu(self):
        folder = self.Fresh("idle")
        figures = RunOurs(self.programs["uTP"], folder, 120 + self.args.size // 4,
                          idle_seconds=self.args.idle_seconds)
        self.swarm.Verify(folder, "the idle run")
        self.notes["idle"] = figures
        self.Done(folder)

    def Run(self):
        for sub in ("logs", "downloads"):
            os.makedirs(os.path.join(self.work, sub), exist_ok=True)
        Log("making the swarm: %d MiB" % self.args.size)
        self.swarm = Swarm(self.native, self.work, self.args.size, max_queue=self.args.seeder_max_queue,
                           connect_in=self.args.seeders_connect_in)
        self.Programs()
        self.references = PhysicalReferences(self.swarm, self.work)
        clients = self.args.clients.split(",")
        for r in range(self.args.rounds):
            Log("round %d of %d" % (r + 1, self.args.rounds))
            for k, kind in enumerate(SEEDER_KINDS):
                shift = (r + k) % len(clients)
                for client in clients[shift:] + clients[:shift]:
                    self.Client(client, kind)
        if "ours" not in clients:
            return
        if self.args.seeders_connect_in:
            # This swarm is for the transfers alone; the rest runs with the usual one.
            if self.args.wine_exe:
                self.UnderWine()
            return
        Log("re-check of a complete folder")
        self.Recheck()
        if self.args.idle_seconds:
            Log("idle CPU at the folder question and at Install (%d s each)" % self.args.idle_seconds)
            self.IdleCpu()
        Log("file opens during a download (under strace)")
        self.FileOpens(self.swarm, self.programs["uTP"], "%d files" % len(self.swarm.files))
        if self.args.many_files:
            Log("a torrent of %d files, more than the engine's default pool of 40 open files" % self.args.many_files)
            self.ManyFiles()
        if not self.args.skip_web_seed:
            self.WebSeedAlone()
        if self.args.wine_exe:
            self.UnderWine()

    def UnderWine(self):
        import wine_run
        rounds = self.args.wine_rounds
        for given in self.args.wine_exe:
            # LABEL=EXE: another build of the same architecture, its figures on rows of their own.
            label, windows_exe = given.split("=", 1) if "=" in given else ("", given)
            arch = WINE_ARCHES[wine_run.PeMachine(windows_exe)] + (" " + label if label else "")
            Log("the %s Windows program under Wine, %d run(s) per kind of seeder" % (arch, rounds))
            folder = os.path.join(self.work, "wine-" + arch.replace(" ", "-"))
            os.makedirs(folder, exist_ok=True)
            prefix = os.path.join(os.path.dirname(os.path.abspath(windows_exe)), "wine-prefix")
            wine = wine_run.Wine(prefix, folder, os.path.join(self.work, "logs"), wine_run.WineCommand(windows_exe))
            try:
                for r in range(rounds):
                    for kind in SEEDER_KINDS:
                        self.OneWineRun(wine, wine_run, windows_exe, arch, kind, folder,
                                        idle=self.args.idle_seconds if (r, kind) == (0, SEEDER_KINDS[0]) else 0)
            finally:
                wine.Stop()
            if self.args.wine_server_trace:
                self.TracedWineRuns(wine_run, windows_exe, arch, folder, prefix)

    def TracedWineRuns(self, wine_run, windows_exe, arch, folder, prefix):
        """One more download per kind of seeder with a Wine server that logs every request
        it answers; the requests made during each download are counted (not timed: the
        log slows the server)."""
        trace = os.path.join(self.work, "logs", "wineserver-%s.trace" % arch.replace(" ", "-"))
        wine = wine_run.Wine(prefix, folder, os.path.join(self.work, "logs"), wine_run.WineCommand(windows_exe),
                             server_trace=trace)
        try:
            for kind in SEEDER_KINDS:
                self.DownloadUnderWine(wine, wine_run, windows_exe, arch, kind, folder, "traced",
                                       120 + self.args.size // 2)
        finally:
            wine.Stop()
        spans = wine_run.DownloadRequests(trace)
        for kind, counts in zip(SEEDER_KINDS, spans):
            self.notes.setdefault("wine_requests", {}).setdefault(arch, {})[kind] = counts
            Log("  %s under Wine, %s seeder: the Wine server answered %d requests during the download, %.0f per MiB;"
                " most: %s" % (arch, kind, sum(counts.values()), sum(counts.values()) / self.args.size,
                               ", ".join("%s %d" % kv for kv in counts.most_common(6))))

    def OneWineRun(self, wine, wine_run, windows_exe, arch, kind, folder, idle):
        """One download by the Windows program; its figures are added to the notes'
        lists for the architecture and kind of seeder. idle: seconds of idle CPU to
        measure at Install (once per program, after its first download)."""
        seconds, peak = self.DownloadUnderWine(wine, wine_run, windows_exe, arch, kind, folder, "timed",
                                               120 + self.args.size // 4, idle_seconds=idle,
                                               watch_folder=os.path.join(folder, kind, NAME))

        def Add(key, value):
            self.notes.setdefault(key, {}).setdefault(arch, {}).setdefault(kind, []).append(value)
        Add("wine", seconds)
        if wine.first_write is not None:
            Add("wine_from_first", seconds - wine.first_write)
        if peak:
            Add("wine_rss", peak)
        if wine.cpu:
            Add("wine_cpu", wine.cpu)
        if idle and wine.idle:
            self.notes.setdefault("wine_idle", {})[arch] = wine.idle
            Log("  %s under Wine, idle at Install over %d s: program %.2f %%, Wine server %.2f %% of a core"
                % (arch, idle, 100 * wine.idle[0], 100 * wine.idle[1]))
        Log("  %s under Wine, %s seeder: %.2f s from OK to \"[Done]\" (first data written after %s s), peak RSS"
            " %s MiB, CPU %s, %s UDP datagrams" % (arch, kind, seconds, "%.2f" % wine.first_write
                                                    if wine.first_write is not None else "-",
                                                    "%.0f" % peak if peak else "-",
                                                    "%.2f s + Wine server %.2f s" % wine.cpu if wine.cpu else "-",
                                                    wine.udp))

    def DownloadUnderWine(self, wine, wine_run, windows_exe, arch, kind, folder, what, timeout, **run_options):
        """A packed copy of the Windows program downloads from the kind of seeder into a
        folder of its own, which is compared with the seeder's data and then removed.
        Returns RunToDone's (seconds, peak RSS); its other figures stay on wine."""
        exe = wine_run.PackedCopy(os.path.join(self.native, "zendrel-pack"), windows_exe,
                                  os.path.join(folder, kind), NAME, self.swarm.torrents[kind])
        try:
            figures = wine.RunToDone(exe, "%s-%s-%s" % (arch.replace(" ", "-"), kind, what), timeout, **run_options)
            self.swarm.Verify(os.path.dirname(exe), "the %s Windows program from the %s seeder (%s)"
                              % (arch, kind, what))
            return figures
        finally:
            shutil.rmtree(os.path.join(folder, kind), ignore_errors=True)


# ------------------------------------------------------------------ references and the table

def PhysicalReferences(swarm, work):
    big = max((os.path.join(swarm.data, f) for f in swarm.files), key=os.path.getsize)
    size = os.path.getsize(big)
    refs = {}
    # Loopback: the largest file through one TCP connection, sent with sendfile.
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)

    def Send():
        with socket.create_connection(server.getsockname()) as c, open(big, "rb") as f:
            c.sendfile(f)
    subprocess.run(["cat", big], stdout=subprocess.DEVNULL)  # in the page cache, like the seeders' data
    start = time.monotonic()
    sender = threading.Thread(target=Send)
    sender.start()
    conn, _ = server.accept()
    buffer, got = bytearray(MIB), 0
    while True:
        n = conn.recv_into(buffer)
        if not n:
            break
        got += n
    refs["loopback copy (TCP, sendfile)"] = got / MIB / (time.monotonic() - start)
    sender.join()
    conn.close()
    server.close()
    # Writing the same amount to this disk, then fdatasync.
    path = os.path.join(work, "downloads", "fdatasync-test")
    block = os.urandom(4 * MIB)
    start = time.monotonic()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    written = 0
    while written < size:
        written += os.write(fd, block)
    os.fdatasync(fd)
    os.close(fd)
    refs["write + fdatasync"] = written / MIB / (time.monotonic() - start)
    os.remove(path)
    start = time.monotonic()
    subprocess.run(["sha1sum", big], stdout=subprocess.DEVNULL, check=True)
    refs["SHA-1 (sha1sum, cached file)"] = size / MIB / (time.monotonic() - start)
    return refs


def Median(values):
    return statistics.median(values)


def Spread(values, form, unit):
    """The median of values, with their range when there are several; "-" for none."""
    if not values:
        return "-"
    text = (form % Median(values)) + unit
    if len(values) > 1:
        text += " (%s-%s)" % (form % min(values), form % max(values))
    return text


def Machine():
    cpu = "unknown CPU"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    memory = int(open("/proc/meminfo").readline().split()[1]) // 1024
    return "%s, %d cores, %d MiB RAM, Linux %s" % (cpu, os.cpu_count(), memory, platform.release())


def Load():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def Table(bench, load_before, load_after):
    rows = list(bench.samples.items())
    download_rows = [(name, runs) for name, runs in rows if not name.startswith(("re-check", "sha1sum"))]
    columns = [("wall", "wall s", "%.2f"), ("cpu", "CPU s", "%.2f"), ("rss", "peak RSS MiB", "%.0f"),
               ("anon", "anon RSS MiB", "%.0f")]
    best = {key: min(Median([r[key] for r in runs]) for _, runs in download_rows) for key, _, _ in columns}
    out = []
    out.append("%d MiB (%d bytes, %d files, 4 MiB pieces), %d rounds, medians (min-max), x = ratio to the best"
               % (bench.args.size, bench.swarm.total, len(bench.swarm.files), bench.args.rounds))
    out.append("")
    out.append("| run | " + " | ".join("%s | x" % title for _, title, _ in columns) + " |")
    out.append("|---|" + "---:|---:|" * len(columns))
    for name, runs in download_rows:
        cells = []
        for key, _, form in columns:
            values = [r[key] for r in runs]
            m = Median(values)
            cells.append(("%s (%s-%s)" % (form, form, form)) % (m, min(values), max(values)))
            cells.append("%.1f" % (m / best[key]) if best[key] > 0 else "-")
        out.append("| %s | %s |" % (name, " | ".join(cells)))
    out.append("")
    rate = lambda seconds: bench.swarm.total / MIB / seconds
    checks = bench.samples.get("re-check by our program", [])
    sums = bench.samples.get("sha1sum of the same bytes", [])
    if checks and sums:
        seen = Median([r["seen"] for r in checks])
        reading = [r["reading"] for r in checks if r.get("reading")]
        sha = Median([r["wall"] for r in sums])
        out.append("| re-check of the complete folder | time | MiB/s | x sha1sum rate |")
        out.append("|---|---:|---:|---:|")
        out.append("| our program, folder answered to \"Download Complete\" shown | %.2f s | %.0f | %.2f |"
                   % (seen, rate(seen), sha / seen))
        if reading:
            out.append("| our program, first to last byte read by its check | %.2f s | %.0f | %.2f |"
                       % (Median(reading), rate(Median(reading)), sha / Median(reading)))
        out.append("| sha1sum of the same bytes | %.2f s | %.0f | 1.00 |" % (sha, rate(sha)))
        out.append("")
    web = bench.notes.get("web_seed")
    curl = bench.samples.get(CLIENT_LABELS["curl"])
    if web and curl:
        curl_wall = Median([r["wall"] for r in curl])
        out.append("| web seed alone (no peer reachable) | time | x curl |")
        out.append("|---|---:|---:|")
        out.append("| our program, \" H\" shown to \"Download Complete\" shown | %.2f s | %.1f |"
                   % (web["seen"], web["seen"] / curl_wall))
        if web.get("transfer"):
            out.append("| our program, first HTTP request to last byte written | %.2f s | %.1f |"
                       % (web["transfer"], web["transfer"] / curl_wall))
        out.append("| curl of the same files from nginx | %.2f s | 1.0 |" % curl_wall)
        out.append("")
    wine = bench.notes.get("wine")
    if wine:
        out.append("| folder answered to completion shown | " + " | ".join("%s seeder" % k for k in SEEDER_KINDS) + " |")
        out.append("|---|" + "---:|" * len(SEEDER_KINDS))
        native = [bench.samples.get("%s, %s seeder" % (CLIENT_LABELS["ours"], k)) for k in SEEDER_KINDS]
        out.append("| native program, median | " + " | ".join(
            "%.2f s" % Median([r["seen"] for r in runs]) if runs else "-" for runs in native) + " |")
        out.append("| native program, first data written to completion shown, median | " + " | ".join(
            "%.2f s" % Median([r["from_first"] for r in runs if "from_first" in r])
            if runs and any("from_first" in r for r in runs) else "-" for runs in native) + " |")
        out.append("| native program, CPU of the whole run, median | " + " | ".join(
            "%.2f s" % Median([r["cpu"] for r in runs]) if runs else "-" for runs in native) + " |")
        for arch, times in wine.items():
            out.append("| %s Windows program under Wine, median of %d | " % (arch, bench.args.wine_rounds) + " | ".join(
                Spread(times.get(k), "%.2f", " s") for k in SEEDER_KINDS) + " |")
            from_first = bench.notes.get("wine_from_first", {}).get(arch, {})
            out.append("| the same, first data written to completion shown | " + " | ".join(
                Spread(from_first.get(k), "%.2f", " s") for k in SEEDER_KINDS) + " |")
            cpu = bench.notes.get("wine_cpu", {}).get(arch, {})
            out.append("| its CPU from OK to completion shown: program + Wine server, medians | " + " | ".join(
                "%.2f + %.2f s" % (Median([c[0] for c in cpu[k]]), Median([c[1] for c in cpu[k]])) if cpu.get(k)
                else "-" for k in SEEDER_KINDS) + " |")
            requests = bench.notes.get("wine_requests", {}).get(arch, {})
            if requests:
                out.append("| Wine server requests during one traced download, per MiB | " + " | ".join(
                    "%.0f" % (sum(requests[k].values()) / bench.args.size) if k in requests else "-"
                    for k in SEEDER_KINDS) + " |")
            rss = bench.notes.get("wine_rss", {}).get(arch, {})
            out.append("| its peak RSS (Wine process, Wine included), highest | " + " | ".join(
                "%.0f MiB" % max(rss[k]) if rss.get(k) else "-" for k in SEEDER_KINDS) + " |")
        out.append("")
    opens = bench.notes.get("opens")
    if opens:
        out.append("| file opens during one download (under strace) | files | opens of its files | x files "
                   "| of them succeeded | all open calls |")
        out.append("|---|---:|---:|---:|---:|---:|")
        for o in opens:
            out.append("| %s | %d | %d | %.1f | %d | %d |" % (o["what"], o["files"], o["ours"], o["ours"] / o["files"],
                                                           o["opened"], o["calls"]))
        out.append("")
    idle = bench.notes.get("idle")
    if idle:
        out.append("Idle CPU of our program over %d s: %.2f %% at the folder question, %.2f %% at Install."
                   % (bench.args.idle_seconds, 100 * idle["idle_question"], 100 * idle["idle_install"]))
    for arch, (program, server) in bench.notes.get("wine_idle", {}).items():
        out.append("Idle CPU of the %s Windows program under Wine at Install: %.2f %%, and of the Wine server "
                   "%.2f %%." % (arch, 100 * program, 100 * server))
    out.append("Physical references: " + ", ".join("%s %.0f MiB/s" % kv for kv in bench.references.items()) + ".")
    out.append("")
    out.append("Targets (our program):")
    for kind in SEEDER_KINDS:
        ours = bench.samples.get("%s, %s seeder" % (CLIENT_LABELS["ours"], kind))
        lt = bench.samples.get("%s, %s seeder" % (CLIENT_LABELS["lt-noutp"], kind))
        aria = bench.samples.get("%s, %s seeder" % (CLIENT_LABELS["aria2c"], kind))
        if not (ours and lt and aria):
            continue
        m = lambda runs, key: Median([r[key] for r in runs])
        out.append("- %s seeder: wall %.2f s <= %.2f s (outgoing-uTP-off client + 1 s): %s; <= %.2f s (0.5x aria2c): %s"
                   % (kind, m(ours, "wall"), m(lt, "wall") + 1, Met(m(ours, "wall") <= m(lt, "wall") + 1),
                      0.5 * m(aria, "wall"), Met(m(ours, "wall") <= 0.5 * m(aria, "wall"))))
        out.append("- %s seeder: peak RSS %.0f MiB <= 64 MiB: %s; CPU %.2f s <= %.2f s (1.5x aria2c): %s"
                   % (kind, max(r["rss"] for r in ours), Met(max(r["rss"] for r in ours) <= 64),
                      m(ours, "cpu"), 1.5 * m(aria, "cpu"), Met(m(ours, "cpu") <= 1.5 * m(aria, "cpu"))))
    if checks and sums:
        ratio = Median([r["wall"] for r in sums]) / Median([r["seen"] for r in checks])
        out.append("- re-check %.2fx the sha1sum rate, as the person sees it (>= 0.8): %s" % (ratio, Met(ratio >= 0.8)))
    for o in opens or []:
        out.append("- file opens, %s: %d <= %d (2x the files): %s" % (o["what"], o["ours"], 2 * o["files"],
                                                                   Met(o["ours"] <= 2 * o["files"])))
    for kind in SEEDER_KINDS:
        ours = bench.samples.get("%s, %s seeder" % (CLIENT_LABELS["ours"], kind))
        for arch, times in (wine or {}).items():
            if kind in times and ours:
                native = Median([r["seen"] for r in ours])
                ok = Median(times[kind])
                out.append("- %s under Wine, %s seeder: %.2f s <= %.2f s (1.5x the native program): %s"
                           % (arch, kind, ok, 1.5 * native, Met(ok <= 1.5 * native)))
                firsts = bench.notes.get("wine_from_first", {}).get(arch, {}).get(kind)
                from_first = Median(firsts) if firsts else None
                native_first = [r["from_first"] for r in ours if "from_first" in r]
                if from_first is not None and native_first:
                    out.append("  from the first data written: %.2f s <= %.2f s: %s"
                               % (from_first, 1.5 * Median(native_first), Met(from_first <= 1.5 * Median(native_first))))
    if idle:
        out.append("- idle CPU below 1 %%: %s" % Met(max(idle["idle_question"], idle["idle_install"]) < 0.01))
    for arch, (program, server) in bench.notes.get("wine_idle", {}).items():
        out.append("- %s under Wine, idle at Install: program %.2f %% + Wine server %.2f %% below 1 %%: %s"
                   % (arch, 100 * program, 100 * server, Met(program + server < 0.01)))
    out.append("")
    out.append("Machine: %s. Load before: %s. Load after: %s." % (Machine(), load_before, load_after))
    return "\n".join(out)


def Met(ok):
    return "met" if ok else "NOT met"


def WriteTable(text, path):
    """Prints the table and keeps it in path."""
    with open(path, "w") as f:
        f.write(text + "\n")
    print(text)
    print("\n(written to %s)" % path)


def Main():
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
                        help="the seeders also connect to the client (port 6881) every 0.1 s, over uTP first"
                             " where they speak it")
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
                        help="with --link: another build of ZendrelDownloader, run as one more client")
    parser.add_argument("--link", metavar="PROFILE",
                        help="on an emulated network instead of loopback: dsl, fibre, far-web-seed, far-seeder, lossy, slow-swarm, launch-swarm")
    args = parser.parse_args()
    if args.link:
        import link_bench
        return link_bench.Main(args, sys.modules[__name__])
    args.size = args.size or 256
    args.rounds = args.rounds or 3
    if args.size < 8 or args.rounds < 1:
        parser.error("--size is at least 8 (MiB) and --rounds at least 1")
    os.makedirs(args.work, exist_ok=True)
    bench = Bench(args)
    load_before = Load()
    try:
        bench.Run()
    except BenchError as e:
        print("bench: %s" % e, file=sys.stderr)
        return 1
    finally:
        Background.StopAll()
    WriteTable(Table(bench, load_before, Load()), os.path.join(bench.work, "bench-%dMiB.md" % args.size))
    return 0


if __name__ == "__main__":
    sys.exit(Main())
