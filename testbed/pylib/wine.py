"""Wine for the Python tests and benches: which loader runs a Windows program (wine64
for x86_64 programs, the 32-bit loader for i686 ones, in the same 64-bit prefix, as
64-bit Windows runs them) and the environment every run needs; and a session for a
program under Wine and Xvfb against a swarm (Wine, RunToDone), under the loader of
its architecture: the folder chooser is answered with OK (the program's own folder)
and the time runs until the window's title says "[Done] ...". Windows are found by
title with xdotool; the bench's Wine prefix is the one scripts/windows/test-all makes
beside the program (build/windows-x86_64/wine-prefix, build/windows-i686/wine-prefix).
Everything started here is stopped by its pid. scripts/lib/wine.sh is the same for
the shell.
"""
import collections
import os
import re
import shutil
import struct
import subprocess
import threading
import time

from proc import CpuSeconds, UdpDatagrams

MACHINE_I386, MACHINE_AMD64 = 0x14C, 0x8664


def PeMachine(exe):
    """The machine field of a PE file's header."""
    with open(exe, "rb") as f:
        head = f.read(4096)
    (offset,) = struct.unpack_from("<I", head, 0x3C)
    if head[:2] != b"MZ" or head[offset:offset + 4] != b"PE\0\0":
        raise ValueError("%s is not a PE file" % exe)
    return struct.unpack_from("<H", head, offset + 4)[0]


def LoaderCommand(loader):
    """The command of a Wine loader (wine64 or wine), without address-space
    randomisation: Debian's Wine has no preloader, and about one start in several
    hundred failed with "failed to map the shared user data"."""
    return ["setarch", os.uname().machine, "-R", "/usr/lib/wine/" + loader]


def WineCommand(exe):
    """The command that starts exe under Wine: the loader of its architecture."""
    machine = PeMachine(exe)
    if machine not in (MACHINE_I386, MACHINE_AMD64):
        raise ValueError("%s is for machine 0x%x, neither i686 nor x86_64" % (exe, machine))
    return LoaderCommand("wine" if machine == MACHINE_I386 else "wine64")


def Environment(prefix, base=None):
    """The environment of a Wine run in prefix (a 64-bit one): no Mono or Gecko
    prompts, no debugger on a crash, and C.UTF-8, for which Wine's ANSI code page is
    1252, the one the text tests are written for."""
    return dict(os.environ if base is None else base, WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
                WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d", LANG="C.UTF-8", LC_ALL="C.UTF-8")


WINESERVER = "/usr/lib/wine/wineserver64"
CHOOSER_CAPTION = "Browse for Folder"
X11_DRIVER_KEY = r"HKCU\Software\Wine\X11 Driver"
DRIVE = "w"  # the folder browser selects a folder given by path only on a drive letter of its own


def FindWindow(title_pattern):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title_pattern],
                           capture_output=True, text=True, timeout=30, check=False).stdout.split()
    return found[0] if found else None


