"""Network namespaces joined by zendrel-link, for the link tests and the bench.

Every namespace made here is removed when the process ends, however it ends short
of SIGKILL: on return, on an exception, on SIGTERM/SIGINT/SIGHUP. Names carry the
process id, so runs beside each other do not meet."""
import atexit
import os
import re
import shutil
import signal
import subprocess
import threading
import time

IP = shutil.which("ip") or "/usr/sbin/ip"
_made = []
_links = []


def CannotMakeNamespaces():
    """Why namespaces joined by TUN devices cannot be made here, or None when they can."""
    if os.geteuid() != 0:
        return "network namespaces need root"
    if not os.path.exists("/dev/net/tun"):
        return "no /dev/net/tun"
    if not shutil.which("ip"):
        return "no ip command (iproute2)"
    probe = "zprobe%d" % os.getpid()
    made = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
    if made.returncode != 0:
        return "cannot make a network namespace: " + made.stderr.strip()
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return None


def _Cleanup():
    for link in list(_links):
        StopLink(link)
    for name in reversed(_made):
        for pid in subprocess.run(["ip", "netns", "pids", name], capture_output=True, text=True).stdout.split():
            try:
                os.kill(int(pid), signal.SIGKILL)
            except (OSError, ValueError):
                pass
        subprocess.run(["ip", "netns", "del", name], capture_output=True)
        shutil.rmtree(_EtcFolder(name), ignore_errors=True)
    _made.clear()


def _OnSignal(number, _frame):
    _Cleanup()
    raise SystemExit(128 + number)


atexit.register(_Cleanup)
for _number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(_number, _OnSignal)


def _RemoveLeftovers():
    """Namespaces of ours whose process is gone (killed outright, so that it could
    not clean up): their names hold its process id."""
    listed = subprocess.run([IP, "netns", "list"], capture_output=True, text=True).stdout
    for name in re.findall(r"^(z(\d+)(?:[a-z]|[a-z]\d+))(?: |$)", listed, re.M):
        if not os.path.exists("/proc/%s" % name[1]):
            subprocess.run([IP, "netns", "del", name[0]], capture_output=True)
            shutil.rmtree(_EtcFolder(name[0]), ignore_errors=True)


def _EtcFolder(name):
    """Files that `ip netns exec` puts in place of /etc's own inside the namespace."""
    return os.path.join("/etc/netns", name)


def MakeNamespace(role, sysctls=()):
    """A new namespace with its loopback up; returns its name."""
    if not _made:
        _RemoveLeftovers()
    name = "z%d%s" % (os.getpid(), role)
    subprocess.run(["ip", "netns", "add", name], check=True)
    _made.append(name)
    # No name server answers here, and the host's is out of reach: a lookup would wait
    # out its time-out (5 s a try) and hold up whatever waits for it, such as an
    # engine's shutdown, which joins its resolver thread. Asked at the namespace's own
    # loopback, where nothing listens, a lookup fails at once.
    os.makedirs(_EtcFolder(name), exist_ok=True)
    with open(os.path.join(_EtcFolder(name), "resolv.conf"), "w") as f:
        f.write("nameserver 127.0.0.1\n")
    subprocess.run(["ip", "-n", name, "link", "set", "lo", "up"], check=True)
    for setting in sysctls:
        subprocess.run(["ip", "netns", "exec", name, "sysctl", "-q", "-w", setting], check=True)
    return name


def RemoveAll():
    _Cleanup()


def InNamespace(name, command):
    """The command line that runs command inside namespace name."""
    return [IP, "netns", "exec", name] + list(command)


class Link:
    """A running zendrel-link; its reports are read as they come."""

    def __init__(self, command):
        self.popen = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.popen.stdout.readline()
        if line.strip() != "ready":
            self.popen.kill()
            raise RuntimeError("zendrel-link did not start: %s%s" % (line, self.popen.stderr.read()))
        self.reports = []
        self.lines = []
        self.arrived = threading.Condition()
        threading.Thread(target=self._Read, daemon=True).start()

    def _Read(self):
        for line in self.popen.stdout:
            with self.arrived:
                if line.strip() == "end":
                    self.reports.append(ParseReport(self.lines))
                    self.lines = []
                    self.arrived.notify_all()
                else:
                    self.lines.append(line)
        with self.arrived:
            self.arrived.notify_all()

    def _Next(self, count, seconds):
        with self.arrived:
            self.arrived.wait_for(lambda: len(self.reports) > count or self.popen.poll() is not None, seconds)
            return self.reports[count] if len(self.reports) > count else {}

    def Report(self):
        """What the link did since its previous report: {"a>b": {...}, "b>a": {...}}."""
        count = len(self.reports)
        self.popen.send_signal(signal.SIGUSR1)
        return self._Next(count, 10)

    def Stop(self):
        """Stops the link; its report of the whole run."""
        if self in _links:
            _links.remove(self)
        count = len(self.reports)
        if self.popen.poll() is None:
            self.popen.send_signal(signal.SIGTERM)
        report = self._Next(count, 10)
        try:
            self.popen.wait(10)
        except subprocess.TimeoutExpired:
            self.popen.kill()
            self.popen.wait()
        return report


def ParseReport(lines):
    report = {}
    for line in lines:
        direction, _, rest = line.strip().partition(" ")
        entry = report.setdefault(direction, {})
        if rest.startswith("verdict="):
            entry["verdict"] = rest[len("verdict="):]
        elif rest.startswith("shape: "):
            entry["shape"] = rest[len("shape: "):]
        else:
            for field in rest.split():
                key, _, value = field.partition("=")
                try:
                    entry[key] = float(value)
                except ValueError:
                    pass
    return report


def StartLink(exe, ns_a, ns_b, addr_a, addr_b, dev_a="zlink-a", dev_b="zlink-b", a_to_b="", b_to_a="",
              routes_a=(), routes_b=(), seed=None):
    """Starts zendrel-link between two namespaces once both its devices are up."""
    command = [exe, "--ns-a", ns_a, "--ns-b", ns_b, "--addr-a", addr_a, "--addr-b", addr_b,
               "--dev-a", dev_a, "--dev-b", dev_b]
    if a_to_b:
        command += ["--a-to-b", a_to_b]
    if b_to_a:
        command += ["--b-to-a", b_to_a]
    for route in routes_a:
        command += ["--route-a", route]
    for route in routes_b:
        command += ["--route-b", route]
    if seed is not None:
        command += ["--seed", str(seed)]
    link = Link(command)
    _links.append(link)
    return link


def StopLink(link):
    return link.Stop()


def WaitUntil(check, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return False
