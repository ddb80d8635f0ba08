"""Our program at a pseudo-terminal, answered as a person would answer it: the folder
typed at its question, q pressed at "Download Complete"."""
import fcntl
import os
import pty
import re
import select
import signal
import struct
import termios
import time

from proc import CpuSeconds, UdpDatagrams

from benchlib.measure import Measured, Sampler
from benchlib.processes import BenchError

CHOOSER_TEXT = "Please select a folder to save temporary install files:"
COMPLETE_TEXT = "Download Complete"
WEB_SEED_SHOWN = re.compile(r"KB/s H\)")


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
                marks["udp"] = UdpDatagrams(t.pid) - udp_at_answer  # uTP's traffic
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
