#!/usr/bin/env python3
"""The link emulator's fidelity: two namespaces joined by zendrel-link, measured with
testbed/link/probe.py from inside them. The figures compared are the emulator's own
timing (what it was told against what the traffic saw), with bounds wide enough for
a loaded two-core machine and every loop bounded. Skipped, with the reason printed,
where namespaces or TUN devices cannot be made.

    tests/link/link_test.py ZENDREL_LINK [CASE...]      exit 0 all passed, 1 a failure, 77 skipped
"""
import math
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testbed", "pylib"))
import checks  # noqa: E402
import netns  # noqa: E402
from checks import Check, Tally  # noqa: E402

PROBE = os.path.join(HERE, "..", "..", "testbed", "link", "probe.py")
SKIP = 77
A, B = "10.201.0.1", "10.201.0.2"
UDP_OVERHEAD = 28  # IPv4 and UDP headers: what the link counts beside the payload


def Probe(ns, *args):
    return netns.InNamespace(ns, [sys.executable, PROBE] + [str(a) for a in args])


def Fields(text):
    fields = {}
    for item in text.split():
        key, _, value = item.partition("=")
        fields[key] = value
    return fields


def StartServer(ns, *args):
    server = subprocess.Popen(Probe(ns, *args), stdout=subprocess.PIPE, text=True)
    return server


def Run(ns, *args, timeout=60):
    return Fields(subprocess.run(Probe(ns, *args), capture_output=True, text=True, timeout=timeout,
                                 check=True).stdout)


class Pair:
    """Two fresh namespaces joined by one link with the given shapes."""

    def __init__(self, exe, a_to_b, b_to_a, seed=None):
        self.a = netns.MakeNamespace("a")
        self.b = netns.MakeNamespace("b")
        self.link = netns.StartLink(exe, self.a, self.b, A + "/32", B + "/32", a_to_b=a_to_b, b_to_a=b_to_a,
                                    seed=seed)
        self.report = None

    def Stop(self):
        self.report = netns.StopLink(self.link)
        netns.RemoveAll()
        return self.report


def RttCase(exe):
    """Round trips match the sum of the two one-way delays, asymmetric or with jitter,
    and none is ever shorter than the delay set. Each round trip also carries the
    probes' own time in Python and the emulator's wake-ups, about a millisecond and
    2-3 ms on a loaded machine, so every case sets at least 80 ms: 5 % of it is the
    emulator's error, not that overhead."""
    cases = [("asymmetric 60 + 40 ms", "delay=60ms", "delay=40ms", 100.0, 0.0),
             ("50 + 50 ms with 5 ms jitter each way", "delay=50ms,jitter=5ms", "delay=50ms,jitter=5ms", 100.0, 10.0),
             ("rate-limited 40 + 40 ms (small probes)", "delay=40ms,rate=10mbit", "delay=40ms,rate=10mbit", 80.0, 0.0)]
    for name, there, back, rtt, spread in cases:
        # With jitter the median of 40 probes wanders by about a millisecond: more
        # probes keep the check about the emulator, not the sample.
        probes = 200 if spread else 40
        pair = Pair(exe, there, back)
        echo = StartServer(pair.b, "echo", 7000, 45)
        echo.stdout.readline()
        measured = Run(pair.a, "rtt", B, 7000, probes, 20)
        echo.kill()
        echo.wait()
        report = pair.Stop()
        rtts = [float(r) for r in measured.get("rtts_ms", "").split(",") if r]
        if not Check("rtt %s: %d probes answered" % (name, probes), len(rtts) == probes, measured):
            continue
        median = statistics.median(rtts)
        Check("rtt %s: median %.2f ms within 5 %% of %.0f ms" % (name, median, rtt),
              abs(median - rtt) <= 0.05 * rtt, rtts)
        Check("rtt %s: none shorter than %.0f ms (min %.2f)" % (name, rtt - spread, min(rtts)),
              min(rtts) >= rtt - spread - 0.2, rtts)
        if spread:
            Check("rtt %s: the jitter shows (spread %.2f ms)" % (name, max(rtts) - min(rtts)),
                  max(rtts) - min(rtts) >= spread / 2, rtts)
        Check("rtt %s: report counted the probes" % name, report["a>b"].get("packets_out", 0) >= probes, report)


