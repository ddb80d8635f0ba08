#!/usr/bin/python3
"""The audit of the real Windows program, both architectures: as built, packed with
and without an installer name, and packed and signed with a throw-away certificate,
without and with a time stamp from a time-stamp authority of the test's own on
loopback (timestamp_authority.py). Each form passes tools/pe/audit_exe.py (with the
repository's resource reader as a second opinion), imports only KnownDLLs statically
and delay-loads the rest, keeps its load-configuration directory with
DependentLoadFlags, carries exactly the payload it was given, leaves its input untouched, and the signed forms pass `osslsigncode
verify`; 60 days on, when the 30-day certificate has expired, only the time-stamped
one still does. The program as built was compiled with the hardening, libtorrent
too (its link map). Then the two architectures are compared form by form: they
must agree in everything but the fields that follow from the machine.

    program_audit.py --exe x86_64=PATH --exe i686=PATH --native BUILD --work DIR

BUILD holds zendrel-pack, zendrel-pe-resources and zendrel-seeder. Prints PASS/FAIL
lines and "N passed, M failed"; exit 1 on any failure. Runs with Debian's python3
(python3-pefile).
"""
import argparse
import hashlib
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testbed", "pylib"))
from checks import Check, Tally  # noqa: E402

from timestamp_authority import TimestampAuthority

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "pe"))
import audit_exe  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
AUDIT = os.path.join(REPO, "tools", "pe", "audit_exe.py")
MAKE_CERT = os.path.join(REPO, "scripts", "windows", "make-test-cert")

# Header bits that follow from the machine: PE32+ images are large-address aware
# with high-entropy ASLR as ld makes them; PE32 images say they are 32-bit.
MACHINE_CHARACTERISTICS = pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_LARGE_ADDRESS_AWARE"] | \
    pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_32BIT_MACHINE"]
# NO_SEH: i686 only (its images have no SafeSEH table; x86_64 unwinds through .pdata).
MACHINE_DLL_CHARACTERISTICS = pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA"] | \
    pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_NO_SEH"]
# Sections only one of the two has: the exception unwind data, tables for SEH on
# x86_64, DWARF frames on i686 (section names are cut to 8 characters).
MACHINE_SECTIONS = {".pdata", ".xdata", ".eh_fram"}
# The DLLs beyond the KnownDLLs that the program needs (cmake/windows-delay-load.cmake).
DELAY_LOADED = {"bcrypt.dll", "comctl32.dll", "iphlpapi.dll", "mswsock.dll"}



def Run(command, timeout=300):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, check=False)


def Sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def DataEntries(pe):
    """{name: bytes} of the DATA resources."""
    entries = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return entries
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if str(t.name) != "DATA":
            continue
        for n in t.directory.entries:
            for lang in n.directory.entries:
                d = lang.data.struct
                entries[str(n.name)] = pe.get_data(d.OffsetToData, d.Size)
    return entries


def ResourceLeaves(pe):
    """[(type, name, language, code page, sha256 of the bytes)] of the whole tree."""
    leaves = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return leaves
    key = lambda e: str(e.name) if e.name is not None else "#%d" % e.id
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                d = lang.data.struct
                leaves.append((key(t), key(n), lang.id, d.CodePage,
                               hashlib.sha256(pe.get_data(d.OffsetToData, d.Size)).hexdigest()[:16]))
    return leaves


def CheckDllSearch(name, path):
    """What keeps a planted DLL out of this form of the program: static imports of
    KnownDLLs only, the DLLs the engine and the window need beyond them delay-loaded
    (each slot at its thunk), and the load-configuration directory with
    DependentLoadFlags, which packing and signing must keep."""
    pe = pefile.PE(path)
    problems = []
    audit_exe.CheckStaticImportsKnown(pe, problems)
    Check(name + ": every static import is a KnownDLL", not problems, "\n".join(problems))
    problems = []
    delayed = {dll.lower() for dll in audit_exe.CheckDelayImports(pe, problems)}
    Check(name + ": bcrypt, comctl32, iphlpapi and mswsock are delay-loaded, every slot at its thunk",
          not problems and DELAY_LOADED <= delayed, "\n".join(problems) or sorted(delayed))
    problems = []
    audit_exe.CheckLoadConfig(pe, problems)
    Check(name + ": the load-configuration directory carries DependentLoadFlags LOAD_LIBRARY_SEARCH_SYSTEM32",
          not problems, "\n".join(problems))


