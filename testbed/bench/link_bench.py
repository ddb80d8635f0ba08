"""scripts/bench --link PROFILE: the same clients as on loopback, run in a network
namespace whose access line and servers are emulated (testbed/bench/emulated_net.py
draws the network; the profiles are there too).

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
itself: a link that says it was the bottleneck is named beside the run.
"""
import os
import shutil
import statistics
import subprocess
import time

import emulated_net
import netns

MIB = 1024 * 1024


def CpuTimes():
    """(busy, total) jiffies of the whole machine."""
    fields = [int(x) for x in open("/proc/stat").readline().split()[1:]]
    idle = fields[3] + fields[4]
    return sum(fields) - idle, sum(fields)


def ProcessCpu(pids):
    total = 0.0
    for pid in pids:
        try:
            fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except OSError:
            pass
    return total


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


class LinkSwarm:
    """The data set, one torrent announced by the tracker behind its link, the
    seeders and the web seed each in their own namespace."""

    def __init__(self, bench, net, size_mib):
        B = bench.B
        self.native, self.work = bench.native, bench.work
        self.seeder = os.path.join(self.native, "zendrel-seeder")
        self.seed_parent = os.path.join(self.work, "seed-%d" % size_mib)
        self.label = ""  # the loopback bench's name for a second swarm's files; this is the only one
        self.data = os.path.join(self.seed_parent, B.NAME)
        B.Swarm.MakeData(self, size_mib)
        self.files = sorted(os.path.relpath(os.path.join(d, n), self.data)
                            for d, _, names in os.walk(self.data) for n in names)
        self.total = sum(os.path.getsize(os.path.join(self.data, f)) for f in self.files)
        self.torrent = B.Swarm.MakeTorrent(self, "link", net.TrackerUrl())

        tracker_dir = os.path.join(self.work, "tracker")
        os.makedirs(tracker_dir, exist_ok=True)
        with open(os.path.join(tracker_dir, "whitelist.txt"), "w") as f:
            f.write(self.info_hash + "\n")
        for path in (self.work, tracker_dir, os.path.join(tracker_dir, "whitelist.txt")):
            os.chmod(path, 0o755)
        address = net.servers["tracker"]["address"]
        port = emulated_net.TRACKER_PORT
        B.Background(net.In("tracker", ["/usr/bin/opentracker", "-i", address, "-p", str(port), "-P", str(port),
                                        "-d", tracker_dir, "-w", "whitelist.txt"]),
                     os.path.join(self.work, "tracker-link.log"))
        if not emulated_net.WaitForPortIn(net.clients, address, port, 30):
            raise B.BenchError("the tracker is not reachable from the clients' namespace")
        for role, server in net.servers.items():
            if not role.startswith("seeder"):
                continue
            log = os.path.join(self.work, "%s.log" % role)
            open(log, "w").close()
            argv = [self.seeder, "seed", "--torrent", self.torrent, "--data", self.seed_parent,
                    "--listen", "%s:%d" % (server["address"], emulated_net.SEEDER_PORT), "--verbose", "1"]
            if net.profile["seeder_upload"]:
                argv += ["--upload-limit", str(net.profile["seeder_upload"])]
            if net.profile.get("seeders_accept_only"):
                argv += ["--accept-only", "1"]
            B.Background(net.In(role, argv), log)
            if not B.WaitForText(log, "seeding ", 300):
                raise B.BenchError("%s did not start: %s" % (role, open(log).read()))
        if "webseed" in net.servers:
            B.Swarm.StartWebServer(self, net.In("webseed", []),
                                   lambda host, port, seconds: emulated_net.WaitForPortIn(net.clients, host, port,
                                                                                          seconds))

    def Urls(self, B):
        return B.Swarm.Urls(self)

    def Verify(self, received, what, B):
        B.Swarm.Verify(self, received, what)


