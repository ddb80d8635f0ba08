#!/usr/bin/python3
"""The audit on the cross-built smoke programs: it passes on them as built, as
packed and as signed, and it catches each kind of fault planted in a copy.

    audit_test.py --tool zendrel-pe-resources

The executables come from ZENDREL_SMOKE_EXE_X86_64 and ZENDREL_SMOKE_EXE_I686
(set by the configure presets native and sanitize); exit code 77 (skipped) when
neither is set.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
AUDIT = os.path.join(REPO, "tools", "pe", "audit_exe.py")
LOAD_CONFIG = os.path.join(REPO, "tools", "pe", "load_config.py")
sys.path.insert(0, os.path.join(REPO, "tools", "pe"))
import audit_exe  # noqa: E402

failures = []


def Run(command):
    return subprocess.run(command, capture_output=True, text=True, timeout=120, check=False)


def Audit(exe, arch, *extra, reader=None):
    command = [AUDIT, exe, "--arch", arch] + list(extra)
    if reader:
        command += ["--reader", reader]
    return Run(command)


def ExpectPass(what, result):
    if result.returncode != 0:
        failures.append("%s: audit failed:\n%s%s" % (what, result.stdout, result.stderr))


def ExpectCaught(what, result, message):
    if result.returncode == 0 or message not in result.stdout:
        failures.append("%s: audit did not report %r:\n%s%s" % (what, message, result.stdout, result.stderr))


def Patched(source, target, patch):
    with open(source, "rb") as f:
        data = bytearray(f.read())
    patch(data)
    with open(target, "wb") as f:
        f.write(data)
    return target


def ResourceOffset(path, typeId, nameId):
    pe = pefile.PE(path)
    for typeEntry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if typeEntry.id != typeId:
            continue
        for nameEntry in typeEntry.directory.entries:
            if nameEntry.id == nameId:
                rva = nameEntry.directory.entries[0].data.struct.OffsetToData
                return pe.get_offset_from_rva(rva)
    raise LookupError("resource %d/%d" % (typeId, nameId))


def CheckDllSearchFaults(arch, exe, work):
    """What keeps a DLL planted beside the program from loading, each fault planted in
    a copy: a static import of a system DLL that is not a KnownDLL, no load-configuration
    directory, DependentLoadFlags cleared, and a delay-import slot without its thunk
    (what a dllimport call into a delay-loaded DLL leaves on i686). load_config.py
    points a copy without the directory at the structure again."""
    def ImportNonKnownDll(data):
        at = data.lower().find(b"ws2_32.dll\0")
        data[at:at + 11] = b"winmm.dll\0\0"
    plain = Patched(exe, os.path.join(work, "%s-winmm.exe" % arch), ImportNonKnownDll)
    ExpectCaught("%s importing winmm.dll statically" % arch, Audit(plain, arch),
                 "imports winmm.dll statically, which is not a KnownDLL")

    pe = pefile.PE(exe)
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[10]
    directory, config = entry.get_file_offset(), pe.get_offset_from_rva(entry.VirtualAddress)
    flags = config + audit_exe.DEPENDENT_LOAD_FLAGS_OFFSETS[pe.OPTIONAL_HEADER.Magic]
    delayed = audit_exe.DelayImports(pe)
    slot = pe.get_offset_from_rva(delayed[0][1][0][1]) if delayed else None
    wide = pe.OPTIONAL_HEADER.Magic == 0x20B
    pe.close()
    unconfigured = Patched(exe, os.path.join(work, "%s-no-load-config.exe" % arch),
                           lambda d: struct.pack_into("<II", d, directory, 0, 0))
    ExpectCaught("%s without a load-configuration directory" % arch, Audit(unconfigured, arch),
                 "no load-configuration directory")
    result = Run([LOAD_CONFIG, unconfigured])
    ExpectPass("%s load-configuration directory set again by load_config.py" % arch,
               Audit(unconfigured, arch) if result.returncode == 0 else result)
    # Without its section the writer refuses the image and leaves it as it was.
    unsectioned = Patched(exe, os.path.join(work, "%s-no-ldcfg.exe" % arch),
                          lambda d: d.__setitem__(slice(d.find(b".ldcfg\0"), d.find(b".ldcfg\0") + 6), b".other"))
    with open(unsectioned, "rb") as f:
        before = f.read()
    result = Run([LOAD_CONFIG, unsectioned])
    with open(unsectioned, "rb") as f:
        unchanged = f.read() == before
    if result.returncode == 0 or "0 sections named .ldcfg" not in result.stderr or not unchanged:
        failures.append("%s: load_config.py on an image without .ldcfg: exit %d, %r, unchanged %s"
                        % (arch, result.returncode, result.stderr, unchanged))
    unflagged = Patched(exe, os.path.join(work, "%s-no-dependent-flags.exe" % arch),
                        lambda d: struct.pack_into("<H", d, flags, 0))
    ExpectCaught("%s with DependentLoadFlags 0" % arch, Audit(unflagged, arch), "DependentLoadFlags 0x0000")
    if slot is None:
        failures.append("%s: the audit found no delay-import table in the smoke program" % arch)
        return
    unthunked = Patched(exe, os.path.join(work, "%s-null-delay-slot.exe" % arch),
                        lambda d: struct.pack_into("<Q" if wide else "<I", d, slot, 0))
    ExpectCaught("%s with a delay-import slot of 0" % arch, Audit(unthunked, arch),
                 "holds 0x0, not the address of its thunk")


def CheckArchitecture(arch, exe, tool, work):
    ExpectPass("%s as built" % arch, Audit(exe, arch, reader=tool))
    ExpectPass("%s as built, with its link map" % arch, Audit(exe, arch, "--link-map", exe + ".map"))

    files = {}
    for name, content in (("name", b"Smoke"), ("installer", b"Smoke\\setup.exe"),
                          ("torrent", b"d4:infod4:name5:Smokeee")):
        files[name] = os.path.join(work, "%s-%s" % (arch, name))
        with open(files[name], "wb") as f:
            f.write(content)
    packed = os.path.join(work, "%s-packed.exe" % arch)
    result = Run([tool, "place", exe, packed, files["name"], files["torrent"], files["installer"]])
    if result.returncode != 0:
        failures.append("%s: packing failed: %s" % (arch, result.stderr))
        return
    ExpectPass("%s packed" % arch, Audit(packed, arch, "--packed", reader=tool))
    ExpectCaught("%s packed, audited as unpacked" % arch, Audit(packed, arch),
                 "unexpected resource DATA PROJECTNAME 0x0400")
    ExpectCaught("%s built, audited as packed" % arch, Audit(exe, arch, "--packed"),
                 "missing resource DATA TORRENT 0x0400")
    other = "i686" if arch == "x86_64" else "x86_64"
    ExpectCaught("%s audited as %s" % (arch, other), Audit(exe, other), "machine 0x")

    # Planted faults, one per copy.
    dialog = ResourceOffset(exe, 5, 103)
    popup = Patched(exe, os.path.join(work, "%s-popup.exe" % arch),
                    lambda d: struct.pack_into("<I", d, dialog + 12, 0x82CA00C0))
    ExpectCaught("%s dialog with WS_POPUP" % arch, Audit(popup, arch), "dialog 103 style")
    button = Patched(exe, os.path.join(work, "%s-button.exe" % arch),
                     lambda d: d.__setitem__(slice(dialog + 200, dialog + 202), b"X\0"))
    ExpectCaught("%s renamed button" % arch, Audit(button, arch), "dialog 103 control 1 title")

    def ImportMingwDll(data):
        at = data.find(b"msvcrt.dll")
        data[at:at + 10] = b"libgcc.dll"
    mingw = Patched(exe, os.path.join(work, "%s-mingw.exe" % arch), ImportMingwDll)
    ExpectCaught("%s importing a MinGW DLL" % arch, Audit(mingw, arch), "imports libgcc.dll")

    pe = pefile.PE(exe, fast_load=True)
    characteristics = pe.FILE_HEADER.get_field_absolute_offset("Characteristics")
    dllCharacteristics = pe.OPTIONAL_HEADER.get_field_absolute_offset("DllCharacteristics")
    subsystemMajor = pe.OPTIONAL_HEADER.get_field_absolute_offset("MajorSubsystemVersion")
    pe.close()
    noNx = Patched(exe, os.path.join(work, "%s-nonx.exe" % arch),
                   lambda d: d.__setitem__(dllCharacteristics + 1, d[dllCharacteristics + 1] & ~0x01))
    ExpectCaught("%s without NX_COMPAT" % arch, Audit(noNx, arch), "NX_COMPAT is not set")
    oldSubsystem = Patched(exe, os.path.join(work, "%s-subsystem.exe" % arch),
                           lambda d: struct.pack_into("<H", d, subsystemMajor, 5))
    ExpectCaught("%s subsystem 5.0" % arch, Audit(oldSubsystem, arch), "subsystem version 5.0")
    def DropStackProtector(data):
        at = data.find(b"*** stack smashing detected ***")
        data[at:at + 5] = b"#####"
    noSsp = Patched(exe, os.path.join(work, "%s-nossp.exe" % arch), DropStackProtector)
    ExpectCaught("%s without libssp's code" % arch, Audit(noSsp, arch), "no stack-protector run time")
    if arch == "i686":
        laa = Patched(exe, os.path.join(work, "i686-laa.exe"),
                      lambda d: d.__setitem__(characteristics, d[characteristics] | 0x20))
        ExpectCaught("i686 large-address aware", Audit(laa, arch), "LARGE_ADDRESS_AWARE is set")
    # NO_SEH flipped: cleared on i686, set on x86_64.
    flipped = Patched(exe, os.path.join(work, "%s-seh.exe" % arch),
                      lambda d: d.__setitem__(dllCharacteristics + 1, d[dllCharacteristics + 1] ^ 0x04))
    ExpectCaught("%s with NO_SEH flipped" % arch, Audit(flipped, arch), "NO_SEH is")

    CheckDllSearchFaults(arch, exe, work)

    # Signing after packing keeps the audit green; the signature verifies.
    if shutil.which("osslsigncode") and shutil.which("openssl"):
        certs = os.path.join(work, "certs")
        made = Run([os.path.join(REPO, "scripts", "windows", "make-test-cert"), certs])
        signed = os.path.join(work, "%s-signed.exe" % arch)
        result = Run([os.path.join(REPO, "scripts", "windows", "sign-exe"), packed, signed,
                      os.path.join(certs, "test-codesign.crt"), os.path.join(certs, "test-codesign.key")])
        if made.returncode != 0 or result.returncode != 0:
            failures.append("%s: signing failed: %s%s" % (arch, made.stderr, result.stderr))
        else:
            ExpectPass("%s signed" % arch, Audit(signed, arch, "--packed", reader=tool))
            # Re-packing a signed program drops the signature that no longer fits.
            repacked = os.path.join(work, "%s-repacked.exe" % arch)
            Run([tool, "place", signed, repacked, files["name"], files["torrent"]])
            ExpectPass("%s signed, then re-packed" % arch, Audit(repacked, arch, "--packed", reader=tool))
            pe = pefile.PE(repacked, fast_load=True)
            security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
            if security.VirtualAddress or security.Size:
                failures.append("%s: re-packed program still has a certificate table" % arch)


def CrefMap(entries):
    """A link map's cross reference table as ld writes it (-Wl,--cref): each symbol with
    its defining file, then one file that refers to it a line."""
    lines = ["Archive member included to satisfy reference by file (symbol)", "", "Cross Reference Table", "",
             "Symbol".ljust(50) + "File"]
    for symbol, files in entries:
        lines.append(symbol.ljust(50) + files[0])
        lines += [" " * 50 + f for f in files[1:]]
    return "\n".join(lines) + "\n"


SSP = "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libssp.a(%s)"
LIBTORRENT = "/var/cache/zendrel/libtorrent-2.0.8-x86_64-0123456789/lib/libtorrent-rasterbar.a(%s)"
OWN = "libzendrel_logic.a(registry.cpp.obj)"


def CheckLinkMapFaults(arch, exe, work):
    """Each way a build can miss the hardening, in the cross reference table."""
    checked = ("__memcpy_chk", [SSP % "memcpy-chk.o", LIBTORRENT % "unity_5_cxx.cxx.obj"])
    cases = [  # what, the table, what the audit must say (None: passes)
        ("hardened", [checked, ("__stack_chk_fail", [SSP % "ssp.o", OWN, LIBTORRENT % "upnp.cpp.obj"])], None),
        ("libtorrent without canaries", [checked, ("__stack_chk_fail", [SSP % "ssp.o", OWN])],
         "no libtorrent object calls __stack_chk_fail"),
        ("the program without canaries", [checked, ("__stack_chk_fail", [SSP % "ssp.o", LIBTORRENT % "upnp.cpp.obj"])],
         "none of the program's own objects calls __stack_chk_fail"),
        ("no checked function called", [("__stack_chk_fail", [SSP % "ssp.o", OWN, LIBTORRENT % "upnp.cpp.obj"])],
         "no object calls a checked function"),
        ("checked functions called from inside libssp only",
         [("__memcpy_chk", [SSP % "memcpy-chk.o", SSP % "memmove-chk.o"]),
          ("__stack_chk_fail", [SSP % "ssp.o", OWN, LIBTORRENT % "upnp.cpp.obj"])],
         "no object calls a checked function"),
        ("libssp as a DLL", [checked, ("__stack_chk_fail", [SSP.replace("libssp.a", "libssp.dll.a") % "d000005.o",
                                                             OWN, LIBTORRENT % "upnp.cpp.obj"])],
         "not libssp's static archive"),
    ]
    for what, entries, message in cases:
        path = os.path.join(work, "cref-%s.map" % what.replace(" ", "-"))
        with open(path, "w") as f:
            f.write(CrefMap(entries))
        result = Audit(exe, arch, "--link-map", path)
        if message:
            ExpectCaught("link map: " + what, result, message)
        else:
            ExpectPass("link map: " + what, result)
    plain = os.path.join(work, "no-cref.map")
    with open(plain, "w") as f:
        f.write("Archive member included to satisfy reference by file (symbol)\n")
    ExpectCaught("link map without --cref", Audit(exe, arch, "--link-map", plain), "no cross reference table")


def Main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True, help="zendrel-pe-resources")
    args = parser.parse_args()
    programs = [(arch, os.environ.get(variable, "")) for arch, variable in
                (("x86_64", "ZENDREL_SMOKE_EXE_X86_64"), ("i686", "ZENDREL_SMOKE_EXE_I686"))]
    programs = [(arch, exe) for arch, exe in programs if exe]
    if not programs:
        print("no smoke executables given (ZENDREL_SMOKE_EXE_X86_64, ZENDREL_SMOKE_EXE_I686): skipped")
        return 77
    work = tempfile.mkdtemp(prefix="zendrel-audit-")
    try:
        for arch, exe in programs:
            CheckArchitecture(arch, exe, args.tool, work)
        CheckLinkMapFaults(programs[0][0], programs[0][1], work)
    finally:
        shutil.rmtree(work)
    for failure in failures:
        print("FAIL " + failure)
    if not failures:
        print("audit test OK: %s" % ", ".join(arch for arch, _ in programs))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(Main())