def UdpRateCase(exe):
    """A burst far faster than the link leaves it at the set rate, counted in IP bytes.
    The burst is paced at five times the link's rate: a sender with no pace at all
    outruns the TUN device's own queue whenever the emulator's thread waits for a
    core, and that is the 1 Gbit/s case's business, not the shaper's."""
    for rate_mbit, count in [(20, 2000), (100, 6000)]:
        pair = Pair(exe, "delay=5ms,rate=%dmbit,queue=16m" % rate_mbit, "delay=5ms")
        sink = StartServer(pair.b, "udp-sink", 7001, 1)
        sink.stdout.readline()
        size = 1400
        Run(pair.a, "udp-send", B, 7001, count, size, 5 * rate_mbit)
        result = Fields(sink.communicate(timeout=60)[0])
        report = pair.Stop()
        got = int(result["count"])
        seconds = float(result["last"]) - float(result["first"])
        # The first datagram starts the clock; the rest arrive at the link's rate.
        mbit = (got - 1) * (size + UDP_OVERHEAD) * 8 / seconds / 1e6 if seconds > 0 else 0
        Check("udp rate %d Mbit/s: all %d datagrams through a 16 MiB queue (%d)" % (rate_mbit, count, got),
              got == count, report)
        Check("udp rate %d Mbit/s: measured %.2f Mbit/s within 5 %%" % (rate_mbit, mbit),
              abs(mbit - rate_mbit) <= 0.05 * rate_mbit, (result, report))


def TcpRateCase(exe):
    """One TCP stream, iperf-style: its second half moves at the set rate, less only
    the TCP and IP headers (1448 payload bytes in each 1500-byte packet)."""
    for rate_mbit, delay, total in [(50, "10ms", 24 << 20), (200, "20ms", 96 << 20)]:
        shape = "delay=%s,rate=%dmbit" % (delay, rate_mbit)
        pair = Pair(exe, shape, shape)
        for ns in (pair.a, pair.b):
            subprocess.run(netns.InNamespace(ns, ["sysctl", "-q", "-w", "net.ipv4.tcp_wmem=4096 65536 33554432"]),
                           check=True)
        sink = StartServer(pair.b, "tcp-sink", 7002, 60, "--realtime")
        sink.stdout.readline()
        Run(pair.a, "tcp-send", B, 7002, total, "--realtime", timeout=120)
        result = Fields(sink.communicate(timeout=60)[0])
        report = pair.Stop()
        wire_mbit = int(result["half_bytes"]) * 8 / float(result["half_seconds"]) / 1e6 * 1500 / 1448
        Check("tcp rate %d Mbit/s, %s each way: second half at %.2f Mbit/s on the wire, within 5 %%"
              % (rate_mbit, delay, wire_mbit), abs(wire_mbit - rate_mbit) <= 0.05 * rate_mbit, (result, report))


def LossCase(exe):
    """Random loss in one direction only, within the binomial bounds, and counted.
    Sent at the link's rate, so that only the emulator's dice drop anything."""
    count, loss = 6000, 0.02
    pair = Pair(exe, "loss=2%,rate=100mbit,queue=16m", "", seed=12345)
    sink = StartServer(pair.b, "udp-sink", 7003, 1)
    sink.stdout.readline()
    Run(pair.a, "udp-send", B, 7003, count, 200, 100)
    result = Fields(sink.communicate(timeout=60)[0])
    report = pair.Stop()
    lost = count - int(result["count"])
    mean, sigma = count * loss, math.sqrt(count * loss * (1 - loss))
    Check("loss 2 %%: %d of %d lost, within 5 sigma of %.0f" % (lost, count, mean),
          abs(lost - mean) <= 5 * sigma, report)
    Check("loss 2 %: the report counts exactly those", report["a>b"].get("lost") == lost
          and report["a>b"].get("queue_drops") == 0, report)
    Check("loss 2 %: none lost the other way", report["b>a"].get("lost") == 0, report)


