"""Report frames and statistics payloads for the Python tools, laid out from the
tables of the report format's library as `zendrel-wire layout` prints them, so that
no tool restates an offset, a width or a size.

    wire = ReportWire("build/native")          # the folder that holds zendrel-wire
    wire.frame("start", machine_id=bytes(32), nonce=7, project=b"Demo")
    wire.statistics(forced=1, webSeedBytes=1500, active_time=42)
"""
import json
import os
import struct
import subprocess

# struct's letter of each type of the record; all little-endian.
_PACK = {"u32": "I", "boolean": "I", "i32": "i", "i64": "q", "f32": "f"}


class ReportWire:
    def __init__(self, build_dir):
        program = os.path.join(build_dir, "zendrel-wire")
        self.layout = json.loads(subprocess.run([program, "layout"], check=True, capture_output=True,
                                                text=True, timeout=30).stdout)
        frame = self.layout["frame"]
        self.overhead_bytes = frame["overheadBytes"]
        self.largest_frame_bytes = frame["largestFrameBytes"]
        self.prefix_bytes = frame["prefixBytes"]
        self.fields = {f["name"]: f for f in frame["fields"]}

    def frame(self, kind, machine_id, nonce, project, payload=b"", locale=0x0409, torrent_id=None):
        """One frame as the program lays it out; kind by name, the nonce an integer or 8 bytes."""
        f = self.fields
        if isinstance(nonce, int):
            nonce = struct.pack("<Q", nonce)
        if torrent_id is None:
            torrent_id = bytes(range(0xA0, 0xB4)) + bytes(12)
        header = bytearray(self.layout["frame"]["projectNameAt"])
        length = self.overhead_bytes + len(project) + len(payload)

        def put(name, value):
            at = f[name]["offset"]
            assert len(value) == f[name]["width"], name
            header[at:at + len(value)] = value

        put("magic", self.layout["frame"]["magic"].encode() + b"\0")
        put("frame length", struct.pack("<I", length))
        put("nonce", nonce)
        put("tag", self.layout["frame"]["tag"].encode() + b"\0")
        put("machine identifier", machine_id)
        put("torrent identifier", torrent_id)
        put("locale", struct.pack("<I", locale))
        put("fixed value", struct.pack("<I", self.layout["frame"]["fixedValue"]))
        put("report kind", struct.pack("<I", self.layout["frame"]["kinds"][kind]))
        return bytes(header) + project + b"\0" + payload + b"\0"

    def header(self, claimed_length):
        """The first bytes of a frame that claims the given length: what a reader takes first."""
        return self.layout["frame"]["magic"].encode() + b"\0" + struct.pack("<I", claimed_length)

    def statistics(self, **values):
        """A statistics payload: the record length filled in, every field not named 0."""
        record = self.layout["statistics"]
        payload = bytearray(record["payloadBytes"])
        values.setdefault("recordLength", record["recordBytes"])
        names = {f["name"] for f in record["fields"]}
        unknown = set(values) - names
        assert not unknown, "not fields of the statistics record: %s" % sorted(unknown)
        for f in record["fields"]:
            if f["name"] in values:
                struct.pack_into("<" + _PACK[f["type"]], payload, f["offset"], values[f["name"]])
        return bytes(payload)
