#!/usr/bin/python3
"""The Windows program under Wine and Xvfb, as a person meets it: the error box
of a program without a usable payload, the folder chooser, a download of the project
"Café" from a loopback swarm through the progress window to the Install button,
the window at a large font with an installer path too long to launch, a second
start of a running project, two projects side by side, the end of the session at the
folder question and while it downloads, and a download from the build's web seed
alone when the tracker names no peer.

    gui_test.py --exe ZendrelDownloader.exe --windows-tools BUILD --native BUILD
                --work DIR --screenshots DIR [--windows-pack zendrel-pack.exe]

With --windows-pack, the "Café" download runs the program as the Windows packer
packed it under wine64 (the same bytes as the Linux packer's, which is checked).

Expects DISPLAY (an X server without a window manager) and WINEPREFIX (a win64
prefix) in the environment; scripts/windows/test-all provides both. The program
runs under the loader of its architecture: wine64 for x86_64, the 32-bit wine for
i686, with the inspector and the stand-in of the same architecture. Windows are
read and pressed with zendrel-inspect from the Windows test build, screenshots
are taken with ImageMagick's import. The seeder, opentracker and the report
collector are Linux processes that the program reaches on 127.0.0.x. Everything
started here is stopped by its pid. Prints PASS/FAIL lines and "N passed, M failed".
"""
import argparse
import filecmp
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testbed", "pylib"))
from checks import Check, Tally  # noqa: E402
from loopback import FreePort, WaitForPort, WaitForText  # noqa: E402
from wine import WineCommand  # noqa: E402

# The loader of the program under test (wine64 or the 32-bit wine), set in Main:
# the inspector, reg.exe and the program all run under it.
WINE = []
DRIVE = "p"  # the drive letter mapped to the work folder: the chooser selects folders there
CHOOSER_TEXT = "Please select a folder to save temporary install files:"
ERROR_CAPTION = "ZendrelDownloader Error"
CHOOSER_CAPTION = "Browse for Folder"  # Wine's own caption of the browse dialog
IDOK, IDCANCEL, PROGRESS_BAR, MAIN_BUTTON = 1, 2, 1000, 1001



# ---------------------------------------------------------------- processes

class Process:
    """A child process with its output in a log file, stopped by its pid."""

    def __init__(self, argv, log, env=None, cwd=None):
        self.log = log
        with open(log, "ab") as out:
            self.popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                          env=env, cwd=cwd, start_new_session=True)

    def Wait(self, seconds):
        """The exit code, or None when it did not end in time (it keeps running)."""
        try:
            return self.popen.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    def Running(self):
        return self.popen.poll() is None

    def Stop(self):
        if self.popen.poll() is None:
            self.popen.send_signal(signal.SIGTERM)
            if self.Wait(5) is None:
                self.popen.kill()
                self.popen.wait()

    def Output(self):
        with open(self.log, "rb") as f:
            return f.read().decode("utf-8", "replace")


# ---------------------------------------------------------------- Wine and the inspector

def WindowsPath(path, work):
    """The Windows path of a file below the work folder, on the mapped drive (ANSI code page 1252)."""
    relative = os.path.relpath(path, work).replace("/", "\\")
    return DRIVE.upper() + ":\\" + relative


def Inspect(tools, *args, seconds=30):
    # The output goes through a file, not a pipe: a Wine process that the inspector
    # brings up (the desktop's explorer.exe, when none runs) inherits it and would
    # hold a pipe open long after the inspector has ended.
    with tempfile.TemporaryFile() as out:
        result = subprocess.run(WINE + [os.path.join(tools, "zendrel-inspect.exe")] + [str(a) for a in args],
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                                timeout=seconds + 30, check=False)
        out.seek(0)
        return result.returncode, out.read().decode("cp1252", "replace")


def ParseListing(text):
    """[{title, class, pid, rect, controls: [{id, class, text, position}]}] from the inspector's lines."""
    quoted = r'"((?:[^"\\]|\\.)*)"'
    unescape = lambda s: re.sub(r"\\(.)", r"\1", s)
    windows = []
    for line in text.splitlines():
        m = re.match(r"window handle=\S+ pid=(\d+) class=%s title=%s rect=(-?\d+),(-?\d+),(\d+),(\d+)" % (quoted, quoted),
                     line)
        if m:
            windows.append({"pid": int(m.group(1)), "class": unescape(m.group(2)), "title": unescape(m.group(3)),
                            "rect": tuple(int(m.group(i)) for i in range(4, 8)), "controls": []})
            continue
        m = re.match(r"  control id=(-?\d+) class=%s text=%s visible=(\d)(?: position=(\d+))?" % (quoted, quoted), line)
        if m and windows:
            windows[-1]["controls"].append({"id": int(m.group(1)), "class": unescape(m.group(2)),
                                            "text": unescape(m.group(3)),
                                            "position": int(m.group(5)) if m.group(5) else None})
    return windows


def Control(window, control_id):
    for c in window["controls"]:
        if c["id"] == control_id:
            return c
    return None


def WaitForWindow(tools, title, seconds):
    code, out = Inspect(tools, "wait", title, seconds, seconds=seconds)
    windows = ParseListing(out)
    return windows[0] if code == 0 and windows else None


class Screenshots:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)

    def Take(self, name, title_pattern=None):
        """The client area of the window whose title matches the pattern (a regular
        expression, as xdotool takes it; without a window manager the X window is the
        client area), or the whole screen; the file's path."""
        path = os.path.join(self.folder, name + ".png")
        target = "root"
        if title_pattern:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title_pattern],
                                   capture_output=True, text=True, timeout=30, check=False).stdout.split()
            target = found[0] if found else "root"
        subprocess.run(["import", "-window", target, path], capture_output=True, timeout=30, check=False)
        return path


def WhiteShare(png, x, y, w, h):
    """The share of near-white pixels in an area of a picture (0..1)."""
    result = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-colorspace", "gray",
                             "-threshold", "92%", "-format", "%[fx:mean]", "info:"],
                            capture_output=True, text=True, timeout=30, check=False)
    try:
        return float(result.stdout.strip())
    except ValueError:
        return 0.0


