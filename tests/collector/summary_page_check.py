#!/usr/bin/env python3
"""The summary page as a browser draws it: a collector on loopback keeps a few runs
in a SQLite file, `zendrel-collector summary --html` writes the page, headless
Chromium (Debian's chromium) takes a screenshot, and the screenshot must show each
chart in its colour: the funnel, the web seed's share, and the runs per day with
their completion-rate line. The screenshot stays in the work folder; its path is
printed.

  summary_page_check.py --build BUILD_DIR --work FOLDER

Exits 77 (a skip for ctest) with the reason when Chromium is not installed.
"""
import argparse
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testbed", "pylib"))
from checks import Check, Tally  # noqa: E402
from report_wire import ReportWire  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
# Each chart's colour in summary_html.cpp, as RGB.
COLOURS = {"funnel bars": (0x3B, 0x7D, 0xD8), "web-seed share": (0xE0, 0x8A, 0x2C),
           "runs-per-day bars": (0x7A, 0x5C, 0xC4), "completion-rate line": (0xD0, 0x31, 0x2D)}


def Frame(wire, kind, machine, nonce, payload=b""):
    return wire.frame(kind, bytes([machine]) * 32, nonce, b"Summary page", payload)


def Statistics(wire, web_seed_bytes, payload_bytes, active_time):
    """A statistics record sent at completion (forced)."""
    return wire.statistics(forced=1, webSeedBytes=web_seed_bytes, progress=1.0, total_download=payload_bytes,
                           total_payload_download=payload_bytes, total_done=payload_bytes,
                           total_wanted_done=payload_bytes, total_wanted=payload_bytes, block_size=16384,
                           active_time=active_time)


def Send(port, frame):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(frame)
        return s.recv(1)


def ReadPng(path):
    """Width, height and rows of RGB(A) pixels of an 8-bit PNG without interlacing."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG form %r" % (header,)
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


def CountColours(png):
    width, height, channels, rows = png
    counts = {name: 0 for name in COLOURS}
    blank = True
    for row in rows:
        for x in range(0, width * channels, channels):
            pixel = row[x:x + 3]
            if pixel != b"\xff\xff\xff":
                blank = False
            for name, rgb in COLOURS.items():
                if all(abs(pixel[i] - rgb[i]) <= 8 for i in range(3)):
                    counts[name] += 1
    return counts, blank


def Main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    if not os.access(CHROMIUM, os.X_OK):
        print("summary_page_check.py: Skipped\n%s is not installed (Debian package chromium; "
              "scripts/install-packages installs it)" % CHROMIUM)
        return 77
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    work = os.path.abspath(args.work)
    log = os.path.join(work, "collector.log")
    collector = subprocess.Popen([os.path.join(args.build, "zendrel-collector"), "--listen", "127.0.0.1:0", "--out",
                                  os.path.join(work, "reports.jsonl"), "--db", os.path.join(work, "reports.db")],
                                 stdout=subprocess.DEVNULL, stderr=open(log, "w"))
    try:
        port = None
        for _ in range(100):
            found = re.search(r"listening on 127\.0\.0\.1:(\d+)", open(log).read())
            if found:
                port = int(found.group(1))
                break
            time.sleep(0.1)
        if not Check("the collector starts", port, open(log).read()):
            return Tally()
        # Six machines: four complete (half their bytes from the web seed), two stop early.
        wire = ReportWire(args.build)
        answers = []
        for machine in range(1, 7):
            answers.append(Send(port, Frame(wire, "start", machine, machine * 10)))
            if machine <= 4:
                statistics = Statistics(wire, 3 << 20, 6 << 20, 40)
                answers.append(Send(port, Frame(wire, "statistics", machine, machine * 10 + 1, statistics)))
                answers.append(Send(port, Frame(wire, "outcome", machine, machine * 10 + 2, b"1 1 100 1 1")))
            else:
                answers.append(Send(port, Frame(wire, "outcome", machine, machine * 10 + 2, b"1 1 20 0 0")))
        Check("every report is answered", all(a == b"." for a in answers), answers)
    finally:
        collector.terminate()
        collector.wait(30)

    page = os.path.join(work, "summary.html")
    made = subprocess.run([os.path.join(args.build, "zendrel-collector"), "summary", "--db",
                           os.path.join(work, "reports.db"), "--html", page], capture_output=True, text=True,
                          timeout=60)
    if not Check("the summary writes its page", made.returncode == 0 and os.path.isfile(page), made.stderr):
        return Tally()

    shot = os.path.join(work, "summary.png")
    profile = tempfile.mkdtemp(prefix="zendrel-chromium-")
    try:
        browser = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
                                  "--disable-background-networking", "--no-first-run", "--user-data-dir=" + profile,
                                  "--hide-scrollbars", "--window-size=900,1100", "--screenshot=" + shot,
                                  "file://" + page], capture_output=True, text=True, timeout=120)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if not Check("headless Chromium takes a screenshot", browser.returncode == 0 and os.path.isfile(shot),
                 browser.stderr[-1500:]):
        return Tally()
    print("screenshot: %s" % shot)
    counts, blank = CountColours(ReadPng(shot))
    Check("the page is drawn (not blank)", not blank)
    for name, count in counts.items():
        Check("the %s are drawn (%d pixels of their colour)" % (name, count), count >= 30)
    return Tally()


if __name__ == "__main__":
    sys.exit(Main())
