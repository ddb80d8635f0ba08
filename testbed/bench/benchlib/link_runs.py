"""The emulated network's runs (testbed/bench/link_bench.py says what is measured):
each client in turn from the profile's swarm, in the clients' namespace, with the
machine's, the emulators' and the links' own figures beside each run."""
import os
import shutil

import wine_run

from benchlib import emulated_net
from benchlib.clients import CLIENT_LABELS, NAME, WINE_ARCHES, Aria2Argv, CurlArgv, LtArgv, Pack
from benchlib.measure import RunMeasured, Sampler
from benchlib.processes import BenchError, Log, MachineCpuTimes, ProcessesCpu
from benchlib.swarm import MIB, LinkSwarm, WebSeedUrl
from benchlib.terminal import RunOurs


def MovingRate(received, total):
    """Bits per second on the wire from the first MiB received to the torrent's size."""
    if not received:
        return None
    base = received[0][1]
    first = next(((t, b) for t, b in received if b - base >= MIB), None)
    last = next(((t, b) for t, b in received if b - base >= total), received[-1])
    if not first or last[0] <= first[0]:
        return None
    return (last[1] - first[1]) * 8 / (last[0] - first[0])


class LinkBench:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.native = os.path.abspath(args.native)
        self.profile_name = args.link
        self.samples = {}
        self.unfinished = {}  # row -> the time it was given

    def Run(self):
        for sub in ("logs", "downloads"):
            os.makedirs(os.path.join(self.work, sub), exist_ok=True)
        profile = emulated_net.PROFILES[self.profile_name]
        Log("the emulated network: %s (%s)" % (self.profile_name, profile["about"]))
        self.net = emulated_net.EmulatedNet(os.path.join(self.native, "zendrel-link"), self.profile_name,
                                            WebSeedUrl(self.native))
        Log("making the swarm: %d MiB" % self.args.size)
        self.swarm = LinkSwarm(self.native, self.work, self.net, self.args.size)
        self.program = Pack(self.native, self.args.program,
                            os.path.join(self.work, "programs", "link", "ZendrelDownloader"), self.swarm.torrent)
        # Other builds of our program, to compare settings within one run.
        self.variants = {}
        for variant in self.args.variant or []:
            label, _, exe = variant.partition("=")
            self.variants[label] = Pack(self.native, exe,
                                        os.path.join(self.work, "programs", "link-" + label, "ZendrelDownloader"),
                                        self.swarm.torrent)
        clients = self.args.clients.split(",") + ["ours@" + label for label in self.variants]
        # The Windows programs under Wine, in the clients' namespace like the others.
        self.wine_exes = {}
        if self.args.wine_exe:
            self.wine_drive = os.path.join(self.work, "wine-link")
            os.makedirs(self.wine_drive, exist_ok=True)
            for exe in self.args.wine_exe:
                self.wine_exes["wine-" + WINE_ARCHES[wine_run.PeMachine(exe)]] = exe
            first = self.args.wine_exe[0]
            self.wine = wine_run.Wine(os.path.join(os.path.dirname(os.path.abspath(first)), "wine-prefix"),
                                      self.wine_drive, os.path.join(self.work, "logs"), wine_run.WineCommand(first),
                                      wrapper=self.net.InClients([]))
            clients += list(self.wine_exes)
        if "webseed" not in self.net.servers:
            clients = [c for c in clients if c != "curl"]
        for r in range(self.args.rounds):
            Log("round %d of %d" % (r + 1, self.args.rounds))
            shift = r % len(clients)
            for client in clients[shift:] + clients[:shift]:
                self.Client(client)

    def Client(self, client):
        swarm, net = self.swarm, self.net
        # Our program may wait out its two-minute web-seed window; another client
        # that has not finished by then is reported as not finished.
        timeout = 120 + self.args.size * 2 + (150 if client.startswith("ours") else 0)
        folder = os.path.join(self.work, "downloads", client.replace("@", "-"))
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        log = os.path.join(self.work, "logs", "link-%s.log" % client.replace("@", "-"))
        web_seed = WebSeedUrl(self.native) if "webseed" in net.servers else None
        net.LinkReports()  # from here on, each link reports this run alone
        drops_before = net.LineDrops()
        busy_before, total_before = MachineCpuTimes()
        links_cpu_before = ProcessesCpu(net.LinkPids())
        if client in self.wine_exes:
            exe = wine_run.PackedCopy(os.path.join(self.native, "zendrel-pack"), self.wine_exes[client],
                                      os.path.join(self.wine_drive, client), NAME, swarm.torrent)
            folder = os.path.dirname(exe)  # the chooser is answered with the program's own folder
            watched = {}
            try:
                seconds, peak = self.wine.RunToDone(
                    exe, "link-" + client, timeout, wrapper=net.InClients([]),
                    watch=lambda pid: watched.setdefault("sampler", Sampler(pid, "access")))
                figures = {"ok": True, "wall": seconds, "rss": peak}
            except RuntimeError as e:
                Log("  %s: %s" % (client, e))
                figures = {"ok": False, "wall": timeout}
            watched["sampler"].Stop()
            figures["sampler"] = watched["sampler"]
            figures["anon"] = watched["sampler"].peak_anon_kib / 1024.0
            figures["cpu"] = watched["sampler"].cpu_seconds
        elif client.startswith("ours"):
            program = self.variants[client[5:]] if "@" in client else self.program
            figures = RunOurs(program, folder, timeout, wrapper=net.InClients([]), device="access")
        elif client == "aria2c":
            figures = RunMeasured(net.InClients(Aria2Argv(folder, swarm.torrent, web_seed)), timeout, log,
                                  device="access")
        elif client in ("lt", "lt-noutp"):
            argv = LtArgv(client, swarm.torrent, folder, listen="0.0.0.0:6881", web_seed=web_seed)
            figures = RunMeasured(net.InClients(argv), timeout, log, device="access")
        else:
            figures = RunMeasured(net.InClients(CurlArgv(swarm.Urls(), folder)), timeout, log, device="access")
        busy_after, total_after = MachineCpuTimes()
        figures["line_drops"] = net.LineDrops() - drops_before
        figures["links_cpu"] = ProcessesCpu(net.LinkPids()) - links_cpu_before
        figures["busy"] = (busy_after - busy_before) / max(1, total_after - total_before)
        reports = net.LinkReports()
        figures["emulator_limits"] = sorted({role for role, report in reports for direction in report.values()
                                             if direction.get("verdict", "").startswith("bottleneck")})
        figures["late_max_ms"] = max([d.get("max_late_ms", 0) for _, r in reports for d in r.values()] or [0])
        if client in self.wine_exes:
            row = "%s, Windows %s under Wine (OK to \"[Done]\")" % (CLIENT_LABELS["ours"], client[5:])
        elif "@" in client:
            row = "%s, %s" % (CLIENT_LABELS["ours"], client[5:])
        else:
            row = CLIENT_LABELS[client]
        if not figures["ok"]:
            if client.startswith("ours"):
                raise BenchError("%s failed on the emulated network (%.1f s); see %s" % (client, figures["wall"], log))
            Log("  %-40s did not finish within %d s; see %s" % (row, timeout, log))
            self.unfinished[row] = timeout
            shutil.rmtree(folder, ignore_errors=True)
            return
        swarm.Verify(folder, "%s on the emulated network" % client)
        figures["mean_bps"] = swarm.total * 8 / figures["wall"]
        figures["moving_bps"] = MovingRate(figures["sampler"].received, swarm.total)
        if client.startswith("ours") and "web_seed" in figures:
            figures["web_seed_after"] = figures["web_seed"] - figures["answered"]
        phases = None
        if client.startswith("ours"):
            sampler, answered = figures["sampler"], figures["answered"]
            first = sampler.FirstGrowth(2, answered, 65536)
            phases = ("    (question after %.2f s; after the answer: first data written %s s, complete seen %.2f s; "
                      "ended %.2f s after q)" % (answered - figures["started"],
                                             "%.2f" % (first - answered) if first else "-",
                                             figures["complete"] - answered, figures["ended"] - figures["complete"]))
        self.Add(row, figures)
        Log("  %-40s %7.2f s  cpu %5s s  rss %5.0f MiB  mean %7.1f Mbit/s  moving %s Mbit/s  busy %3.0f %%  "
              "links cpu %.1f s  line drops %d%s" % (row, figures["wall"], "%.2f" % figures["cpu"] if figures.get("cpu") is not None else "-",
                                      figures["rss"], figures["mean_bps"] / 1e6,
                                      "%7.1f" % (figures["moving_bps"] / 1e6) if figures["moving_bps"] else "      -",
                                      100 * figures["busy"], figures["links_cpu"], figures["line_drops"],
                                      "  emulator limited: " + ",".join(figures["emulator_limits"])
                                      if figures["emulator_limits"] else ""))
        if phases:
            Log(phases)
        if "web_seed_after" in figures:
            Log("    (the web seed was added %.1f s after the folder was answered)" % figures["web_seed_after"])
        shutil.rmtree(folder, ignore_errors=True)

    def Add(self, row, figures):
        figures.pop("sampler", None)
        self.samples.setdefault(row, []).append(figures)
