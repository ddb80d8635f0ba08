"""A Windows program's windows under Wine, for the tests and the demo that drive one
as its user would: the program and Wine's helpers as child processes stopped by
their pids, paths on the drive mapped to the work folder, the window inspector
(zendrel-inspect.exe of the Windows test build) that lists and presses windows,
and screenshots taken with ImageMagick's import. Expects DISPLAY and WINEPREFIX.
"""
import os
import re
import signal
import subprocess
import tempfile

# The loader of the program under test (wine64 or the 32-bit wine, wine.WineCommand),
# set by the driving script before anything starts: the inspector, reg.exe and the
# program all run under it.
WINE = []
DRIVE = "p"  # the drive letter mapped to the work folder: the chooser selects folders there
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