class LinkBench:
    def __init__(self, args, B):
        self.args, self.B = args, B
        self.work = os.path.abspath(args.work)
        self.native = os.path.abspath(args.native)
        self.profile_name = args.link
        self.samples = {}
        self.unfinished = {}  # row -> the time it was given

    def Run(self):
        B = self.B
        for sub in ("logs", "downloads"):
            os.makedirs(os.path.join(self.work, sub), exist_ok=True)
        profile = emulated_net.PROFILES[self.profile_name]
        B.Log("the emulated network: %s (%s)" % (self.profile_name, profile["about"]))
        self.net = emulated_net.EmulatedNet(os.path.join(self.native, "zendrel-link"), self.profile_name,
                                            B.WebSeedUrl(self.native))
        B.Log("making the swarm: %d MiB" % self.args.size)
        self.swarm = LinkSwarm(self, self.net, self.args.size)
        self.program = os.path.join(self.work, "programs", "link", "ZendrelDownloader")
        os.makedirs(os.path.dirname(self.program), exist_ok=True)
        subprocess.run([os.path.join(self.native, "zendrel-pack"),
                        self.args.program or os.path.join(self.native, "ZendrelDownloader"), self.program,
                        "--name", B.NAME, "--installer", B.NAME + "\\setup.exe", "--torrent", self.swarm.torrent],
                       check=True, capture_output=True)
        # Other builds of our program, to compare settings within one run.
        self.variants = {}
        for variant in self.args.variant or []:
            label, _, exe = variant.partition("=")
            packed = os.path.join(self.work, "programs", "link-" + label, "ZendrelDownloader")
            os.makedirs(os.path.dirname(packed), exist_ok=True)
            subprocess.run([os.path.join(self.native, "zendrel-pack"), exe, packed, "--name", B.NAME, "--installer",
                            B.NAME + "\\setup.exe", "--torrent", self.swarm.torrent], check=True, capture_output=True)
            self.variants[label] = packed
        clients = self.args.clients.split(",") + ["ours@" + label for label in self.variants]
        # The Windows programs under Wine, in the clients' namespace like the others.
        self.wine_exes = {}
        if self.args.wine_exe:
            import wine as wine_run  # testbed/pylib
            self.wine_drive = os.path.join(self.work, "wine-link")
            os.makedirs(self.wine_drive, exist_ok=True)
            for exe in self.args.wine_exe:
                self.wine_exes["wine-" + B.WINE_ARCHES[wine_run.PeMachine(exe)]] = exe
            first = self.args.wine_exe[0]
            self.wine = wine_run.Wine(os.path.join(os.path.dirname(os.path.abspath(first)), "wine-prefix"),
                                      self.wine_drive, os.path.join(self.work, "logs"), wine_run.WineCommand(first),
                                      wrapper=self.net.InClients([]))
            clients += list(self.wine_exes)
        if "webseed" not in self.net.servers:
            clients = [c for c in clients if c != "curl"]
        for r in range(self.args.rounds):
            B.Log("round %d of %d" % (r + 1, self.args.rounds))
            shift = r % len(clients)
            for client in clients[shift:] + clients[:shift]:
                self.Client(client)

    def Client(self, client):
        B, swarm, net = self.B, self.swarm, self.net
        # Our program may wait out its two-minute web-seed window; another client
        # that has not finished by then is reported as not finished.
        timeout = 120 + self.args.size * 2 + (150 if client.startswith("ours") else 0)
        folder = os.path.join(self.work, "downloads", client.replace("@", "-"))
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        log = os.path.join(self.work, "logs", "link-%s.log" % client.replace("@", "-"))
        web_seed = B.WebSeedUrl(self.native) if "webseed" in net.servers else None
        net.LinkReports()  # from here on, each link reports this run alone
        drops_before = net.LineDrops()
        busy_before, total_before = CpuTimes()
        links_cpu_before = ProcessCpu(net.LinkPids())
        if client in self.wine_exes:
            import wine as wine_run  # testbed/pylib
            exe = wine_run.PackedCopy(os.path.join(self.native, "zendrel-pack"), self.wine_exes[client],
                                      os.path.join(self.wine_drive, client), B.NAME, swarm.torrent)
            folder = os.path.dirname(exe)  # the chooser is answered with the program's own folder
            watched = {}
            try:
                seconds, peak = self.wine.RunToDone(
                    exe, "link-" + client, timeout, wrapper=net.InClients([]),
                    watch=lambda pid: watched.setdefault("sampler", B.Sampler(pid, "access")))
                figures = {"ok": True, "wall": seconds, "rss": peak}
            except RuntimeError as e:
                B.Log("  %s: %s" % (client, e))
                figures = {"ok": False, "wall": timeout}
            watched["sampler"].Stop()
            figures["sampler"] = watched["sampler"]
            figures["anon"] = watched["sampler"].peak_anon_kib / 1024.0
            figures["cpu"] = watched["sampler"].cpu_seconds
        elif client.startswith("ours"):
            program = self.variants[client[5:]] if "@" in client else self.program
            figures = B.RunOurs(program, folder, timeout, wrapper=net.InClients([]), device="access")
        elif client == "aria2c":
            argv = ["aria2c", "--dir", folder, "--seed-time=0", "--enable-dht=false", "--enable-dht6=false",
                    "--bt-enable-lpd=false", "--console-log-level=warn", "--summary-interval=0",
                    "--download-result=hide", "-T", swarm.torrent]
            if web_seed:
                argv.append(web_seed)
            figures = B.RunMeasured(net.InClients(argv), timeout, log, device="access")
        elif client in ("lt", "lt-noutp"):
            argv = ["/usr/bin/python3", os.path.join(B.HERE, "lt_client.py"), swarm.torrent, folder,
                    "--listen", "0.0.0.0:6881"]
            if client == "lt-noutp":
                argv.append("--no-outgoing-utp")
            if web_seed:
                argv += ["--web-seed", web_seed]
            figures = B.RunMeasured(net.InClients(argv), timeout, log, device="access")
        else:
            argv = ["curl", "-sS", "--fail", "--create-dirs"]
            for f, url in swarm.Urls(B):
                argv += ["-o", os.path.join(folder, B.NAME, f), url]
            figures = B.RunMeasured(net.InClients(argv), timeout, log, device="access")
        busy_after, total_after = CpuTimes()
        figures["line_drops"] = net.LineDrops() - drops_before
        figures["links_cpu"] = ProcessCpu(net.LinkPids()) - links_cpu_before
        figures["busy"] = (busy_after - busy_before) / max(1, total_after - total_before)
        reports = net.LinkReports()
        figures["emulator_limits"] = sorted({role for role, report in reports for direction in report.values()
                                             if direction.get("verdict", "").startswith("bottleneck")})
        figures["late_max_ms"] = max([d.get("max_late_ms", 0) for _, r in reports for d in r.values()] or [0])
        if client in self.wine_exes:
            row = "%s, Windows %s under Wine (OK to \"[Done]\")" % (B.CLIENT_LABELS["ours"], client[5:])
        elif "@" in client:
            row = "%s, %s" % (B.CLIENT_LABELS["ours"], client[5:])
        else:
            row = B.CLIENT_LABELS[client]
        if not figures["ok"]:
            if client.startswith("ours"):
                raise B.BenchError("%s failed on the emulated network (%.1f s); see %s" % (client, figures["wall"], log))
            B.Log("  %-40s did not finish within %d s; see %s" % (row, timeout, log))
            self.unfinished[row] = timeout
            shutil.rmtree(folder, ignore_errors=True)
            return
        swarm.Verify(folder, "%s on the emulated network" % client, B)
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
        B.Log("  %-40s %7.2f s  cpu %5s s  rss %5.0f MiB  mean %7.1f Mbit/s  moving %s Mbit/s  busy %3.0f %%  "
              "links cpu %.1f s  line drops %d%s" % (row, figures["wall"], "%.2f" % figures["cpu"] if figures.get("cpu") is not None else "-",
                                      figures["rss"], figures["mean_bps"] / 1e6,
                                      "%7.1f" % (figures["moving_bps"] / 1e6) if figures["moving_bps"] else "      -",
                                      100 * figures["busy"], figures["links_cpu"], figures["line_drops"],
                                      "  emulator limited: " + ",".join(figures["emulator_limits"])
                                      if figures["emulator_limits"] else ""))
        if phases:
            B.Log(phases)
        if "web_seed_after" in figures:
            B.Log("    (the web seed was added %.1f s after the folder was answered)" % figures["web_seed_after"])
        shutil.rmtree(folder, ignore_errors=True)

    def Add(self, row, figures):
        figures.pop("sampler", None)
        self.samples.setdefault(row, []).append(figures)