# The part of the client area the picture covers: 351 x 137 pixels, from its row 25 on.
PICTURE_COVER = (351, 137 - 25)
STATUS_BAND = (4, 20)  # the rows of the status line, drawn from (9, 5) in a 12-pixel font
COLOR_BTNFACE = 15


class Picture:
    """The pixels of a screenshot, read through ImageMagick's PPM output."""

    def __init__(self, png):
        data = subprocess.run(["convert", png, "-depth", "8", "ppm:-"], capture_output=True, timeout=30,
                              check=True).stdout
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
        self.width, self.height = int(header.group(1)), int(header.group(2))
        self.raw = data[header.end():]

    def At(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.raw[i:i + 3])

    def RightmostWhite(self, top, bottom):
        """The last column with a white pixel between the rows, or -1."""
        for x in range(self.width - 1, -1, -1):
            if any(min(self.At(x, y)) >= 250 for y in range(top, min(bottom, self.height))):
                return x
        return -1


def ControlRects(listing):
    """[(x, y, w, h)] of the controls in an inspector listing."""
    return [tuple(int(v) for v in m) for m in re.findall(r"^  control .* rect=(-?\d+),(-?\d+),(\d+),(\d+)\r?$",
                                                          listing, re.M)]


def SetLogPixels(tools, dpi):
    """The screen's dots per inch for programs started from now on (None: Wine's default, 96)."""
    key = "HKCU\\Control Panel\\Desktop"
    if dpi:
        command = ["reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"]
    else:
        command = ["reg", "delete", key, "/v", "LogPixels", "/f"]
    subprocess.run(WINE + command, capture_output=True, timeout=60, check=False)


def StatusLinePainted(png):
    """White letters in the band at the top of the client area, where the picture
    itself is dark (the status line is drawn from (9, 5), the bar starts lower)."""
    return WhiteShare(png, 8, 4, 300, 14) > 0.01


# ---------------------------------------------------------------- the servers on loopback

class Swarm:
    """opentracker on 127.0.0.1 and one zendrel-seeder on 127.0.0.2 seeding a data set
    (the torrent's top folder, `name`) whose setup.exe is the installer stand-in."""

    def __init__(self, root, native, stand_in, upload_limit, name="Demo", seeded=True):
        self.root = root
        self.name = name
        self.processes = []
        seeder = os.path.join(native, "zendrel-seeder")
        self.seed_parent = os.path.join(root, "seed")
        self.data = os.path.join(self.seed_parent, name)
        os.makedirs(self.seed_parent)
        subprocess.run([seeder, "make-dataset", self.seed_parent, name, "--large-bytes", "6000000", "--salt", root],
                       check=True, capture_output=True, timeout=60)
        shutil.copyfile(stand_in, os.path.join(self.data, "setup.exe"))
        port = FreePort("127.0.0.1")
        self.torrent = os.path.join(root, "data.torrent")
        made = subprocess.run([seeder, "make-torrent", "--data", self.data, "--tracker",
                               "http://127.0.0.1:%d/announce" % port, "--out", self.torrent],
                              check=True, capture_output=True, text=True, timeout=60)
        self.info_hash = made.stdout[:40]
        tracker_dir = os.path.join(root, "tracker")
        os.makedirs(tracker_dir)
        with open(os.path.join(tracker_dir, "whitelist.txt"), "w") as f:
            f.write(self.info_hash + "\n")
        for path in (root, tracker_dir, os.path.join(tracker_dir, "whitelist.txt")):
            os.chmod(path, 0o755)
        # The tracker changes into its folder and drops privileges; the whitelist is relative.
        self.processes.append(Process(["/usr/bin/opentracker", "-i", "127.0.0.1", "-p", str(port), "-P", str(port),
                                       "-d", tracker_dir, "-w", "whitelist.txt"], os.path.join(root, "tracker.log")))
        if not WaitForPort("127.0.0.1", port, 20):
            raise RuntimeError("opentracker did not start: " + self.processes[-1].Output())
        if not seeded:
            return  # a tracker that names no peer: only a web seed can serve the files
        seed_port = FreePort("127.0.0.2")
        log = os.path.join(root, "seeder.log")
        self.processes.append(Process([seeder, "seed", "--torrent", self.torrent, "--data", self.seed_parent,
                                       "--listen", "127.0.0.2:%d" % seed_port, "--upload-limit", str(upload_limit),
                                       "--verbose", "1"], log))
        if not WaitForText(log, "seeding ", 60):
            raise RuntimeError("the seeder did not start: " + self.processes[-1].Output())

    def Files(self):
        files = []
        for folder, _, names in os.walk(self.data):
            files += [os.path.relpath(os.path.join(folder, n), self.data) for n in names]
        return sorted(files)

    def Stop(self):
        for p in reversed(self.processes):
            p.Stop()


