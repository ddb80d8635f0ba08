#!/usr/bin/env python3
"""The Python tools' frames are the C++ library's: testbed/pylib/report_wire.py lays
out frames and statistics payloads from the table `zendrel-wire layout` prints, and
each must equal, byte for byte, what the library itself makes of the same inputs
(`zendrel-wire frame`, `zendrel-wire statistics`).

  report_wire_check.py --build BUILD_DIR
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testbed", "pylib"))
from checks import Check, Tally  # noqa: E402
from report_wire import ReportWire  # noqa: E402


def Library(program, *args):
    return bytes.fromhex(subprocess.run([program] + list(args), check=True, capture_output=True,
                                        timeout=30).stdout.decode().strip())


def Main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    program = os.path.join(args.build, "zendrel-wire")
    wire = ReportWire(args.build)

    # A value of its own in every field: integers by position, reals that single precision holds exactly.
    fields = wire.layout["statistics"]["fields"]
    values = {f["name"]: (i + 0.25 if f["type"] == "f32" else (-(i + 1) if f["type"] in ("i32", "i64") else i + 1))
              for i, f in enumerate(fields)}
    values["total_download"] = 0x0003040506070809
    statistics = wire.statistics(**values)
    Check("a statistics payload with every field set", statistics == Library(
        program, "statistics", *("%s=%r" % (name, value) for name, value in values.items())))
    Check("an empty statistics payload has only its record length",
          wire.statistics() == Library(program, "statistics", "recordLength=%d" % wire.layout["statistics"]["recordBytes"]))

    machine = bytes(range(32))
    torrent = bytes(range(0xA0, 0xB4)) + bytes(12)
    cases = [("start", b"Demo", b""), ("outcome", b"Caf\xe9 Elevenchars", b"1 1 37 0 0"),
             ("statistics", b"Zendrel Demo", statistics), ("outcome", b"", b"\0 zero bytes \0"),
             ("start", b"n" * 255, b"")]
    for number, (kind, project, payload) in enumerate(cases):
        nonce = bytes(range(0xC0 + number, 0xC8 + number))
        made = wire.frame(kind, machine, nonce, project, payload, locale=0x040C, torrent_id=torrent)
        expected = Library(program, "frame", str(wire.layout["frame"]["kinds"][kind]), nonce.hex(), machine.hex(),
                           torrent.hex(), str(0x040C), project, payload.hex())
        Check("%s frame, a project name of %d bytes" % (kind, len(project)), made == expected,
              "python  %s\nlibrary %s" % (made.hex(), expected.hex()))
    return Tally()


if __name__ == "__main__":
    sys.exit(Main())
