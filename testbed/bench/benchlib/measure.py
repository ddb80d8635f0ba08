"""Running a client to its end, as the benches measure it: wall and CPU time and peak
RSS from wait4 on the client's own process, peak anonymous RSS, its I/O byte counts
and its namespace's received bytes sampled from /proc every 20 ms."""
import os
import re
import signal
import subprocess
import threading
import time

from proc import CpuSeconds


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