class WebSeed:
    """nginx serving the swarm's data set below /torrents/ on the host and port of the
    build's web-seed URL, as the web seed the program adds by itself."""

    def __init__(self, swarm, url):
        m = re.fullmatch(r"http://([^/:]+)(?::(\d+))?/torrents/", url)
        if not m:
            raise RuntimeError("the build's web-seed URL is not http://HOST[:PORT]/torrents/: " + url)
        self.folder = os.path.join(swarm.root, "nginx")
        os.makedirs(os.path.join(self.folder, "www"))
        os.symlink(swarm.seed_parent, os.path.join(self.folder, "www", "torrents"))
        self.pid_file = os.path.join(self.folder, "nginx.pid")
        self.access_log = os.path.join(self.folder, "access.log")
        config = os.path.join(self.folder, "nginx.conf")
        temp = self.folder
        with open(config, "w") as f:
            f.write("daemon on; pid %s; error_log %s/error.log;\nevents { worker_connections 64; }\n"
                    "http { access_log %s; client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s;"
                    " uwsgi_temp_path %s; scgi_temp_path %s;\n  server { listen %s:%s; root %s/www;"
                    " disable_symlinks off; } }\n" % (self.pid_file, self.folder, self.access_log, temp, temp, temp,
                                                        temp, temp, m.group(1), m.group(2) or "80", self.folder))
        for path in (swarm.root, swarm.seed_parent, self.folder):
            os.chmod(path, 0o755)
        started = subprocess.run(["nginx", "-c", config, "-e", os.path.join(self.folder, "error.log")],
                                 capture_output=True, text=True, timeout=30)
        if started.returncode != 0:
            raise RuntimeError("nginx did not start on %s: %s" % (url, started.stderr.strip()))

    def PartialContentBytes(self):
        """Body bytes of the answers with status 206, as nginx logged them."""
        total = 0
        if os.path.exists(self.access_log):
            for line in open(self.access_log, encoding="utf-8", errors="replace"):
                m = re.search(r'" 206 (\d+) ', line)
                total += int(m.group(1)) if m else 0
        return total

    def Stop(self):
        if os.path.exists(self.pid_file):
            try:
                os.kill(int(open(self.pid_file).read()), signal.SIGTERM)
            except (OSError, ValueError):
                pass


class Collector:
    """zendrel-collector on the build's four report addresses, or None when they cannot be taken."""

    def __init__(self, native, folder, hosts):
        self.out = os.path.join(folder, "reports.jsonl")
        primary, secondary = hosts
        listen = [primary + ":80", secondary + ":80", primary + ":443", primary + ":7454"]
        argv = [os.path.join(native, "zendrel-collector"), "--out", self.out]
        for address in listen:
            argv += ["--listen", address]
        self.process = Process(argv, os.path.join(folder, "collector.log"))
        deadline = time.time() + 20
        while time.time() < deadline and self.process.Running() and "listening" not in self.process.Output():
            time.sleep(0.1)
        self.ok = self.process.Running() and "listening" in self.process.Output()

    def Reports(self):
        if not os.path.exists(self.out):
            return []
        with open(self.out, encoding="utf-8", errors="replace") as f:
            return [json.loads(line) for line in f if line.strip()]

    def Of(self, info_hash):
        return [r for r in self.Reports() if r.get("torrentId") == info_hash + "0" * 24]

    def Stop(self):
        self.process.Stop()


def DeploymentSetting(windows_build, name):
    text = open(os.path.join(windows_build, "generated", "deployment_settings.h")).read()
    return re.search(r'#define %s "([^"]*)"' % name, text).group(1)


def ReportHosts(windows_build):
    return [DeploymentSetting(windows_build, name)
            for name in ("ZENDREL_REPORT_HOST_PRIMARY", "ZENDREL_REPORT_HOST_SECONDARY")]


def StartCollector(native, folder, exe):
    """A Collector on the report addresses of exe's build, or None, said in a note, when
    they cannot be taken here."""
    collector = Collector(native, folder, ReportHosts(os.path.dirname(os.path.abspath(exe))))
    if collector.ok:
        return collector
    print("NOTE the report addresses of this build cannot be taken here; reports are not checked: " +
          collector.process.Output().strip())
    collector.Stop()
    return None


# ---------------------------------------------------------------- the cases

