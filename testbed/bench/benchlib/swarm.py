"""The swarm a bench downloads from: a data set (made once per size and kept), its
torrent, opentracker announcing it, our seeders of it, and nginx serving the same
files as the web seed, on loopback (LoopbackSwarm) or each behind a link of its own
on the emulated network (LinkSwarm)."""
import os
import random
import re
import shutil
import subprocess
from urllib.parse import quote

from loopback import FreePort, WaitForPort, WaitForText

from benchlib import emulated_net
from benchlib.clients import NAME
from benchlib.processes import Background, BenchError, PortFree

MIB = 1024 * 1024
SEEDER_KINDS = ("uTP", "TCP")


def WebSeedUrl(native):
    cache = open(os.path.join(native, "CMakeCache.txt")).read()
    return re.search(r"^ZENDREL_WEB_SEED_URL:STRING=(.*)$", cache, re.M).group(1)


class DataSet:
    """The seeded files and what serves them. label names a second data set's files
    beside the first (the loopback bench's many-files swarm)."""

    def __init__(self, native, work, size_mib, many_files=0):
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

    def MakeManyFiles(self, size_mib, count):
        stamp = os.path.join(self.seed_parent, "complete")
        if os.path.exists(stamp):
            return
        shutil.rmtree(self.seed_parent, ignore_errors=True)
        os.makedirs(self.data)
        each = size_mib * MIB // count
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
        """tagged: the same files under an info-hash of the kind's own."""
        path = os.path.join(self.work, "%s-%s%s.torrent" % (NAME, kind, self.label))
        made = subprocess.run([self.seeder, "make-torrent", "--data", self.data, "--tracker", announce,
                               "--out", path] + (["--info-tag", kind] if tagged else []),
                              check=True, capture_output=True, text=True)
        self.info_hash = made.stdout[:40]
        self.info_hashes = getattr(self, "info_hashes", []) + [self.info_hash]
        return path

    def TrackerFolder(self):
        """opentracker's folder, whose whitelist holds the torrent. The tracker changes
        into it and drops privileges, so it and the whitelist are readable by all."""
        folder = os.path.join(self.work, "tracker" + self.label)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "whitelist.txt"), "w") as f:
            f.write("".join(h + "\n" for h in self.info_hashes))
        for path in (self.work, folder, os.path.join(folder, "whitelist.txt")):
            os.chmod(path, 0o755)
        return folder

    def StartTracker(self, folder, address, port, log, wrapper=lambda argv: argv):
        # The whitelist is relative: the tracker reads it from its folder.
        Background(wrapper(["/usr/bin/opentracker", "-i", address, "-p", str(port), "-P", str(port),
                            "-d", folder, "-w", "whitelist.txt"]), log)

    def StartSeeder(self, what, torrent, listen, log, options=(), wrapper=lambda argv: argv):
        argv = [self.seeder, "seed", "--torrent", torrent, "--data", self.seed_parent, "--listen", listen]
        Background(wrapper(argv + list(options)), log)
        if not WaitForText(log, "seeding ", 300):
            raise BenchError("%s did not start: %s" % (what, open(log).read()))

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
        base = "http://%s:%d/torrents/%s/" % (self.web_host, self.web_port, NAME)
        return [(f, base + quote(f)) for f in self.files]

    def Verify(self, received, what):
        top = os.path.join(received, NAME)
        for f in self.files:
            if subprocess.run(["cmp", "-s", os.path.join(self.data, f), os.path.join(top, f)]).returncode != 0:
                raise BenchError("%s: %s differs from the seeded file" % (what, f))


class LoopbackSwarm(DataSet):
    """Two trackers and two seeders of the same data, one seeder accepting uTP (the
    default), one TCP-only, each announced by its own tracker so that a client meets
    exactly one kind; a third torrent whose tracker nobody answers, for the web seed
    alone; nginx on the build's web-seed address."""

    def __init__(self, native, work, size_mib, many_files=0, max_queue=0, connect_in=False):
        """With many_files, the data set is that many files of equal size and no web
        server is started (the build's web-seed address serves the main swarm).
        connect_in: the seeders announce to no tracker and connect to the client instead
        (zendrel-seeder --connect-to), the uTP one over uTP first."""
        super().__init__(native, work, size_mib, many_files)
        trackers = {kind: FreePort("127.0.0.1") for kind in SEEDER_KINDS}
        # Seeders that connect in reach every client that listens, so each kind then
        # has a torrent of its own (the same files, another info-hash).
        self.torrents = {kind: self.MakeTorrent(kind, "http://127.0.0.1:%d/announce" % port, connect_in)
                         for kind, port in trackers.items()}
        # Nothing answers this tracker: the web seed is the only source.
        self.torrents["alone"] = self.MakeTorrent("alone", "http://127.0.0.1:%d/announce" % FreePort("127.0.0.1"))
        tracker_dir = self.TrackerFolder()
        for kind, port in trackers.items():
            self.StartTracker(tracker_dir, "127.0.0.1", port, os.path.join(work, "tracker-%s%s.log" % (kind, self.label)))
            if not WaitForPort("127.0.0.1", port, 20):
                raise BenchError("opentracker did not start")
        # One loopback address per seeder: the engine takes one connection per address.
        for kind, address in (("uTP", "127.0.0.2"), ("TCP", "127.0.0.3")):
            options = ["--tcp-only", "1"] if kind == "TCP" else []
            if max_queue:
                options += ["--max-queue", str(max_queue)]
            if connect_in:
                # A client listens on the first free port from 6881: under Wine, the
                # native runs' closing connections can hold 6881 for a while.
                options += ["--connect-to", "127.0.0.1:6881-6889", "--verbose", "1"]
            self.StartSeeder("seeder", self.torrents[kind], "%s:%d" % (address, FreePort(address)),
                             os.path.join(work, "seeder-%s%s.log" % (kind, self.label)), options)
        if not many_files:
            self.StartWebServer()


class LinkSwarm(DataSet):
    """One torrent announced by the tracker behind its link; the seeders and the web
    seed each in their own namespace."""

    def __init__(self, native, work, net, size_mib):
        super().__init__(native, work, size_mib)
        self.torrent = self.MakeTorrent("link", net.TrackerUrl())
        address = net.servers["tracker"]["address"]
        port = emulated_net.TRACKER_PORT
        self.StartTracker(self.TrackerFolder(), address, port, os.path.join(work, "tracker-link.log"),
                          lambda argv: net.In("tracker", argv))
        if not emulated_net.WaitForPortIn(net.clients, address, port, 30):
            raise BenchError("the tracker is not reachable from the clients' namespace")
        for role, server in net.servers.items():
            if not role.startswith("seeder"):
                continue
            log = os.path.join(work, "%s.log" % role)
            open(log, "w").close()
            options = ["--verbose", "1"]
            if net.profile["seeder_upload"]:
                options += ["--upload-limit", str(net.profile["seeder_upload"])]
            if net.profile.get("seeders_accept_only"):
                options += ["--accept-only", "1"]
            self.StartSeeder(role, self.torrent, "%s:%d" % (server["address"], emulated_net.SEEDER_PORT), log,
                             options, lambda argv, role=role: net.In(role, argv))
        if "webseed" in net.servers:
            self.StartWebServer(net.In("webseed", []),
                                lambda host, port, seconds: emulated_net.WaitForPortIn(net.clients, host, port,
                                                                                       seconds))