def LoadConfigFlags(pe):
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[10]
    if not directory.VirtualAddress:
        return None
    offset = audit_exe.DEPENDENT_LOAD_FLAGS_OFFSETS[pe.OPTIONAL_HEADER.Magic]
    return struct.unpack("<H", pe.get_data(directory.VirtualAddress + offset, 2))[0]


def Traits(path):
    """What the two architectures must share, as a dictionary of comparable values."""
    pe = pefile.PE(path)
    opt, fh = pe.OPTIONAL_HEADER, pe.FILE_HEADER
    security = opt.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    return {
        "subsystem": opt.Subsystem,
        "subsystem version": (opt.MajorSubsystemVersion, opt.MinorSubsystemVersion),
        "operating system version": (opt.MajorOperatingSystemVersion, opt.MinorOperatingSystemVersion),
        "file characteristics": fh.Characteristics & ~MACHINE_CHARACTERISTICS,
        "dll characteristics": opt.DllCharacteristics & ~MACHINE_DLL_CHARACTERISTICS,
        "sections": sorted(s.Name.rstrip(b"\0").decode() for s in pe.sections
                           if s.Name.rstrip(b"\0").decode() not in MACHINE_SECTIONS),
        "imported DLLs": sorted(e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])),
        "delay-loaded DLLs": sorted(dll.lower() for dll, _ in audit_exe.DelayImports(pe)),
        "DependentLoadFlags": LoadConfigFlags(pe),
        "resources": ResourceLeaves(pe),
        "payload": {k: hashlib.sha256(v).hexdigest()[:16] for k, v in DataEntries(pe).items()},
        "checksum right": opt.CheckSum == pe.generate_checksum(),
        "signed": security.Size > 0,
        "relocations": hasattr(pe, "DIRECTORY_ENTRY_BASERELOC"),
        "stack reserve and commit": (opt.SizeOfStackReserve, opt.SizeOfStackCommit),
    }


def CheckHardening(arch, exe, reader):
    """The program as built: its own objects and libtorrent's were compiled with stack
    canaries, and _FORTIFY_SOURCE's checked functions are called (the cross reference
    table of the map the link wrote beside it); every form's audit finds libssp's
    code in the image."""
    link_map = exe + ".map"
    result = Run([AUDIT, exe, "--arch", arch, "--reader", reader, "--link-map", link_map])
    Check("%s: built with -fstack-protector-strong and -D_FORTIFY_SOURCE=2, libtorrent too (%s)"
          % (arch, os.path.basename(link_map)), result.returncode == 0, result.stdout + result.stderr)


