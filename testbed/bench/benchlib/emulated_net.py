"""A small internet of network namespaces for scripts/bench --link PROFILE.

    clients ──veth── router ──zendrel-link── tracker
      (the access line:    ├──zendrel-link── seeder 1 ... seeder N
       the profile's rate  └──zendrel-link── web seed (the build's web-seed address)
       both ways, in the
       kernel's TBF)

Every client runs in the clients' namespace. The access line between it and the
router carries the profile's bottleneck rate, shared by everything the clients
fetch, with a bounded drop-tail queue (the kernel's token bucket, which costs no
copy); each server sits behind a link of its own that gives it its round-trip time
and the profile's random loss (zendrel-link, in user space: this kernel has no
netem). Random loss is the same per packet wherever it is applied, so it sits on the
server links. The seeders' namespaces may send with larger socket buffers than the
host allows by default, so that a distant seeder is not its own limit.

The web seed listens on the build's web-seed address, a loopback address: the
clients' namespace routes that one address to the router (route_localnet), so our
program reaches it as it was built to.
"""
import re
import subprocess

import netns

MIB = 1024 * 1024

# rtt_ms: the seeders' round-trip times, spread evenly over the range; the tracker
# and the web seed have their own. seeder_upload: bytes per second each seeder sends
# at most (0: no limit). seeders_accept_only: the seeders make no connections of their
# own; else they connect to one another too, and past the engine's eight unchoke
# slots the other seeders keep a downloader choked until the next choking round.
PROFILES = {
    "dsl": dict(down_mbit=20, up_mbit=5, loss=0.001, seeders=4, seeder_rtt=(40, 120), web_seed_rtt=60,
                tracker_rtt=40, size=64, seeder_upload=0,
                about="20 Mbit/s down (5 up), 0.1 % loss, RTTs 40-120 ms, 4 seeders + web seed"),
    "fibre": dict(down_mbit=1000, up_mbit=1000, loss=0.0001, seeders=8, seeder_rtt=(10, 150), web_seed_rtt=80,
                  tracker_rtt=10, size=256, seeder_upload=0,
                  about="1 Gbit/s, 0.01 % loss, RTTs 10-150 ms, 8 seeders + web seed"),
    "far-web-seed": dict(down_mbit=500, up_mbit=500, loss=0.0, seeders=0, seeder_rtt=(150, 150),
                         web_seed_rtt=150, tracker_rtt=150, size=256, seeder_upload=0,
                         about="500 Mbit/s, no loss, 150 ms, the web seed only"),
    # One distant seeder: what a fixed receive buffer caps first.
    "far-seeder": dict(down_mbit=200, up_mbit=200, loss=0.0, seeders=1, seeder_rtt=(150, 150), web_seed_rtt=None,
                       tracker_rtt=150, size=64, seeder_upload=0,
                       about="200 Mbit/s, no loss, one seeder 150 ms away"),
    "lossy": dict(down_mbit=50, up_mbit=50, loss=0.01, seeders=4, seeder_rtt=(80, 80), web_seed_rtt=None,
                  tracker_rtt=80, size=64, seeder_upload=0,
                  about="50 Mbit/s, 1 % loss, 80 ms, 4 seeders"),
    # The web-seed policy brings the web seed in after a two-minute window below
    # 3 KiB/s: the four seeders together give 2 KiB/s (512 B/s each).
    "slow-swarm": dict(down_mbit=50, up_mbit=50, loss=0.0, seeders=4, seeder_rtt=(80, 80), web_seed_rtt=80,
                       tracker_rtt=80, size=32, seeder_upload=512,
                       about="50 Mbit/s, 80 ms, 4 seeders at 512 B/s each (2 KiB/s together) + web seed"),
    # A launch: dozens of home connections with a few Mbit/s of upload each; their
    # summed 6 MiB/s, not the line, is the bottleneck.
    "launch-swarm": dict(down_mbit=100, up_mbit=100, loss=0.0, seeders=24, seeder_rtt=(100, 100), web_seed_rtt=None,
                         tracker_rtt=100, size=192, seeder_upload=256 * 1024, seeders_accept_only=True,
                         about="100 Mbit/s, 100 ms, 24 seeders at 256 KiB/s each (6 MiB/s together)"),
}

TRACKER_PORT = 6969
SEEDER_PORT = 6881
ACCESS_CLIENT, ACCESS_ROUTER = "10.209.0.1", "10.209.0.2"


def ServerAddress(index):
    return "10.210.%d.2" % index


def RouterAddress(index):
    return "10.210.%d.1" % index


def Run(command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(command), done.stderr.strip()))
    return done.stdout


def TokenBucket(ns, device, mbit):
    """The access line's rate on the device's way out, with a queue of 50 ms at that rate."""
    rate = mbit * 1e6 / 8
    burst = int(max(32 * 1024, rate * 0.004))
    limit = int(max(64 * 1024, rate * 0.05))
    Run(["ip", "netns", "exec", ns, "tc", "qdisc", "replace", "dev", device, "root", "tbf", "rate", "%dmbit" % mbit,
         "burst", str(burst), "limit", str(limit)])