def QueueCase(exe):
    """A burst into a small queue: what fits gets through, the rest is dropped at the tail."""
    count, size, queue = 400, 1400, 30000
    pair = Pair(exe, "rate=10mbit,queue=%d" % queue, "")
    sink = StartServer(pair.b, "udp-sink", 7004, 1)
    sink.stdout.readline()
    Run(pair.a, "udp-send", B, 7004, count, size)
    result = Fields(sink.communicate(timeout=60)[0])
    report = pair.Stop()
    got = int(result["count"])
    fits = queue // (size + UDP_OVERHEAD)
    # While the sender bursts, the link drains a few more; a slow sender lets more through.
    Check("drop-tail: %d of %d through a %d-byte queue (%d fit at once)" % (got, count, queue, fits),
          fits <= got <= fits + 40, report)
    Check("drop-tail: the report counts the rest as queue drops",
          report["a>b"].get("queue_drops") == count - got, report)


def GigabitCase(exe):
    """At 1 Gbit/s the emulator carries the rate, or its report says it was the limit."""
    shape = "delay=2ms,rate=1gbit"
    pair = Pair(exe, shape, shape)
    for ns in (pair.a, pair.b):
        subprocess.run(netns.InNamespace(ns, ["sysctl", "-q", "-w", "net.ipv4.tcp_wmem=4096 65536 33554432"]),
                       check=True)
    sink = StartServer(pair.b, "tcp-sink", 7005, 60)
    sink.stdout.readline()
    Run(pair.a, "tcp-send", B, 7005, 400 << 20, timeout=120)
    result = Fields(sink.communicate(timeout=60)[0])
    report = pair.Stop()
    wire_mbit = int(result["half_bytes"]) * 8 / float(result["half_seconds"]) / 1e6 * 1500 / 1448
    verdict = report["a>b"].get("verdict", "")
    print("    1 Gbit/s: %.1f Mbit/s on the wire; emulator: %s; late %d of %d, max %.2f ms, input drops %d"
          % (wire_mbit, verdict, report["a>b"].get("late", 0), report["a>b"].get("packets_out", 0),
             report["a>b"].get("max_late_ms", 0), report["a>b"].get("input_drops", 0)))
    Check("1 Gbit/s: the report gives a verdict", verdict.startswith(("kept-up", "bottleneck")), report)
    Check("1 Gbit/s: %.1f Mbit/s, or the emulator says it was the bottleneck" % wire_mbit,
          wire_mbit >= 900 or verdict.startswith("bottleneck") or report["b>a"].get("verdict", "").startswith(
              "bottleneck"), report)


def RefusedOptions(exe):
    """Shapes and options it cannot honour are refused before anything is made."""
    base = ["--ns-a", "x", "--ns-b", "y", "--addr-a", A, "--addr-b", B]
    cases = [("unknown setting", ["--both", "delay=5ms,speed=1mbit"], "unknown setting"),
             ("delay without unit", ["--a-to-b", "delay=5"], "cannot read delay"),
             ("loss above 100 %", ["--b-to-a", "loss=150%"], "cannot read loss"),
             ("queue below one packet", ["--both", "queue=100"], "cannot read queue"),
             ("jitter above the delay", ["--both", "delay=5ms,jitter=6ms"], "jitter larger"),
             ("negative rate", ["--both", "rate=-1mbit"], "cannot read rate"),
             ("no addresses", ["--ns-a", "x"], "--addr-a and --addr-b")]
    for name, extra, message in cases:
        argv = [exe] + (base + extra if name != "no addresses" else extra)
        done = subprocess.run(argv, capture_output=True, text=True, timeout=10)
        Check("refused: %s" % name, done.returncode == 2 and message in done.stderr, done.stderr)


CASES = {"rtt": RttCase, "udp-rate": UdpRateCase, "tcp-rate": TcpRateCase, "loss": LossCase,
         "queue": QueueCase, "gigabit": GigabitCase}


def main():
    exe = os.path.abspath(sys.argv[1])
    if not sys.argv[2:]:
        RefusedOptions(exe)
    why = netns.CannotMakeNamespaces()
    if why:
        print("SKIP: %s" % why)
        return SKIP if all(checks.results) else Tally()
    for name in sys.argv[2:] or CASES:
        try:
            CASES[name](exe)
        except Exception as error:  # a case that breaks is one failure; the others still run
            Check("%s ran to its end" % name, False, repr(error))
        finally:
            netns.RemoveAll()
    return Tally()


if __name__ == "__main__":
    sys.exit(main())