def Table(bench, load_before, load_after):
    B = bench.B
    profile = emulated_net.PROFILES[bench.profile_name]
    down = profile["down_mbit"] * 1e6
    out = []
    out.append("Emulated network `%s`: %s. %d MiB (%d bytes, %d files), %d round%s, medians (min-max)."
               % (bench.profile_name, profile["about"], bench.args.size, bench.swarm.total, len(bench.swarm.files),
                  bench.args.rounds, "" if bench.args.rounds == 1 else "s"))
    servers = ", ".join("%s %g ms" % (role, server["rtt"]) for role, server in bench.net.servers.items())
    out.append("Round-trip times: %s. Congestion control: %s (the kernel's; CUBIC cannot be chosen here, and BBR "
               "gives up less to random loss than CUBIC would)." % (servers, CongestionControl()))
    out.append("")
    out.append("| run | wall s | CPU s | peak RSS MiB | anon RSS MiB | mean Mbit/s | of the line | moving Mbit/s "
               "| of the line | machine busy | emulators' CPU s | emulator the limit |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    for name, runs in bench.samples.items():
        def Cell(key, form, scale=1.0):
            values = [r[key] / scale for r in runs if r.get(key) is not None]
            if not values:
                return "-"
            m = statistics.median(values)
            if len(values) == 1:
                return form % m
            return ("%s (%s-%s)" % (form, form, form)) % (m, min(values), max(values))
        moving = [r["moving_bps"] for r in runs if r.get("moving_bps")]
        limits = sorted({role for r in runs for role in r["emulator_limits"]})
        out.append("| %s | %s | %s | %s | %s | %s | %.0f %% | %s | %s | %s | %s | %s |" % (
            name, Cell("wall", "%.2f"), Cell("cpu", "%.2f"), Cell("rss", "%.0f"), Cell("anon", "%.0f"),
            Cell("mean_bps", "%.1f", 1e6), 100 * statistics.median([r["mean_bps"] for r in runs]) / down,
            Cell("moving_bps", "%.1f", 1e6), "%.0f %%" % (100 * statistics.median(moving) / down) if moving else "-",
            "%.0f %%" % (100 * statistics.median([r["busy"] for r in runs])), Cell("links_cpu", "%.1f"),
            ", ".join(limits) if limits else "no"))
    for name, timeout in bench.unfinished.items():
        out.append("| %s | not finished in %d s | | | | | | | | | | |" % (name, timeout))
    out.append("")
    ours = bench.samples.get(B.CLIENT_LABELS["ours"])
    others = {name: runs for name, runs in bench.samples.items()
              if not name.startswith(B.CLIENT_LABELS["ours"]) and name != B.CLIENT_LABELS["curl"]}
    if ours:
        web = [r["web_seed_after"] for r in ours if "web_seed_after" in r]
        if web:
            out.append("Our program added the web seed %.1f s after the folder was answered (its policy: a two-minute "
                       "window below 3 KiB/s)." % statistics.median(web))
        out.append("")
        out.append("Targets (our program):")
        wall = statistics.median([r["wall"] for r in ours])
        if others:
            best_name, best = min(((n, statistics.median([r["wall"] for r in runs])) for n, runs in others.items()),
                                  key=lambda item: item[1])
            out.append("- wall %.2f s <= %.2f s (%s, the best other client): %s"
                       % (wall, best, best_name, B.Met(wall <= best)))
        if bench.profile_name in ("fibre", "far-web-seed"):
            moving = [r["moving_bps"] for r in ours if r.get("moving_bps")]
            if moving:
                share = statistics.median(moving) / down
                limits = sorted({role for r in ours for role in r["emulator_limits"]})
                busy = statistics.median([r["busy"] for r in ours])
                note = ""
                if share < 0.9:
                    note = " (machine busy %.0f %% of its cores; emulator the limit: %s)" % (
                        100 * busy, ", ".join(limits) if limits else "no")
                out.append("- moving rate %.0f %% of the line >= 90 %%: %s%s" % (100 * share, B.Met(share >= 0.9), note))
        peak = max(r["rss"] for r in ours)
        out.append("- peak RSS %.0f MiB <= 64 MiB: %s" % (peak, B.Met(peak <= 64)))
    out.append("")
    out.append("Machine: %s. Load before: %s. Load after: %s." % (B.Machine(), load_before, load_after))
    return "\n".join(out)


def CongestionControl():
    try:
        return open("/proc/sys/net/ipv4/tcp_congestion_control").read().strip()
    except OSError:
        return "unknown"


def Main(args, B):
    """Runs the bench on the emulated network; the namespaces go when it ends, however it ends."""
    if args.link not in emulated_net.PROFILES:
        print("bench: unknown profile %s (%s)" % (args.link, ", ".join(emulated_net.PROFILES)))
        return 2
    args.size = args.size or emulated_net.PROFILES[args.link]["size"]
    args.rounds = args.rounds or 1
    os.makedirs(args.work, exist_ok=True)
    bench = LinkBench(args, B)
    load_before = B.Load()
    try:
        bench.Run()
    except (B.BenchError, RuntimeError) as e:
        print("bench: %s" % e)
        return 1
    finally:
        B.Background.StopAll()
        if hasattr(bench, "wine"):
            bench.wine.Stop()
        if hasattr(bench, "net"):
            bench.net.Close()
        netns.RemoveAll()
    B.WriteTable(Table(bench, load_before, B.Load()), os.path.join(bench.work, "bench-link-%s.md" % args.link))
    return 0
