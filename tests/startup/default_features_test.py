#!/usr/bin/env python3
"""The engine session's default features, seen on the wire: UPnP discovery, NAT-PMP
to the gateway, local service discovery and the DHT's start all leave the program
during a real download. It runs in a network namespace of its own whose way out is
a TUN device with a documentation address (192.0.2.2/24, default route through
192.0.2.1, name server 192.0.2.53). This script holds the device's other end: it
reads every packet sent there, and nothing goes further. The swarm and the program run in the
same namespace, on its loopback. Skipped, with the reason printed, where namespaces
cannot be made.

    tests/startup/default_features_test.py STARTUP_TESTS [CAPTURE]
        exit 0 all passed, 1 a failure, 77 skipped

STARTUP_TESTS is the startup_tests program; its swarm download case is the download.
CAPTURE keeps what was sent, a JSON line per IPv4 packet: [protocol, destination,
port, the UDP payload's first 512 bytes in hex].
"""
import fcntl
import json
import os
import select
import socket
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testbed", "pylib"))
import netns  # noqa: E402
from checks import Check, Tally  # noqa: E402

SKIP = 77
DEVICE = "zout0"
ADDRESS, GATEWAY, NAME_SERVER = "192.0.2.2", "192.0.2.1", "192.0.2.53"
DOWNLOAD_CASE = "SwarmDownload.DownloadsEveryFileByteExactIntoTheChosenFolder"
TUNSETIFF = 0x400454CA
IFF_TUN, IFF_NO_PI = 0x0001, 0x1000


def Capture(device, out_path, seconds):
    """Runs inside the namespace: makes the TUN device and writes every IPv4 packet
    sent on it as a [protocol, destination, port, payload hex] line of JSON, until
    SIGTERM or the time is up."""
    tun = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(tun, TUNSETIFF, struct.pack("16sH", device.encode(), IFF_TUN | IFF_NO_PI))
    deadline = time.time() + seconds
    print("capturing", flush=True)
    with open(out_path, "w") as out:
        while time.time() < deadline:
            if not select.select([tun], [], [], 0.2)[0]:
                continue
            packet = os.read(tun, 65535)
            if len(packet) < 20 or packet[0] >> 4 != 4:
                continue
            header = (packet[0] & 0x0F) * 4
            protocol = packet[9]
            destination = socket.inet_ntoa(packet[16:20])
            port = struct.unpack("!H", packet[header + 2:header + 4])[0] if protocol in (6, 17) else 0
            payload = packet[header + 8:] if protocol == 17 else b""
            out.write(json.dumps([protocol, destination, port, payload[:512].hex()]) + "\n")
            out.flush()


def GiveWayOut(ns):
    """The device that the capture made gets its address and the default route."""
    for command in (["addr", "add", ADDRESS + "/24", "dev", DEVICE],
                    ["link", "set", DEVICE, "up"],
                    ["route", "add", "default", "via", GATEWAY, "dev", DEVICE]):
        subprocess.run(["ip", "-n", ns] + command, check=True)
    with open(os.path.join("/etc/netns", ns, "resolv.conf"), "w") as f:
        f.write("nameserver %s\noptions timeout:1 attempts:1\n" % NAME_SERVER)


def DnsName(payload):
    """The first question's name of a DNS query, or ''."""
    labels, at = [], 12
    while at < len(payload) and payload[at] and len(labels) < 20:
        length = payload[at]
        labels.append(payload[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    return ".".join(labels)


def Judge(packets):
    udp = [(p[1], p[2], bytes.fromhex(p[3])) for p in packets if p[0] == 17]
    upnp = [d for d in udp if d[:2] == ("239.255.255.250", 1900) and d[2].startswith(b"M-SEARCH")]
    Check("UPnP discovery (M-SEARCH to 239.255.255.250:1900)", upnp, "%d UDP packets seen" % len(udp))
    natpmp = [d for d in udp if d[:2] == (GATEWAY, 5351)]
    Check("NAT-PMP to the gateway %s:5351" % GATEWAY, natpmp)
    lsd = [d for d in udp if d[:2] == ("239.192.152.143", 6771) and d[2].startswith(b"BT-SEARCH")]
    Check("local service discovery (BT-SEARCH to 239.192.152.143:6771)", lsd)
    lookups = sorted({DnsName(d[2]) for d in udp if d[:2] == (NAME_SERVER, 53)})
    Check("the DHT's start: its bootstrap routers looked up", [n for n in lookups if "router" in n or "dht" in n],
          "names looked up: %s" % (lookups or "none"))


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--capture":
        Capture(sys.argv[2], sys.argv[3], float(sys.argv[4]))
        return 0
    startup_tests = os.path.abspath(sys.argv[1])
    why = netns.CannotMakeNamespaces()
    if why:
        print("SKIP: %s" % why)
        return SKIP
    work = os.environ.get("TMPDIR", "/tmp")
    keep = len(sys.argv) > 2
    capture_path = os.path.abspath(sys.argv[2]) if keep else os.path.join(work, "zendrel-features-%d.jsonl" % os.getpid())
    try:
        ns = netns.MakeNamespace("f")
        capture = subprocess.Popen(netns.InNamespace(ns, [sys.executable, os.path.abspath(__file__), "--capture",
                                                          DEVICE, capture_path, "300"]),
                                   stdout=subprocess.PIPE, text=True)
        if not Check("the capture started", capture.stdout.readline().strip() == "capturing"):
            return Tally()
        GiveWayOut(ns)
        download = subprocess.run(netns.InNamespace(ns, [startup_tests, "--gtest_filter=" + DOWNLOAD_CASE]),
                                  capture_output=True, text=True, timeout=240)
        Check("the download ran to its end beside the way out", download.returncode == 0,
              download.stdout[-3000:] + download.stderr[-2000:])
        capture.terminate()
        capture.wait(10)
        with open(capture_path) as f:
            Judge([json.loads(line) for line in f if line.strip()])
    finally:
        netns.RemoveAll()
        if not keep and os.path.exists(capture_path):
            os.remove(capture_path)
    return Tally()


if __name__ == "__main__":
    sys.exit(main())