def WaitForPortIn(ns, host, port, seconds):
    probe = ("import socket,sys,time\nd=time.time()+%f\nwhile time.time()<d:\n try:\n"
             "  socket.create_connection((%r,%d),timeout=1).close(); sys.exit(0)\n except OSError: time.sleep(0.1)\n"
             "sys.exit(1)\n" % (seconds, host, port))
    return subprocess.run(netns.InNamespace(ns, ["/usr/bin/python3", "-c", probe])).returncode == 0


class EmulatedNet:
    def __init__(self, link_exe, profile, web_seed_url):
        why = netns.CannotMakeNamespaces()
        if why:
            raise RuntimeError("the emulated links need network namespaces: " + why)
        self.profile = PROFILES[profile]
        self.link_exe = link_exe
        self.links = []
        self.clients = netns.MakeNamespace("c", ["net.ipv4.conf.all.route_localnet=1"])
        self.router = netns.MakeNamespace("r", ["net.ipv4.ip_forward=1", "net.ipv4.conf.all.route_localnet=1"])
        Run(["ip", "-n", self.clients, "link", "add", "access", "type", "veth", "peer", "name", "access",
             "netns", self.router])
        for ns, address in ((self.clients, ACCESS_CLIENT), (self.router, ACCESS_ROUTER)):
            Run(["ip", "-n", ns, "addr", "add", address + "/30", "dev", "access"])
            Run(["ip", "-n", ns, "link", "set", "access", "up"])
        Run(["ip", "-n", self.clients, "route", "add", "default", "via", ACCESS_ROUTER])
        TokenBucket(self.router, "access", self.profile["down_mbit"])
        TokenBucket(self.clients, "access", self.profile["up_mbit"])

        host = re.match(r"http://([^/:]+)(?::(\d+))?/", web_seed_url)
        self.web_host, self.web_port = host.group(1), int(host.group(2) or 80)
        self.servers = {}
        self.AddServer("tracker", self.profile["tracker_rtt"])
        lo, hi = self.profile["seeder_rtt"]
        count = self.profile["seeders"]
        self.seeder_rtts = [lo + (hi - lo) * i / max(1, count - 1) for i in range(count)]
        for i, rtt in enumerate(self.seeder_rtts):
            # The seeders send with up to 64 MiB of socket buffer: 150 ms at 1 Gbit/s
            # needs about 19 MiB in flight, more than the host's 4 MiB maximum.
            self.AddServer("seeder%d" % (i + 1), rtt, ["net.ipv4.tcp_wmem=4096 65536 67108864"])
        if self.profile["web_seed_rtt"] is not None:
            self.AddServer("webseed", self.profile["web_seed_rtt"], ["net.ipv4.conf.all.route_localnet=1",
                                                                     "net.ipv4.tcp_wmem=4096 65536 67108864"],
                           extra_route=self.web_host + "/32")
            # The clients reach the web seed's loopback address through the router.
            Run(["ip", "-n", self.clients, "route", "add", self.web_host + "/32", "via", ACCESS_ROUTER,
                 "table", "local"])

    def AddServer(self, role, rtt_ms, sysctls=(), extra_route=None):
        index = len(self.servers) + 1
        ns = netns.MakeNamespace(role[:1] + str(index), sysctls)
        shape = "delay=%gms" % (rtt_ms / 2.0)
        if self.profile["loss"]:
            shape += ",loss=%g%%" % (self.profile["loss"] * 100)
        routes_a = [extra_route] if extra_route else []
        link = netns.StartLink(self.link_exe, self.router, ns, RouterAddress(index), ServerAddress(index),
                               dev_a="to-%s" % role[:10], dev_b="uplink", a_to_b=shape, b_to_a=shape,
                               routes_a=routes_a, routes_b=["default"])
        self.links.append((role, link))
        self.servers[role] = {"ns": ns, "address": ServerAddress(index), "rtt": rtt_ms}

    def LineDrops(self):
        """Packets the access line's queue has dropped towards the clients so far."""
        shown = Run(["ip", "netns", "exec", self.router, "tc", "-s", "qdisc", "show", "dev", "access"])
        found = re.search(r"dropped (\d+)", shown)
        return int(found.group(1)) if found else 0

    def InClients(self, command):
        return netns.InNamespace(self.clients, command)

    def In(self, role, command):
        return netns.InNamespace(self.servers[role]["ns"], command)

    def TrackerUrl(self):
        return "http://%s:%d/announce" % (self.servers["tracker"]["address"], TRACKER_PORT)

    def LinkReports(self):
        """Each link's report since the previous call: [(role, report)]."""
        return [(role, link.Report()) for role, link in self.links]

    def LinkPids(self):
        return [link.popen.pid for _, link in self.links]

    def Close(self):
        RemoveNamespaces()


def RemoveNamespaces():
    """Every namespace this process made, with what runs in them (also when the net
    was never finished)."""
    netns.RemoveAll()