def Main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", action="append", required=True, help="ARCH=PATH, ARCH being i686 or x86_64")
    parser.add_argument("--native", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    programs = dict(item.split("=", 1) for item in args.exe)
    pack = os.path.join(args.native, "zendrel-pack")
    reader = os.path.join(args.native, "zendrel-pe-resources")
    seeder = os.path.join(args.native, "zendrel-seeder")

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    secrets = tempfile.mkdtemp(prefix="zendrel-test-cert-")
    tsa = None
    try:
        cert, key = Run([MAKE_CERT, secrets]).stdout.split()
        tsa = TimestampAuthority(os.path.join(secrets, "tsa"))
        os.makedirs(os.path.join(args.work, "data"))
        Run([seeder, "make-dataset", os.path.join(args.work, "data"), "Demo", "--large-bytes", "70000"])
        torrent = os.path.join(args.work, "Demo.torrent")
        Run([seeder, "make-torrent", "--data", os.path.join(args.work, "data", "Demo"), "--tracker",
             "http://127.0.0.1:9/announce", "--out", torrent])
        with open(torrent, "rb") as f:
            torrent_bytes = f.read()
        payload = ["--name", "Demo", "--torrent", torrent]
        installer = ["--installer", "Demo\\setup.exe"]
        forms = [  # name, zendrel-pack arguments (None: as built), the DATA items it must carry
            ("built", None, {}),
            ("packed", payload + installer,
             {"PROJECTNAME": b"Demo", "INSTALLERNAME": b"Demo\\setup.exe", "TORRENT": torrent_bytes}),
            ("packed without installer name", payload, {"PROJECTNAME": b"Demo", "TORRENT": torrent_bytes}),
            ("packed and signed", payload + installer + ["--sign", cert, key],
             {"PROJECTNAME": b"Demo", "INSTALLERNAME": b"Demo\\setup.exe", "TORRENT": torrent_bytes}),
            ("packed, signed and time-stamped", payload + installer + ["--sign", cert, key, "--timestamp", tsa.url,
                                                                       "--timestamp-ca", tsa.ca_cert],
             {"PROJECTNAME": b"Demo", "INSTALLERNAME": b"Demo\\setup.exe", "TORRENT": torrent_bytes}),
        ]
        # Past the end of the 30-day test certificate.
        later = str(int(time.time()) + 60 * 86400)

        files = {}
        for arch, exe in sorted(programs.items()):
            if not Check("%s: %s exists" % (arch, exe), os.path.isfile(exe)):
                continue
            CheckHardening(arch, exe, reader)
            before = Sha256(exe)
            for form, arguments, items in forms:
                name = "%s %s" % (arch, form)
                path = exe
                if arguments is not None:
                    path = os.path.join(args.work, "%s-%s.exe" % (arch, form.replace(" ", "-")))
                    made = Run([pack, exe, path] + arguments)
                    if not Check(name + ": zendrel-pack succeeds", made.returncode == 0 and os.path.isfile(path),
                                 made.stderr):
                        continue
                files[(arch, form)] = path
                audit = [AUDIT, path, "--arch", arch, "--reader", reader] + (["--packed"] if items else [])
                result = Run(audit)
                Check(name + ": the audit passes", result.returncode == 0, result.stdout + result.stderr)
                CheckDllSearch(name, path)
                carried = DataEntries(pefile.PE(path))
                Check(name + ": it carries exactly the payload given", carried == items,
                      "has %s" % {k: len(v) for k, v in carried.items()})
                if "--sign" in (arguments or []):
                    stamped = "--timestamp" in arguments
                    # The time stamp's own chain ends in the test authority's CA.
                    verify_command = ["osslsigncode", "verify", "-CAfile", cert, "-TSA-CAfile", tsa.ca_cert, "-in", path]
                    verify = Run(verify_command)
                    Check(name + ": osslsigncode verify accepts it, SHA-256 digests",
                          verify.returncode == 0 and "SHA256" in verify.stdout.upper().replace("-", ""),
                          verify.stdout[-1500:] + verify.stderr)
                    if stamped:
                        Check(name + ": it carries a time stamp whose authority's signature verifies",
                              "Timestamp time:" in verify.stdout and
                              "Timestamp Server Signature verification: ok" in verify.stdout, verify.stdout[-1500:])
                    expired = Run(verify_command + ["-time", later])
                    Check(name + (": 60 days on, past the certificate, the time stamp keeps it valid" if stamped else
                                  ": 60 days on, past the certificate, it no longer verifies"),
                          (expired.returncode == 0) == stamped, expired.stdout[-800:] + expired.stderr[-400:])
            Check("%s: packing leaves the built program as it was" % arch, Sha256(exe) == before)

        # A time-stamp authority that does not answer: no program comes out, and one line says why.
        arch, exe = sorted(programs.items())[0]
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            nobody = "http://127.0.0.1:%d/" % s.getsockname()[1]
        out = os.path.join(args.work, "not-stamped.exe")
        made = Run([pack, exe, out] + payload + ["--sign", cert, key, "--timestamp", nobody])
        Check("%s: zendrel-pack with a silent time-stamp authority fails, writes nothing, says why in one line" % arch,
              made.returncode != 0 and not os.path.exists(out) and made.stderr.count("\n") == 1,
              made.stderr)

        # A time stamp from an authority this system does not trust (the test authority
        # is in no system bundle): refused, nothing written.
        out = os.path.join(args.work, "untrusted-stamp.exe")
        made = Run([pack, exe, out] + payload + ["--sign", cert, key, "--timestamp", tsa.url])
        Check("%s: zendrel-pack refuses a time stamp from an authority outside the system's bundle" % arch,
              made.returncode != 0 and not os.path.exists(out) and "not signed by an authority" in made.stderr,
              made.stderr)

        if set(programs) == {"i686", "x86_64"}:
            for form, _, _ in forms:
                if ("i686", form) not in files or ("x86_64", form) not in files:
                    continue
                a, b = Traits(files[("i686", form)]), Traits(files[("x86_64", form)])
                differences = ["%s: i686 %r, x86_64 %r" % (k, a[k], b[k]) for k in a if a[k] != b[k]]
                Check("i686 and x86_64 %s agree apart from the machine's own fields" % form, not differences,
                      "\n".join(differences))
    finally:
        if tsa:
            tsa.Stop()
        shutil.rmtree(secrets, ignore_errors=True)

    return Tally()


if __name__ == "__main__":
    sys.exit(Main())
