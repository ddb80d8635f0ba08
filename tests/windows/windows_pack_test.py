#!/usr/bin/python3
"""The packer for makers who build on Windows: zendrel-pack.exe under wine64 against
the Linux zendrel-pack, from the same inputs. Each packing case must come out
byte-identical from both and pass the audit; each refusal must be refused by both,
with the same reason and nothing written. Paths are given as a Windows user types
them (Z:\\...), some in folders named outside ASCII and outside the ANSI code page.

    windows_pack_test.py --windows-pack zendrel-pack.exe --exe ARCH=PATH [--exe ...]
                         --native BUILD --work DIR

Expects WINEPREFIX (a win64 prefix, with drive Z: on /) and the Wine environment of
scripts/windows/test-all, which runs it. Prints PASS/FAIL lines and "N passed, M failed".
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testbed", "pylib"))
from checks import Check, Tally  # noqa: E402
from wine import WineCommand  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
AUDIT = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools", "pe", "audit_exe.py")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools", "pe"))
from audit_exe import CheckImports, DYNAMIC_BASE, NX_COMPAT  # noqa: E402
from program_audit import DataEntries  # noqa: E402

IMAGE_SUBSYSTEM_WINDOWS_CUI = 3


def PackerTraits(exe):
    """What a maker's machine needs of zendrel-pack.exe: x86_64, a console program,
    relocatable and DEP-compatible, importing Windows' own DLLs only (static)."""
    pe = pefile.PE(exe, fast_load=True)
    problems = []
    if pe.FILE_HEADER.Machine != 0x8664:
        problems.append("machine 0x%x, not x86_64" % pe.FILE_HEADER.Machine)
    if pe.OPTIONAL_HEADER.Subsystem != IMAGE_SUBSYSTEM_WINDOWS_CUI:
        problems.append("subsystem %d, not the console" % pe.OPTIONAL_HEADER.Subsystem)
    missing = [name for name, bit in (("DYNAMIC_BASE", DYNAMIC_BASE), ("NX_COMPAT", NX_COMPAT))
               if not pe.OPTIONAL_HEADER.DllCharacteristics & bit]
    if missing:
        problems.append("without " + ", ".join(missing))
    CheckImports(pe, problems)
    return problems


def Run(command, timeout=120):
    # Output through files, not pipes: a Wine helper that the program brings up could
    # hold a pipe open long after the program has ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=timeout,
                                check=False)
        out.seek(0)
        err.seek(0)
        return result.returncode, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")


