"""The swarm's servers, started in the background and stopped by their pids, and the
CPU counters the benches read beside a run."""
import os
import signal
import socket
import subprocess
import sys

from proc import CpuSeconds


class BenchError(Exception):
    pass


def Log(text):
    print(text, file=sys.stderr, flush=True)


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


def OwnRuntimeFolder(work):
    """Gives the programs this bench starts a runtime folder of its own, where our program
    keeps its lock per torrent: the bench's data sets are the same bytes on every run,
    so a bench of another clone on this machine would otherwise hold the same lock."""
    folder = os.path.join(work, "runtime")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    os.chmod(folder, 0o700)
    os.environ["XDG_RUNTIME_DIR"] = folder


def MachineCpuTimes():
    """(busy, total) jiffies of the whole machine."""
    fields = [int(x) for x in open("/proc/stat").readline().split()[1:]]
    idle = fields[3] + fields[4]
    return sum(fields) - idle, sum(fields)


def ProcessesCpu(pids):
    """The CPU seconds of the processes together; one that has ended counts nothing."""
    total = 0.0
    for pid in pids:
        try:
            total += CpuSeconds(pid)
        except (OSError, IndexError, ValueError):
            pass
    return total