class Run:
    def __init__(self, args):
        self.args = args
        self.work = args.work
        self.shots = Screenshots(args.screenshots)
        self.pack = os.path.join(args.native, "zendrel-pack")
        # The program's environment and working folder: this script's unless a test sets them.
        self.env = None
        self.cwd = None

    def Program(self, folder, payload, windows_packer=False):
        """The program in a folder of its own below the work folder, packed with
        the given zendrel-pack arguments (none: as built); its path. With
        windows_packer, zendrel-pack.exe packs it under wine64, and its program
        must be the Linux packer's byte for byte."""
        os.makedirs(folder, exist_ok=True)
        exe = os.path.join(folder, "ZendrelDownloader.exe")
        if payload is None:
            shutil.copyfile(self.args.exe, exe)
        else:
            subprocess.run([self.pack, self.args.exe, exe] + payload, check=True, capture_output=True, timeout=60)
        if payload is not None and windows_packer:
            by_linux = open(exe, "rb").read()
            os.remove(exe)
            # Paths as a Windows user types them: drive Z: is the Unix root.
            on_z = [("Z:" + os.path.abspath(a).replace("/", "\\")) if os.path.isfile(a) else a for a in payload]
            with tempfile.TemporaryFile() as out:
                code = subprocess.run(WineCommand(self.args.windows_pack) + [
                    self.args.windows_pack, "Z:" + os.path.abspath(self.args.exe).replace("/", "\\"),
                    "Z:" + os.path.abspath(exe).replace("/", "\\")] + on_z, stdin=subprocess.DEVNULL, stdout=out,
                    stderr=out, timeout=120, check=False).returncode
                out.seek(0)
                said = out.read().decode("utf-8", "replace")
            same = os.path.isfile(exe) and open(exe, "rb").read() == by_linux
            Check("Windows packer: zendrel-pack.exe packs %s byte-identical to the Linux packer" %
                  os.path.basename(folder), code == 0 and same, said)
        return exe

    def Start(self, exe, name):
        return Process(WINE + [WindowsPath(exe, self.work)], os.path.join(self.work, name + ".log"), self.env,
                       self.cwd)

    def ErrorBox(self, name, exe, message, collector):
        before = len(collector.Reports()) if collector else 0
        program = self.Start(exe, name)
        try:
            box = WaitForWindow(self.args.windows_tools, ERROR_CAPTION, 90)
            if not Check("%s: a window titled %r opens" % (name, ERROR_CAPTION), box, program.Output()):
                return
            self.shots.Take(name, "^%s$" % re.escape(ERROR_CAPTION))
            texts = [c["text"] for c in box["controls"]]
            Check("%s: the window says %r" % (name, message), message in texts, texts)
            ok = Control(box, IDOK)
            Check("%s: with one OK button" % name, ok and ok["text"] == "OK" and
                  sum(1 for c in box["controls"] if c["class"].lower() == "button") == 1, box["controls"])
            time.sleep(1)
            Check("%s: the program waits for the window to be dismissed" % name, program.Running())
            Inspect(self.args.windows_tools, "press", ERROR_CAPTION, IDOK)
            code = program.Wait(60)
            Check("%s: dismissed, the program ends with exit code 0" % name, code == 0, code)
            if collector:
                # Other programs may report to this build's addresses meanwhile; this
                # one has no torrent, so any report of its would carry a zero torrent id.
                ours = [r for r in collector.Reports()[before:] if r.get("torrentId") == "0" * 64]
                Check("%s: no report is sent" % name, not ours, ours)
        finally:
            program.Stop()

    def ChooserCancelled(self, swarm, collector):
        name = "chooser-cancelled"
        folder = os.path.join(self.work, "cancel")
        exe = self.Program(folder, ["--name", "Demo", "--installer", "Demo\\setup.exe", "--torrent", swarm.torrent])
        program = self.Start(exe, name)
        try:
            chooser = WaitForWindow(self.args.windows_tools, CHOOSER_CAPTION, 90)
            if not Check("valid payload: the folder chooser opens", chooser, program.Output()):
                return
            self.shots.Take(name, "^%s$" % CHOOSER_CAPTION)
            texts = [c["text"] for c in chooser["controls"]]
            Check("folder chooser: it asks %r" % CHOOSER_TEXT, CHOOSER_TEXT in texts, texts)
            Check("folder chooser: a folder tree, OK and Cancel",
                  any(c["class"] == "SysTreeView32" for c in chooser["controls"]) and Control(chooser, IDOK) and
                  Control(chooser, IDCANCEL), chooser["controls"])
            Inspect(self.args.windows_tools, "press", CHOOSER_CAPTION, IDCANCEL)
            code = program.Wait(60)
            Check("folder chooser cancelled: the program ends with exit code 0", code == 0, code)
            Check("folder chooser cancelled: nothing is downloaded", os.listdir(folder) == ["ZendrelDownloader.exe"],
                  os.listdir(folder))
            if collector:
                reports = self.WaitForOutcome(collector, swarm.info_hash)
                kinds = [r["kind"] for r in reports]
                Check("folder chooser cancelled: a start and an outcome report \"0 0 0 0 0\"",
                      sorted(kinds) == ["outcome", "start"] and
                      [r.get("text") for r in reports if r["kind"] == "outcome"] == ["0 0 0 0 0"], reports)
        finally:
            program.Stop()

    def SessionEndAtTheChooser(self, swarm, collector):
        """The session ends while the folder question is open: the outcome report of a
        cancelled question reaches the collector before the system ends the process."""
        folder = os.path.join(self.work, "logoff-chooser")
        exe = self.Program(folder, ["--name", "Demo", "--installer", "Demo\\setup.exe", "--torrent", swarm.torrent])
        earlier = len(collector.Of(swarm.info_hash)) if collector else 0
        program = self.Start(exe, "session-end-chooser")
        try:
            if not Check("session end at the question: the folder chooser opens",
                         WaitForWindow(self.args.windows_tools, CHOOSER_CAPTION, 90), program.Output()):
                return
            answer = Inspect(self.args.windows_tools, "endsession", CHOOSER_CAPTION)[1]
            Check("session end at the question: the chooser lets the session end", "query=1" in answer, answer)
            program.Wait(30)
            Check("session end at the question: the program has ended", not program.Running())
            if collector:
                reports = self.WaitForOutcome(collector, swarm.info_hash, earlier)
                Check("session end at the question: a start and an outcome report \"0 0 0 0 0\"",
                      sorted(r["kind"] for r in reports) == ["outcome", "start"] and
                      [r.get("text") for r in reports if r["kind"] == "outcome"] == ["0 0 0 0 0"], reports)
        finally:
            program.Stop()

    def ProgressCancelled(self, swarm, collector):
        folder = os.path.join(self.work, "stopped")
        exe = self.Program(folder, ["--name", "Demo", "--installer", "Demo\\setup.exe", "--torrent", swarm.torrent])
        earlier = len(collector.Of(swarm.info_hash)) if collector else 0
        program = self.Start(exe, "progress-cancelled")
        tools = self.args.windows_tools
        try:
            if not Check("closed while downloading: the folder chooser opens",
                         WaitForWindow(tools, CHOOSER_CAPTION, 90), program.Output()):
                return
            Inspect(tools, "press", CHOOSER_CAPTION, IDOK)
            downloading = None
            deadline = time.time() + 120
            while time.time() < deadline and program.Running() and not downloading:
                window = WaitForWindow(tools, "[*%] Demo Downloader", 2)
                bar = Control(window, PROGRESS_BAR) if window else None
                if bar and bar["position"] is not None and bar["position"] < 100:
                    downloading = window
            if not Check("closed while downloading: the progress window shows the download", downloading):
                return
            # The close box: the dialog turns it into its cancel command.
            Inspect(tools, "close", "*Demo Downloader")
            code = program.Wait(60)
            Check("closed while downloading: the program ends with exit code 0", code == 0, code)
            Check("closed while downloading: no installer is started",
                  not os.path.exists(os.path.join(folder, swarm.name, "setup.exe.ran")))
            if collector:
                outcomes = [r.get("outcome") for r in self.WaitForOutcome(collector, swarm.info_hash, earlier)
                            if r["kind"] == "outcome"]
                Check("closed while downloading: the outcome says downloading, not completed, nothing launched",
                      len(outcomes) == 1 and outcomes[0]["outcomeDownloadSeen"] == 1 and
                      outcomes[0]["outcomePercent"] < 100 and outcomes[0]["outcomeCompleted"] == 0 and
                      outcomes[0]["outcomeInstallLaunched"] == 0, outcomes)
        finally:
            program.Stop()

    def WaitForOutcome(self, collector, info_hash, earlier=0):
        """The torrent's reports after the first `earlier` ones, once an outcome report is among them."""
        deadline = time.time() + 30
        while time.time() < deadline and not any(r["kind"] == "outcome" for r in collector.Of(info_hash)[earlier:]):
            time.sleep(0.2)
        time.sleep(0.5)  # a report on a thread of its own may come just after
        return collector.Of(info_hash)[earlier:]

    def StartProject(self, swarm, collector, folder_name, log_name, windows_packer=False):
        """The program packed with the swarm's project (named like its data set, the
        installer NAME\\setup.exe) in a folder of its own, started: the folder, the
        process, and how many reports of the torrent the collector held before."""
        folder = os.path.join(self.work, folder_name)
        exe = self.Program(folder, ["--name", swarm.name, "--installer", swarm.name + "\\setup.exe", "--torrent",
                                    swarm.torrent], windows_packer)
        earlier = len(collector.Of(swarm.info_hash)) if collector else 0
        return folder, self.Start(exe, log_name), earlier

    def WaitForDone(self, program, project, seconds, on_window=None):
        """Watches the progress window until it says "[Done] PROJECT Downloader" with an
        Install button, at most `seconds`: the titles seen, and the finished window or None."""
        seen_titles, done = [], None
        deadline = time.time() + seconds
        while time.time() < deadline and program.Running():
            code, out = Inspect(self.args.windows_tools, "wait", "*Downloader*", 2, seconds=2)
            windows = ParseListing(out) if code == 0 else []
            if not windows:
                continue
            window = windows[0]
            if window["title"] not in seen_titles:
                seen_titles.append(window["title"])
            if on_window:
                on_window(window)
            button = Control(window, MAIN_BUTTON)
            if window["title"] == "[Done] %s Downloader" % project and button and button["text"] == "Install":
                time.sleep(0.5)  # the repaint after the last tick
                return seen_titles, window
            time.sleep(0.2)
        return seen_titles, done

    def WaitForDownloading(self, program, project, seconds):
        """The progress window once its bar is between 0 and 100, or None."""
        deadline = time.time() + seconds
        while time.time() < deadline and program.Running():
            window = WaitForWindow(self.args.windows_tools, "[*%%] %s Downloader" % project, 2)
            bar = Control(window, PROGRESS_BAR) if window else None
            if bar and bar["position"] is not None and 0 < bar["position"] < 100:
                return window
        return None

    def OneWindowPerProject(self, swarm, collector):
        """Started again while it downloads (its window minimized), the program brings
        the first one's window to the front and leaves without a report. The end of the
        session then ends the first one, whose outcome report goes out before the
        system ends its process. A start killed outright keeps nobody out, and the
        start after it checks what the folder holds and completes."""
        tools = self.args.windows_tools
        project = swarm.name
        folder, first, earlier = self.StartProject(swarm, collector, "once", "once-first")
        exe = os.path.join(folder, "ZendrelDownloader.exe")
        title = "[*%%] %s Downloader" % project
        try:
            if not Check("second start: the first program's chooser opens", WaitForWindow(tools, CHOOSER_CAPTION, 90),
                         first.Output()):
                return
            Inspect(tools, "press", CHOOSER_CAPTION, IDOK)
            if not Check("second start: the first program downloads",
                         self.WaitForDownloading(first, project, 120), first.Output()):
                return
            Inspect(tools, "minimize", title)
            time.sleep(1)
            minimized = Inspect(tools, "state", title)[1].strip()
            self.shots.Take("second-start-1-minimized")
            second = self.Start(exe, "once-second")
            code = second.Wait(60)
            Check("second start: it ends by itself with exit code 0", code == 0, code)
            time.sleep(0.5)
            state = Inspect(tools, "state", title)[1].strip()
            self.shots.Take("second-start-2-in-front")
            Check("second start: the first program's window is restored and in front",
                  minimized.startswith("iconic=1") and state == "iconic=0 foreground=1", (minimized, state))
            windows = [w["title"] for w in ParseListing(Inspect(tools, "list")[1])
                       if w["title"] == CHOOSER_CAPTION or w["title"].endswith("Downloader")]
            Check("second start: no second chooser or window", len(windows) == 1, windows)
            if collector:
                kinds = [r["kind"] for r in collector.Of(swarm.info_hash)[earlier:]]
                Check("second start: one start report, from the first program", kinds.count("start") == 1, kinds)

            answer = Inspect(tools, "endsession", title)[1]
            Check("session end: the window lets the session end", "query=1" in answer, answer)
            first.Wait(30)
            Check("session end: the program has ended", not first.Running())
            if collector:
                outcomes = [r.get("outcome") for r in self.WaitForOutcome(collector, swarm.info_hash, earlier)
                            if r["kind"] == "outcome"]
                Check("session end: the outcome report arrived: downloading, not completed, nothing launched",
                      len(outcomes) == 1 and outcomes[0]["outcomeDownloadSeen"] == 1 and
                      outcomes[0]["outcomeCompleted"] == 0 and outcomes[0]["outcomeInstallLaunched"] == 0, outcomes)
        finally:
            first.Stop()

        killed = self.Start(exe, "once-killed")
        try:
            if Check("killed outright: its chooser opens", WaitForWindow(tools, CHOOSER_CAPTION, 90), killed.Output()):
                killed.popen.kill()
                killed.Wait(30)
                time.sleep(1)
        finally:
            killed.Stop()
        earlier = len(collector.Of(swarm.info_hash)) if collector else 0
        again = self.Start(exe, "once-again")
        try:
            if not Check("after the kill: the next start asks for the folder", WaitForWindow(tools, CHOOSER_CAPTION, 90),
                         again.Output()):
                return
            Inspect(tools, "press", CHOOSER_CAPTION, IDOK)
            seen, done = self.WaitForDone(again, project, 240)
            if not Check("after the session end: the next start checks the folder and completes", done, seen):
                return
            received = os.path.join(folder, project)
            different = [f for f in swarm.Files() if not os.path.isfile(os.path.join(received, f)) or
                         not filecmp.cmp(os.path.join(swarm.data, f), os.path.join(received, f), shallow=False)]
            Check("after the session end: the files are byte-identical to the seeded ones", not different, different)
            Inspect(tools, "close", "[Done] %s Downloader" % project)
            Check("after the session end: closed, the program ends with exit code 0", again.Wait(60) == 0)
            if collector:
                outcomes = [r.get("text") for r in self.WaitForOutcome(collector, swarm.info_hash, earlier)
                            if r["kind"] == "outcome"]
                Check("after the session end: the outcome \"1 1 100 1 0\"", outcomes == ["1 1 100 1 0"], outcomes)
        finally:
            again.Stop()

    def TwoProjectsSideBySide(self, swarms, collector):
        """Two projects with different torrents: each program asks its own question, and
        each sends its own start and outcome reports."""
        tools = self.args.windows_tools
        programs = []
        try:
            for swarm in swarms:
                exe = self.Program(os.path.join(self.work, "side-" + swarm.info_hash[:8]),
                                   ["--name", swarm.name, "--torrent", swarm.torrent])
                programs.append((swarm, len(collector.Of(swarm.info_hash)) if collector else 0,
                                 self.Start(exe, "side-by-side-" + swarm.info_hash[:8])))
                WaitForWindow(tools, CHOOSER_CAPTION, 90)
            deadline = time.time() + 60
            choosers = []
            while time.time() < deadline and len(choosers) < 2:
                choosers = [w for w in ParseListing(Inspect(tools, "list")[1]) if w["title"] == CHOOSER_CAPTION]
                time.sleep(0.5)
            self.shots.Take("two-projects")
            pids = sorted(set(w["pid"] for w in choosers))
            Check("two projects: two programs ask their questions side by side", len(pids) == 2, choosers)
            for _ in pids:
                Inspect(tools, "press", CHOOSER_CAPTION, IDCANCEL)
                time.sleep(1)
            codes = [program.Wait(60) for _, _, program in programs]
            Check("two projects: both end with exit code 0", codes == [0, 0], codes)
            if collector:
                kinds = [sorted(r["kind"] for r in self.WaitForOutcome(collector, swarm.info_hash, earlier))
                         for swarm, earlier, _ in programs]
                Check("two projects: each sends its start and outcome reports",
                      kinds == [["outcome", "start"]] * 2, kinds)
        finally:
            for _, _, program in programs:
                program.Stop()

    def WebSeedAlone(self, swarm, web_seed, collector):
        """A tracker that names no peer: after its first two-minute window without a
        usable swarm the program adds the build's web seed, and every byte comes from it."""
        project = swarm.name
        folder, program, earlier = self.StartProject(swarm, collector, "web-seed", "web-seed")
        tools = self.args.windows_tools
        try:
            if not Check("web seed: the folder chooser opens", WaitForWindow(tools, CHOOSER_CAPTION, 90),
                         program.Output()):
                return
            Inspect(tools, "press", CHOOSER_CAPTION, IDOK)
            seen_titles, done = self.WaitForDone(program, project, 420)
            if not Check("web seed: with no peer, the download completes (\"[Done] %s Downloader\")" % project,
                         done, seen_titles):
                return
            self.shots.Take("web-seed-done", "^\\[Done\\] .* Downloader$")
            received = os.path.join(folder, swarm.name)
            different = [f for f in swarm.Files() if not os.path.isfile(os.path.join(received, f)) or
                         not filecmp.cmp(os.path.join(swarm.data, f), os.path.join(received, f), shallow=False)]
            Check("web seed: every file arrived byte-identical", not different, different)
            size = sum(os.path.getsize(os.path.join(swarm.data, f)) for f in swarm.Files())
            served = web_seed.PartialContentBytes()
            Check("web seed: the web seed served the whole torrent (206 bodies >= its size)", served >= size,
                  "%d of %d bytes" % (served, size))
            Inspect(tools, "close", "[Done] %s Downloader" % project)
            Check("web seed: closed at completion, the program ends with exit code 0", program.Wait(60) == 0)
            if collector:
                reports = self.WaitForOutcome(collector, swarm.info_hash, earlier)
                active = [r["statistics"].get("webSeedActive") for r in reports if r["kind"] == "statistics"]
                Check("web seed: a statistics report says the web seed was in use", 1 in active, active)
        finally:
            program.Stop()

    def Download(self, swarm, collector):
        """The project is named like the swarm's data set (its installer is NAME\\setup.exe);
        with a letter outside ASCII in that name and in the program's folder, the
        program holds both in its ANSI code page, the engine and the disk UTF-8."""
        project = swarm.name
        folder, program, earlier = self.StartProject(swarm, collector, "Caf\u00e9", "download",
                                                     bool(self.args.windows_pack))
        tools = self.args.windows_tools
        try:
            chooser = WaitForWindow(tools, CHOOSER_CAPTION, 90)
            if not Check("download: the folder chooser opens", chooser, program.Output()):
                return
            self.shots.Take("download-1-chooser", "^%s$" % CHOOSER_CAPTION)
            Inspect(tools, "press", CHOOSER_CAPTION, IDOK)

            shots = {}

            def Shoot(window):
                bar = Control(window, PROGRESS_BAR)
                if ("progress" not in shots and bar and 0 < (bar["position"] or 0) < 100 and
                        re.fullmatch(r"\[\d+%\] " + re.escape(project) + " Downloader", window["title"])):
                    shots["progress"] = self.shots.Take("download-2-progress", " Downloader$")

            seen_titles, done = self.WaitForDone(program, project, 240, Shoot)
            percent_shot = shots.get("progress")
            done_shot = self.shots.Take("download-3-done", "^\\[Done\\] .* Downloader$") if done else None

            Check("progress window: titles \"[NN%%] %s Downloader\" while downloading" % project,
                  any(re.fullmatch(r"\[\d{1,2}%\] " + re.escape(project) + " Downloader", t) for t in seen_titles),
                  seen_titles)
            if percent_shot:
                Check("progress window: the status line is painted over the picture while downloading",
                      StatusLinePainted(percent_shot))
            if not Check("progress window: \"[Done] %s Downloader\" with a full bar and \"Install\"" % project,
                         done and Control(done, PROGRESS_BAR)["position"] == 100, seen_titles):
                return
            Check("progress window: the status line is painted at completion", StatusLinePainted(done_shot))

            # The chooser opened on the program's folder and OK took it: the files are there.
            received = os.path.join(folder, swarm.name)
            missing = [f for f in swarm.Files() if not os.path.isfile(os.path.join(received, f))]
            if not Check("download: every file arrived in the executable's folder (the chooser's first choice)",
                         not missing, "missing %s; files found: %s" % (missing, self.Where(swarm.name))):
                return
            different = [f for f in swarm.Files()
                         if not filecmp.cmp(os.path.join(swarm.data, f), os.path.join(received, f), shallow=False)]
            Check("download: the downloaded files are byte-identical to the seeded ones", not different, different)

            Inspect(tools, "press", "[Done] %s Downloader" % project, MAIN_BUTTON)
            code = program.Wait(60)
            Check("Install: the program ends with exit code 0", code == 0, code)
            record = os.path.join(received, "setup.exe.ran")
            WaitForText(record, "setup.exe", 30)
            started_as = open(record, "rb").read().decode("cp1252") if os.path.exists(record) else None
            Check("Install: the installer was started from the chosen folder",
                  started_as is not None and
                  started_as.lower() == ("p:\\caf\u00e9\\%s\\setup.exe" % project).lower(), started_as)
            if collector:
                reports = self.WaitForOutcome(collector, swarm.info_hash, earlier)
                kinds = [r["kind"] for r in reports]
                Check("download: start, statistics at completion and the outcome \"1 1 100 1 1\"",
                      kinds.count("start") == 1 and kinds.count("statistics") >= 1 and
                      [r.get("text") for r in reports if r["kind"] == "outcome"] == ["1 1 100 1 1"], kinds)
                Check("download: the reports name the project %r" % project,
                      reports and all(r.get("project") == project for r in reports),
                      sorted(set(r.get("project") for r in reports)))
        finally:
            program.Stop()

    def OverlongPathAtLargeFont(self, swarm, collector):
        """At 144 dots per inch the dialog outgrows its picture: the rest of the client
        area has the dialog's colour. Install, with an installer path longer than 259
        characters, says why in the window, which stays open until the user closes it."""
        tools = self.args.windows_tools
        folder = os.path.join(self.work, "long")
        os.makedirs(folder)
        # The download is already there: the engine only checks it and the window is done at once.
        shutil.copytree(swarm.data, os.path.join(folder, swarm.name))
        prefix = swarm.name + "\\"
        installer = prefix + "i" * (254 - len(prefix.encode("cp1252")) - 4) + ".exe"  # P:\long\ + 254 = 262
        exe = self.Program(folder, ["--name", "Long", "--installer", installer, "--torrent", swarm.torrent])
        earlier = len(collector.Of(swarm.info_hash)) if collector else 0
        title = "[Done] Long Downloader"
        SetLogPixels(tools, 144)
        program = self.Start(exe, "overlong-path")
        try:
            if not Check("large font: the folder chooser opens", WaitForWindow(tools, CHOOSER_CAPTION, 90),
                         program.Output()):
                return
            Inspect(tools, "press", CHOOSER_CAPTION, IDOK)
            if not Check("large font: %r with the files already there" % title, WaitForWindow(tools, title, 120),
                         program.Output()):
                return
            time.sleep(1.5)  # the repaint after the completing tick
            listing = Inspect(tools, "wait", title, 5)[1]
            done = Picture(self.shots.Take("large-font-done", "^\\[Done\\] Long Downloader$"))
            if not Check("large font: the client area outgrows the picture",
                         done.width > PICTURE_COVER[0] + 20 and done.height > PICTURE_COVER[1] + 10,
                         (done.width, done.height)):
                return
            face = tuple(int(v) for v in Inspect(tools, "color", COLOR_BTNFACE)[1].split())
            controls = ControlRects(listing)
            inside = lambda x, y: any(cx <= x < cx + cw and cy <= y < cy + ch for cx, cy, cw, ch in controls)
            wrong = [(x, y, done.At(x, y)) for y in range(done.height) for x in range(done.width)
                     if (x >= PICTURE_COVER[0] or y >= PICTURE_COVER[1]) and not inside(x, y) and
                     not STATUS_BAND[0] <= y < STATUS_BAND[1] and done.At(x, y) != face]
            Check("large font: where the picture does not reach, the client area has the dialog's colour %s" % (face,),
                  controls and not wrong, "%d pixels differ, first %s; controls %s" % (len(wrong), wrong[:3], controls))

            before = done.RightmostWhite(*STATUS_BAND)
            Inspect(tools, "press", title, MAIN_BUTTON)
            time.sleep(3)  # two ticks: the message stays
            window = WaitForWindow(tools, title, 5)
            said = Picture(self.shots.Take("overlong-path-message", "^\\[Done\\] Long Downloader$"))
            after = said.RightmostWhite(*STATUS_BAND)
            Check("overlong path: after Install the window stays open, the program runs",
                  window and program.Running(), program.Output())
            # "The installer was not started: ..." is longer than "Download Complete. ...".
            Check("overlong path: the status line shows the longer message", after > before + 60, (before, after))
            Inspect(tools, "close", title)
            code = program.Wait(60)
            Check("overlong path: closed by the user, the program ends with exit code 0", code == 0, code)
            if collector:
                outcomes = [r.get("text") for r in self.WaitForOutcome(collector, swarm.info_hash, earlier)
                            if r["kind"] == "outcome"]
                Check("overlong path: the outcome \"1 1 100 1 0\": nothing launched", outcomes == ["1 1 100 1 0"],
                      outcomes)
        finally:
            program.Stop()
            SetLogPixels(tools, None)

    def Where(self, name):
        found = []
        for root in (self.work, os.path.join(os.environ.get("WINEPREFIX", ""), "drive_c")):
            for folder, dirs, _ in os.walk(root):
                if name in dirs:
                    found.append(os.path.join(folder, name))
        return found[:5]

    def MachineIdAcrossRuns(self, collector, info_hash):
        reports = collector.Of(info_hash)
        ids = sorted(set(r["machineId"] for r in reports))
        result = subprocess.run(WINE + ["reg", "query", "HKCU\\Software\\Zendrel\\Core", "/v", "machineid"],
                                capture_output=True, timeout=60, check=False)
        m = re.search(r"machineid\s+REG_(?:EXPAND_)?SZ\s+(\S+)", result.stdout.decode("cp1252", "replace"))
        stored = m.group(1).upper() if m else None
        Check("machine id: both runs of the program report the one the registry holds",
              len(reports) >= 4 and ids == [stored], "reports carry %s, the registry holds %s" % (ids, stored))