def WaitForWindow(title_pattern, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        window = FindWindow(title_pattern)
        if window:
            return window, time.monotonic()
        time.sleep(0.01)
    return None, None


class Wine:
    """An X server and a Wine server of our own for the prefix."""

    def __init__(self, prefix, drive_folder, log_folder, loader=None, wrapper=(), server_trace=None):
        """loader: the Wine command of the programs to come (WineCommand), which brings
        up Wine's own services once before any of them is timed: the first program of
        a new prefix, the 32-bit loader's above all, waits for them. wrapper: the
        command that runs the Wine server and Wine's services (in a network namespace):
        the server makes the programs' sockets, and a service answers their questions
        about the machine's interfaces and routes, so both must run where the programs
        are to connect from. server_trace: a file for every request the Wine server
        answers (wineserver -d1; it slows the server, so traced runs are not timed)."""
        self.wrapper = list(wrapper)
        self.env = Environment(prefix)
        self.xvfb = self.server = self.trace = None
        self.idle = None
        self.drive_folder = drive_folder
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            subprocess.run(LoaderCommand("wine64") + ["wineboot", "-i"], env=self.env, capture_output=True, timeout=300)
        # Mapped while no Wine server of the prefix runs, so that every Wine process sees it.
        subprocess.run([WINESERVER, "-k"], env=self.env, capture_output=True, timeout=30)
        drive = os.path.join(prefix, "dosdevices", DRIVE + ":")
        if os.path.lexists(drive):
            os.remove(drive)
        os.symlink(drive_folder, drive)
        for n in range(90, 200):
            if os.path.exists("/tmp/.X%d-lock" % n) or os.path.exists("/tmp/.X11-unix/X%d" % n):
                continue
            self.xvfb = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(50):
                if os.path.exists("/tmp/.X11-unix/X%d" % n):
                    break
                time.sleep(0.1)
            if self.xvfb.poll() is None and os.path.exists("/tmp/.X11-unix/X%d" % n):
                self.env["DISPLAY"] = ":%d" % n
                os.environ["DISPLAY"] = ":%d" % n  # for xdotool
                break
            self.xvfb.kill()
            self.xvfb.wait()
            self.xvfb = None
        if not self.xvfb:
            raise RuntimeError("no X display could be started")
        self.trace = open(server_trace, "w") if server_trace else None
        self.server = subprocess.Popen(self.wrapper + [WINESERVER, "-f", "-p"] + (["-d1"] if server_trace else []),
                                       env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=self.trace or subprocess.DEVNULL)
        self.log_folder = log_folder
        # Xvfb runs no window manager, so Wine's wait for a managed window to be
        # withdrawn (the folder chooser, once answered) always ran out its 2 s before
        # the program went on; unmanaged windows are not waited for. The prefix is the
        # tests' too: Stop takes the setting out again.
        self.Reg(["add", X11_DRIVER_KEY, "/v", "Managed", "/d", "N", "/f"])
        if loader:
            # No pipe: the services it starts would inherit one and hold it open.
            subprocess.run(self.wrapper + loader + ["cmd.exe", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, check=False)

    def RunToDone(self, exe, name, timeout, wrapper=(), watch=None, idle_seconds=0, watch_folder=None):
        """Seconds from OK in the folder chooser to the "[Done]" title, and the program's
        peak resident memory in MiB then (Wine's own share included); the folder is the exe's.
        wrapper: the command that runs it (in a network namespace; the command must exec
        the program in its own process); watch: called with the program's pid once started.
        idle_seconds: then also the CPU share of the program and of the Wine server over
        that many seconds at Install, kept in self.idle as (program, server).
        watch_folder: the torrent's top folder, made just before the first data is
        written; seconds from OK until it appeared are kept in self.first_write. The
        engine's queue starts a checked torrent at its next once-a-second round, so
        this part depends on when OK falls in that second, the same for every build.
        The CPU seconds of the program and of the Wine server from OK to "[Done]" are
        kept in self.cpu as (program, server), the UDP datagrams over the same span
        (uTP's traffic) in self.udp."""
        self.first_write = None
        self.cpu = None
        self.udp = None
        log = open(os.path.join(self.log_folder, "wine-%s.log" % name), "ab")
        windows_path = DRIVE.upper() + ":\\" + os.path.relpath(exe, self.drive_folder).replace("/", "\\")
        program = subprocess.Popen(list(wrapper) + WineCommand(exe) + [windows_path], env=self.env, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        if watch:
            watch(program.pid)
        try:
            chooser, _ = WaitForWindow("^%s$" % CHOOSER_CAPTION, 120)
            if not chooser:
                raise RuntimeError("the folder chooser did not open under Wine")
            time.sleep(0.5)  # the tree fills in after the window shows
            subprocess.run(["xdotool", "windowfocus", "--sync", chooser], timeout=30, check=False)
            subprocess.run(["xdotool", "key", "Return"], timeout=30, check=False)
            pressed = time.monotonic()
            cpu_at_ok = CpuSeconds(program.pid), CpuSeconds(self.server.pid)
            udp_at_ok = UdpDatagrams(program.pid)
            if watch_folder:
                threading.Thread(target=self.WatchFolder, args=(watch_folder, pressed, timeout), daemon=True).start()
            done, seen = WaitForWindow(r"^\[Done\] ", timeout)
            if not done:
                raise RuntimeError("no \"[Done]\" title under Wine within %d s" % timeout)
            peak = PeakResidentMiB(program.pid)
            self.cpu = CpuSeconds(program.pid) - cpu_at_ok[0], CpuSeconds(self.server.pid) - cpu_at_ok[1]
            self.udp = UdpDatagrams(program.pid) - udp_at_ok
            if idle_seconds:
                self.idle = self.IdleShares(program.pid, idle_seconds)
            return seen - pressed, peak
        finally:
            program.terminate()
            try:
                program.wait(10)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
            log.close()

    def WatchFolder(self, folder, since, timeout):
        deadline = since + timeout
        while time.monotonic() < deadline and not os.path.isdir(folder):
            time.sleep(0.002)
        if os.path.isdir(folder):
            self.first_write = time.monotonic() - since

    def IdleShares(self, pid, seconds):
        """CPU of the program and of the Wine server, each as a share of one core, over
        the given seconds (every request a program makes of Wine is the server's work too)."""
        time.sleep(1)  # the title changes before the last status alerts are handled
        start = time.monotonic()
        program, server = CpuSeconds(pid), CpuSeconds(self.server.pid)
        time.sleep(seconds)
        elapsed = time.monotonic() - start
        return (CpuSeconds(pid) - program) / elapsed, (CpuSeconds(self.server.pid) - server) / elapsed

    def Reg(self, args):
        # No pipe: the services it starts would inherit one and hold it open.
        subprocess.run(self.wrapper + LoaderCommand("wine64") + ["reg"] + args, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120, check=False)

    def Stop(self):
        if self.server:
            self.Reg(["delete", X11_DRIVER_KEY, "/v", "Managed", "/f"])
            subprocess.run([WINESERVER, "-k"], env=self.env, capture_output=True, timeout=30)
            self.server.terminate()
            self.server.wait()
        if self.trace:
            self.trace.close()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()


REQUEST = re.compile(r"^([0-9a-f]{4}): (\w+)\( ")
TITLE = re.compile(r'set_window_text\( handle=\w+, text=L"\[(\d+%|Done)\]')


def DownloadRequests(trace):
    """The requests a Wine server trace (wineserver -d1) shows during each download: from
    the first progress title ("[N%] ...") to the "[Done]" title. A list of Counters
    of request names, one per download."""
    spans, counts = [], None
    with open(trace, errors="replace") as f:
        for line in f:
            title = TITLE.search(line)
            if title and title.group(1) == "Done" and counts is not None:
                spans.append(counts)
                counts = None
            elif title and counts is None and title.group(1) != "Done":
                counts = collections.Counter()
            request = REQUEST.match(line)
            if request and counts is not None:
                counts[request.group(2)] += 1
    return spans


def PeakResidentMiB(pid):
    """VmHWM of the process (the Wine loader runs the program in the process it was started as)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return None


def PackedCopy(pack, exe, folder, name, torrent):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    out = os.path.join(folder, "ZendrelDownloader.exe")
    subprocess.run([pack, exe, out, "--name", name, "--installer", name + "\\setup.exe", "--torrent", torrent],
                   check=True, capture_output=True)
    return out
