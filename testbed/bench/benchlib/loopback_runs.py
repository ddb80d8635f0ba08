"""The loopback bench's runs (testbed/bench/bench.py says what each measures): the
clients in turn from each kind of seeder, the re-check, the idle CPU, the file opens,
the many-files swarm, the web seed alone and the Windows programs under Wine."""
import os
import shutil
import socket
import subprocess
import threading
import time

import wine as wine_run  # testbed/pylib

from benchlib.clients import CLIENT_LABELS, NAME, WINE_ARCHES, Aria2Argv, CurlArgv, LtArgv, Pack
from benchlib.measure import CountOpens, RunMeasured
from benchlib.processes import BenchError, Log
from benchlib.swarm import MIB, SEEDER_KINDS, LoopbackSwarm
from benchlib.terminal import RunOurs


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
        elif client.startswith("ours@"):
            figures = RunOurs(self.variants[client[5:]][kind], folder, timeout)
        elif client == "aria2c":
            figures = RunMeasured(Aria2Argv(folder, swarm.torrents[kind]), timeout, log)
        elif client in ("lt", "lt-noutp"):
            figures = RunMeasured(LtArgv(client, swarm.torrents[kind], folder), timeout, log)
        else:
            figures = RunMeasured(CurlArgv(swarm.Urls(), folder), timeout, log)
        if not figures["ok"]:
            raise BenchError("%s from the %s seeder failed; see %s" % (client, kind, log))
        swarm.Verify(folder, "%s from the %s seeder" % (client, kind))
        if client == "curl":
            row = CLIENT_LABELS[client]
        elif client.startswith("ours@"):
            row = "%s %s, %s seeder" % (CLIENT_LABELS["ours"], client[5:], kind)
        else:
            row = "%s, %s seeder" % (CLIENT_LABELS[client], kind)
        self.Add(row, figures)
        Log("  %-48s %6.2f s  cpu %5.2f s  rss %6.1f MiB  anon %6.1f MiB" %
            (row, figures["wall"], figures["cpu"], figures["rss"], figures["anon"]))
        if client.startswith("ours"):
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
                 figures["ended"] - figures["complete"], "%.2f" % figures["still"] if first else "-",
                 figures["udp"]))
        if client == "ours":
            self.kept = folder  # verified: the re-check reads it
        else:
            self.Done(folder)

    def Pack(self, torrent, name):
        return Pack(self.native, self.args.program, os.path.join(self.work, "programs", name, "ZendrelDownloader"),
                    torrent)

    def Programs(self):
        self.programs = {kind: self.Pack(torrent, kind) for kind, torrent in self.swarm.torrents.items()}
        # Other builds of our program, each one more client in every round, to compare
        # a setting within one run.
        self.variants = {}
        for variant in self.args.variant or []:
            label, _, exe = variant.partition("=")
            self.variants[label] = {kind: Pack(self.native, exe, os.path.join(self.work, "programs", "%s-%s" % (label, kind),
                                                                              "ZendrelDownloader"), torrent)
                                    for kind, torrent in self.swarm.torrents.items()}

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
        swarm = LoopbackSwarm(self.native, self.work, self.args.size, many_files=count)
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
        self.swarm = LoopbackSwarm(self.native, self.work, self.args.size, max_queue=self.args.seeder_max_queue,
                                   connect_in=self.args.seeders_connect_in)
        self.Programs()
        self.references = PhysicalReferences(self.swarm, self.work)
        clients = self.args.clients.split(",") + ["ours@" + label for label in self.variants]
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
                        self.OneWineRun(wine, windows_exe, arch, kind, folder,
                                        idle=self.args.idle_seconds if (r, kind) == (0, SEEDER_KINDS[0]) else 0)
            finally:
                wine.Stop()
            if self.args.wine_server_trace:
                self.TracedWineRuns(windows_exe, arch, folder, prefix)

    def TracedWineRuns(self, windows_exe, arch, folder, prefix):
        """One more download per kind of seeder with a Wine server that logs every request
        it answers; the requests made during each download are counted (not timed: the
        log slows the server)."""
        trace = os.path.join(self.work, "logs", "wineserver-%s.trace" % arch.replace(" ", "-"))
        wine = wine_run.Wine(prefix, folder, os.path.join(self.work, "logs"), wine_run.WineCommand(windows_exe),
                             server_trace=trace)
        try:
            for kind in SEEDER_KINDS:
                self.DownloadUnderWine(wine, windows_exe, arch, kind, folder, "traced",
                                       120 + self.args.size // 2)
        finally:
            wine.Stop()
        spans = wine_run.DownloadRequests(trace)
        for kind, counts in zip(SEEDER_KINDS, spans):
            self.notes.setdefault("wine_requests", {}).setdefault(arch, {})[kind] = counts
            Log("  %s under Wine, %s seeder: the Wine server answered %d requests during the download, %.0f per MiB;"
                " most: %s" % (arch, kind, sum(counts.values()), sum(counts.values()) / self.args.size,
                               ", ".join("%s %d" % kv for kv in counts.most_common(6))))

    def OneWineRun(self, wine, windows_exe, arch, kind, folder, idle):
        """One download by the Windows program; its figures are added to the notes'
        lists for the architecture and kind of seeder. idle: seconds of idle CPU to
        measure at Install (once per program, after its first download)."""
        seconds, peak = self.DownloadUnderWine(wine, windows_exe, arch, kind, folder, "timed",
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

    def DownloadUnderWine(self, wine, windows_exe, arch, kind, folder, what, timeout, **run_options):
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