def Main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True, help="ZendrelDownloader.exe, x86_64 or i686")
    parser.add_argument("--windows-tools", required=True, help="folder with zendrel-inspect.exe and the stand-in")
    parser.add_argument("--native", required=True, help="folder with zendrel-pack, zendrel-seeder, zendrel-collector")
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--windows-pack", help="zendrel-pack.exe: the download case packs with it under wine64")
    args = parser.parse_args()
    WINE[:] = WineCommand(args.exe)
    for name in ("DISPLAY", "WINEPREFIX"):
        if not os.environ.get(name):
            sys.exit("gui_test.py: %s is not set (run it through scripts/windows/test-all)" % name)

    # Emptied, not removed: drive P: points at it.
    os.makedirs(args.work, exist_ok=True)
    for entry in os.listdir(args.work):
        path = os.path.join(args.work, entry)
        shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
    shutil.rmtree(args.screenshots, ignore_errors=True)
    # scripts/windows/test-all maps the drive before it starts the Wine server; a
    # mapping made while the server runs may not reach the folder browser.
    drive = os.path.join(os.environ["WINEPREFIX"], "dosdevices", DRIVE + ":")
    if not os.path.islink(drive) or os.path.realpath(drive) != os.path.realpath(args.work):
        if os.path.lexists(drive):
            os.remove(drive)
        os.symlink(os.path.abspath(args.work), drive)

    # Wine takes a program's ANSI code page from its locale: a UTF-8 locale that every
    # Debian has, for which it is 1252, the code page the "Café" payload is packed in.
    os.environ.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
    code_page = Inspect(args.windows_tools, "codepage")[1].strip()
    Check("Wine runs the programs with ANSI code page 1252", code_page == "1252", code_page)

    run = Run(args)
    swarm_root = tempfile.mkdtemp(prefix="zendrel-wine-swarm-")
    swarm = collector = None
    try:
        # The project "Café" (its installer "Café\setup.exe"), packed as UTF-8 and held by
        # the program in code page 1252, which Wine takes from the UTF-8 locale of the run.
        swarm = Swarm(swarm_root, args.native, os.path.join(args.windows_tools, "zendrel-installer-stand-in.exe"),
                      upload_limit=1500000, name="Caf\u00e9")
        collector = StartCollector(args.native, args.work, args.exe)

        run.ErrorBox("no-payload", run.Program(os.path.join(args.work, "plain"), None),
                     "Embedded project name not found.", collector)
        one_byte = os.path.join(args.work, "one-byte.torrent")
        with open(one_byte, "wb") as f:
            f.write(b"d")
        run.ErrorBox("one-byte-torrent",
                     run.Program(os.path.join(args.work, "one-byte"),
                                 ["--name", "Demo", "--torrent", one_byte, "--unchecked"]),
                     "Embedded torrent not found.", collector)
        run.ChooserCancelled(swarm, collector)
        run.SessionEndAtTheChooser(swarm, collector)
        run.ProgressCancelled(swarm, collector)
        run.Download(swarm, collector)
        run.OverlongPathAtLargeFont(swarm, collector)
        # A slow swarm of its own: the download still runs when the second start and
        # the end of the session come.
        once_root = os.path.join(swarm_root, "once-swarm")
        os.makedirs(once_root)
        once_swarm = Swarm(once_root, args.native, os.path.join(args.windows_tools, "zendrel-installer-stand-in.exe"),
                           upload_limit=250000, name="Once")
        try:
            run.OneWindowPerProject(once_swarm, collector)
            run.TwoProjectsSideBySide((swarm, once_swarm), collector)
        finally:
            once_swarm.Stop()
        # The web seed alone, on a swarm of its own whose tracker names no peer.
        web_root = os.path.join(swarm_root, "web-seed-swarm")
        os.makedirs(web_root)
        web_swarm = Swarm(web_root, args.native, os.path.join(args.windows_tools, "zendrel-installer-stand-in.exe"),
                          upload_limit=0, name="Solo", seeded=False)
        try:
            web_seed = WebSeed(web_swarm, DeploymentSetting(os.path.dirname(os.path.abspath(args.exe)),
                                                            "ZENDREL_WEB_SEED_URL"))
            try:
                run.WebSeedAlone(web_swarm, web_seed, collector)
            finally:
                web_seed.Stop()
        finally:
            web_swarm.Stop()
        if collector:
            run.MachineIdAcrossRuns(collector, swarm.info_hash)
    except Exception as e:  # a broken fixture fails the group instead of ending it silently
        Check("the GUI tests ran to their end", False, repr(e))
    finally:
        if collector:
            collector.Stop()
        if swarm:
            swarm.Stop()
        shutil.rmtree(swarm_root, ignore_errors=True)

    return Tally()


if __name__ == "__main__":
    sys.exit(Main())
