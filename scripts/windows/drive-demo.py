#!/usr/bin/python3
"""Answers the Windows program of `scripts/demo --windows` as its user would, on an X
server that nobody watches: OK in the folder chooser (the program's own folder, which
the chooser proposes), then Install once the download is complete. Saves a
screenshot of each step and prints where it is.

    drive-demo.py --exe P:-MAPPED-EXE --project NAME --tools DIR --work DIR --screenshots DIR

Uses the window helpers of testbed/pylib/windows_gui.py (zendrel-inspect under Wine,
ImageMagick's import), as tests/windows/gui_test.py does. Expects DISPLAY and WINEPREFIX, with drive P: mapped to the
work folder. The program is stopped by its pid if it is still running at the end.
"""
import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testbed", "pylib"))
import windows_gui as gui  # noqa: E402
from wine import WineCommand  # noqa: E402


def Windows(tools, title, seconds):
    """The windows titled so, or none. Under a loaded machine Wine now and then holds
    up an inspector for good: it is given up on after its time, and the caller asks again."""
    try:
        code, out = gui.Inspect(tools, "wait", title, seconds, seconds=seconds)
    except subprocess.TimeoutExpired:
        return []
    return gui.ParseListing(out) if code == 0 else []


def WaitForWindow(tools, title, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        found = Windows(tools, title, 10)
        if found:
            return found[0]
    return None


def Press(tools, title, control):
    try:
        gui.Inspect(tools, "press", title, control)
    except subprocess.TimeoutExpired:
        pass  # the window that follows shows whether it was pressed


def Drive(args, program, shots):
    tools = args.tools
    if not WaitForWindow(tools, gui.CHOOSER_CAPTION, 180):
        print("the folder chooser did not open; the program said: " + program.Output().strip())
        return False
    print("  " + shots.Take("1-folder-chooser", "^%s$" % gui.CHOOSER_CAPTION))
    Press(tools, gui.CHOOSER_CAPTION, gui.IDOK)

    title = "%s Downloader" % args.project
    done_title = "[Done] " + title
    progress_shot = None
    deadline = time.time() + 600
    while time.time() < deadline and program.Running():
        windows = Windows(tools, "*" + title, 2)
        if not windows:
            continue
        window, bar = windows[0], gui.Control(windows[0], gui.PROGRESS_BAR)
        if progress_shot is None and bar and 0 < (bar["position"] or 0) < 100:
            progress_shot = shots.Take("2-progress", re.escape(title) + "$")
            print("  " + progress_shot)
        button = gui.Control(window, gui.MAIN_BUTTON)
        if window["title"] == done_title and button and button["text"] == "Install":
            time.sleep(0.5)  # the repaint after the last tick
            print("  " + shots.Take("3-done", "^%s$" % re.escape(done_title)))
            Press(tools, done_title, gui.MAIN_BUTTON)
            return program.Wait(60) == 0
        time.sleep(0.5)
    print("the download did not complete in time")
    return False


def Main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--project", required=True)
    parser.add_argument("--tools", required=True, help="folder with zendrel-inspect.exe")
    parser.add_argument("--work", required=True, help="the folder mapped as drive P:")
    parser.add_argument("--screenshots", required=True)
    args = parser.parse_args()

    gui.WINE[:] = WineCommand(args.exe)
    shots = gui.Screenshots(args.screenshots)
    program = gui.Process(gui.WINE + [gui.WindowsPath(args.exe, args.work)],
                          os.path.join(args.work, "downloader.log"))
    print("Screenshots, as the user sees the window:")
    try:
        ok = Drive(args, program, shots)
    finally:
        program.Stop()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(Main())