def OnZ(path):
    """The path as a Windows program names it: drive Z: is the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Packers:
    def __init__(self, linux, windows):
        self.linux, self.windows = linux, windows
        self.wine = WineCommand(windows)

    def Both(self, arguments, linux_out, windows_out):
        """(status, stdout, stderr) of each packer given the arguments: a Path as each
        names it, OUTPUT as linux_out and windows_out."""
        def Filled(convert, out):
            return [convert(out if a is OUTPUT else a) if a is OUTPUT or isinstance(a, Path) else a
                    for a in arguments]
        return Run([self.linux] + Filled(str, linux_out)), Run(self.wine + [self.windows] + Filled(OnZ, windows_out))


class Path(str):
    """An argument that is a path: the Windows packer gets it as Z:\\..."""


OUTPUT = object()


def Main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows-pack", required=True, help="zendrel-pack.exe of the x86_64 Windows build")
    parser.add_argument("--exe", action="append", required=True, help="ARCH=PATH of a built Windows program")
    parser.add_argument("--native", required=True, help="build folder with zendrel-pack, -seeder, -pe-resources")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    programs = dict(item.split("=", 1) for item in args.exe)
    reader = os.path.join(args.native, "zendrel-pe-resources")
    seeder = os.path.join(args.native, "zendrel-seeder")
    if not os.path.isdir(os.path.join(os.environ.get("WINEPREFIX", "/nonexistent"), "dosdevices", "z:")):
        Check("the Wine prefix has drive Z: on /", False, os.environ.get("WINEPREFIX"))
        return Tally()

    problems = PackerTraits(args.windows_pack)
    Check("zendrel-pack.exe: x86_64, console, relocatable, DEP-compatible, only Windows DLLs imported",
          not problems, "\n".join(problems))

    shutil.rmtree(args.work, ignore_errors=True)
    # A folder named in no single ANSI code page: the packer must take paths in UTF-16.
    work = os.path.join(args.work, "Caf\u00e9 \u041f\u0440\u043e\u0435\u043a\u0442 \u30c6\u30b9\u30c8")
    os.makedirs(os.path.join(work, "data"))
    packers = Packers(os.path.join(args.native, "zendrel-pack"), args.windows_pack)

    subprocess.run([seeder, "make-dataset", os.path.join(work, "data"), "Demo", "--large-bytes", "70000"],
                   check=True, capture_output=True, timeout=60)
    torrent = os.path.join(work, "Demo.torrent")
    subprocess.run([seeder, "make-torrent", "--data", os.path.join(work, "data", "Demo"), "--tracker",
                    "http://127.0.0.1:9/announce", "--out", torrent], check=True, capture_output=True, timeout=60)
    torrent_bytes = open(torrent, "rb").read()
    raw_name = os.path.join(work, "name.bin")
    with open(raw_name, "wb") as f:
        f.write(b"Caf\xe9 \x80")  # bytes as they are, whatever the code page
    not_torrent = os.path.join(work, "not.torrent")
    with open(not_torrent, "wb") as f:
        f.write(b"d8:announce0:e")

    t = ["--torrent", Path(torrent)]
    packing = [  # name, arguments after INPUT OUTPUT, the DATA items the result must carry
        ("Caf\u00e9 in code page 1252, with its installer",
         ["--name", "Caf\u00e9", "--installer", "Caf\u00e9\\setup.exe"] + t,
         {"PROJECTNAME": b"Caf\xe9", "INSTALLERNAME": b"Caf\xe9\\setup.exe", "TORRENT": torrent_bytes}),
        ("a Cyrillic name in code page 1251, no installer",
         ["--name", "\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0430", "--code-page", "1251"] + t,
         {"PROJECTNAME": "\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0430".encode("cp1251"),
          "TORRENT": torrent_bytes}),
        ("a Japanese name in code page 932",
         ["--name", "\u30c0\u30a6\u30f3\u30ed\u30fc\u30c9", "--code-page", "932",
          "--installer", "Demo\\setup.exe"] + t,
         {"PROJECTNAME": "\u30c0\u30a6\u30f3\u30ed\u30fc\u30c9".encode("cp932"), "INSTALLERNAME": b"Demo\\setup.exe",
          "TORRENT": torrent_bytes}),
        ("a name from a file, its bytes as they are",
         ["--name-file", Path(raw_name), "--installer", "Demo\\setup.exe"] + t,
         {"PROJECTNAME": b"Caf\xe9 \x80", "INSTALLERNAME": b"Demo\\setup.exe", "TORRENT": torrent_bytes}),
    ]
    refusals = [  # name, arguments after INPUT OUTPUT
        ("a character code page 1252 cannot hold", ["--name", "Demo \u2713"] + t),
        ("a name of one byte", ["--name", "D"] + t),
        ("a torrent without files", ["--name", "Demo", "--torrent", Path(not_torrent)]),
        ("a code page Windows has no ANSI table for", ["--name", "Demo", "--code-page", "437"] + t),
        ("an unknown option", ["--name", "Demo", "--colour", "red"] + t),
    ]

    for arch, exe in sorted(programs.items()):
        before = open(exe, "rb").read()
        for name, arguments, items in packing:
            label = "%s, %s" % (arch, name)
            linux_out = os.path.join(work, "%s-linux-%d.exe" % (arch, len(os.listdir(work))))
            windows_out = os.path.join(work, "%s-\u0432\u0438\u043d-%d.exe" % (arch, len(os.listdir(work))))
            linux, windows = packers.Both([Path(exe), OUTPUT] + arguments, linux_out, windows_out)
            if not Check(label + ": both packers succeed", linux[0] == 0 and windows[0] == 0,
                         "Linux: %s\nWindows: %s" % (linux, windows)):
                continue
            same = open(linux_out, "rb").read() == open(windows_out, "rb").read()
            Check(label + ": the Windows packer's program is byte-identical to the Linux packer's", same)
            audit = Run(["/usr/bin/python3", AUDIT, windows_out, "--arch", arch, "--reader", reader, "--packed"],
                        timeout=300)
            Check(label + ": the audit passes", audit[0] == 0, audit[1] + audit[2])
            carried = DataEntries(pefile.PE(windows_out))
            Check(label + ": it carries exactly the payload given", carried == items,
                  "has %s" % {k: v[:40] for k, v in carried.items()})
        for name, arguments in refusals:
            label = "%s, refused: %s" % (arch, name)
            linux_out, windows_out = os.path.join(work, "refused-linux.exe"), os.path.join(work, "refused-win.exe")
            linux, windows = packers.Both([Path(exe), OUTPUT] + arguments, linux_out, windows_out)
            # The usage line that may follow differs: the Windows packer has no --sign.
            reasons = [out[2].splitlines()[0] if out[2] else "" for out in (linux, windows)]
            Check(label + ": both refuse with the same reason, and write nothing",
                  linux[0] != 0 and windows[0] != 0 and reasons[0] == reasons[1] and reasons[0] and
                  not os.path.exists(linux_out) and not os.path.exists(windows_out),
                  "Linux: %s\nWindows: %s" % (linux, windows))
        Check("%s: packing leaves the built program as it was" % arch, open(exe, "rb").read() == before)

    # What only the Windows packer does: it does not sign, and says how to.
    arch, exe = sorted(programs.items())[0]
    out = os.path.join(work, "signed.exe")
    code, _, err = Run(packers.wine + [packers.windows, OnZ(exe), OnZ(out), "--name", "Demo", "--torrent",
                                       OnZ(torrent), "--sign", OnZ(torrent), OnZ(torrent)])
    Check("Windows packer: --sign is refused, naming signtool, and nothing is written",
          code != 0 and "signtool" in err and not os.path.exists(out), err)
    code, _, err = Run(packers.wine + [packers.windows, OnZ(exe), OnZ(exe), "--name", "Demo", "--torrent",
                                       OnZ(torrent)])
    Check("Windows packer: OUTPUT that is INPUT is refused", code != 0 and "must not be the INPUT" in err, err)
    shutil.rmtree(args.work, ignore_errors=True)
    return Tally()


if __name__ == "__main__":
    sys.exit(Main())
