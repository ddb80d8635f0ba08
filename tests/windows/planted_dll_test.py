#!/usr/bin/python3
"""No DLL planted beside the program or in its working folder runs inside it, for the
whole road: the folder chooser, a download from a loopback swarm, Install, the reports.

    planted_dll_test.py --exe ZendrelDownloader.exe --windows-tools BUILD --native BUILD
                        --work DIR --screenshots DIR

By default Wine loads its own builtin DLLs wherever a DLL of that name lies, so a
planted file would never run. With WINEDLLOVERRIDES "NAME=n,b" Wine looks for NAME
along the search path first, as Windows does for every DLL that is not a KnownDLL.
For each such name the program loads (PLANTED, from a +loaddll trace of the road),
a marker DLL of the program's architecture (zendrel-marker.dll) lies under that
name in the program's folder and in its working folder; loaded, it leaves a file
naming the program that loaded it. Checked, on the road run with the trace on:
no marker from the program, every module it loaded came from the Windows folder,
the delay-loaded DLLs were loaded (the names were exercised), and no name it
loaded outside the KnownDLLs is missing from PLANTED. First the same planting
around zendrel-unmitigated.exe (a static iphlpapi import, run-time loads of
mswsock.dll and of a DLL only its working folder holds, nothing restricted) must
leave markers: the test can fail.

Expects DISPLAY and WINEPREFIX, as gui_test.py, whose road it drives. Prints
PASS/FAIL lines, the marker counts, and "N passed, M failed".
"""
import argparse
import os
import re
import shutil
import sys
import tempfile

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "pe"))
import audit_exe  # noqa: E402
import gui_test as gui  # noqa: E402
from checks import Check, Tally  # noqa: E402
from wine import WineCommand  # noqa: E402

# What a +loaddll trace of the whole road (Wine 8.0, both architectures) shows the
# program loading that is not a KnownDLL of Windows 10 and 11, leaving out what Wine
# loads at start-up (WineStartUp): the program's delay-loaded DLLs and what the
# folder browser, the common controls, COM, CryptoAPI and Winsock load.
PLANTED = [
    "bcrypt.dll", "comctl32.dll", "crypt32.dll", "dnsapi.dll", "explorerframe.dll", "iphlpapi.dll",
    "msimg32.dll", "mswsock.dll", "rsaenh.dll", "uxtheme.dll",
]
# Loaded by the program whenever it downloads: a trace without them did not exercise the names.
DELAY_LOADED = {"bcrypt.dll", "comctl32.dll", "iphlpapi.dll", "mswsock.dll"}
# The KnownDLLs of Windows 10 and 11 beyond those the program may import (audit_exe.py).
KNOWN_DLLS = audit_exe.KNOWN_DLLS | {"combase.dll", "coml2.dll", "gdiplus.dll", "sechost.dll", "shcore.dll"}
# The control's DLL that no system has, planted in its working folder alone.
ABSENT = "zendrel-absent.dll"
WINE_DLLS = {"i686": "/usr/lib/i386-linux-gnu/wine/i386-windows",
             "x86_64": "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"}
WINE_OWN = re.compile(r"^(winex11\.drv|winewayland\.drv|winealsa\.drv|winepulse\.drv|wineoss\.drv|"
                      r"winemac\.drv|.*\.so|winebus\.sys|wineusb\.sys)$")
LOADED = re.compile(r'Loaded L"((?:[^"\\]|\\.)*)" at [0-9A-Fa-f]+: (builtin|native)')


def WineStartUp(exe):
    """What Wine loads before the program's first instruction beyond the KnownDLLs: the
    static imports of Wine's own builds of the program's static imports, and theirs
    (Wine's user32 imports version.dll, Windows' does not). Wine resolves them along
    the program's search path and does not honour DependentLoadFlags, so a marker
    under such a name would run in any program under Wine; they are not planted."""
    pe = pefile.PE(exe, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    arch = "x86_64" if pe.FILE_HEADER.Machine == 0x8664 else "i686"
    pending = [e.dll.decode().lower() for e in pe.DIRECTORY_ENTRY_IMPORT]
    seen = set()
    while pending:
        name = pending.pop()
        if name in seen:
            continue
        seen.add(name)
        path = os.path.join(WINE_DLLS[arch], name)
        if os.path.isfile(path):
            dll = pefile.PE(path, fast_load=True)
            dll.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
            pending += [e.dll.decode().lower() for e in getattr(dll, "DIRECTORY_ENTRY_IMPORT", [])]
    return seen - KNOWN_DLLS


def Plant(folders, marker):
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
        for name in PLANTED:
            shutil.copyfile(marker, os.path.join(folder, name))


def Overrides():
    """Wine's overrides with every planted name native-first (the loader's own order)."""
    names = ",".join(os.path.splitext(n)[0] for n in PLANTED)
    return os.environ.get("WINEDLLOVERRIDES", "") + ";" + names + "=n,b"


def Markers(folder, program):
    """[(dll name, loading program)] of the markers in folder; program: a file name to keep, or None for all."""
    found = []
    for entry in sorted(os.listdir(folder)):
        if not entry.endswith(".marker"):
            continue
        with open(os.path.join(folder, entry), "rb") as f:
            loader, _, dll = f.read().decode("cp1252", "replace").partition("\r\n")
        if program is None or loader.lower().endswith("\\" + program.lower()):
            found.append((entry.rsplit("-", 1)[0], loader))
    return found


def LoadedModules(log):
    """The Windows paths of every module the trace in log shows loaded."""
    with open(log, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    return [path.replace("\\\\", "\\") for path, _ in LOADED.findall(text)]


def Unmitigated(run, tools, marker, markers):
    """The control: the same planting must reach a program that restricts nothing."""
    folder = os.path.join(run.work, "unmitigated")
    working = os.path.join(run.work, "unmitigated-working")
    Plant([folder, working], marker)
    shutil.copyfile(marker, os.path.join(working, ABSENT))
    exe = os.path.join(folder, "zendrel-unmitigated.exe")
    shutil.copyfile(os.path.join(tools, "zendrel-unmitigated.exe"), exe)
    run.cwd = working
    program = run.Start(exe, "unmitigated")
    code = program.Wait(120)
    found = Markers(markers, "zendrel-unmitigated.exe")
    names = sorted(set(name.lower() for name, _ in found))
    Check("control: the unmitigated program runs the planted iphlpapi.dll (static import) and mswsock.dll "
          "(loaded by name)", {"iphlpapi.dll", "mswsock.dll"} <= set(names),
          "exit code %s, markers %s\n%s" % (code, names, program.Output()[-1500:]))
    Check("control: it runs %s, which only its working folder holds" % ABSENT, ABSENT in names, names)
    return len(found)


def Road(run, swarm, collector, marker, markers):
    """The download road of gui_test.py with markers planted, the loads traced."""
    folder = os.path.join(run.work, "Caf\u00e9")  # where Run.Download packs and starts the program
    working = os.path.join(run.work, "working")
    Plant([folder, working], marker)
    run.cwd = working
    run.env["WINEDEBUG"] = "+loaddll"
    run.Download(swarm, collector)

    found = Markers(markers, "ZendrelDownloader.exe")
    Check("no DLL planted beside the program or in its working folder ran inside it",
          not found, "\n".join("%s loaded by %s" % m for m in found))
    others = Markers(markers, None)
    for name, loader in others:
        if (name, loader) not in found:
            print("NOTE %s was loaded by %s (not the program under test)" % (name, loader))

    modules = LoadedModules(os.path.join(run.work, "download.log"))
    names = {m.rsplit("\\", 1)[-1].lower() for m in modules}
    if not Check("the trace shows the program's loads, the delay-loaded DLLs among them",
                 "kernel32.dll" in names and DELAY_LOADED <= names, sorted(names)):
        return len(found)
    outside = sorted(set(m for m in modules if not m.lower().startswith("c:\\windows\\")
                         and not m.lower().endswith(".exe")))
    Check("every DLL loaded during the road came from the Windows folder", not outside, outside)
    start_up = WineStartUp(run.args.exe)
    print("NOTE not planted, loaded by Wine before the program runs: " + ", ".join(sorted(start_up)))
    unplanted = sorted(n for n in names - KNOWN_DLLS - set(PLANTED) - start_up
                       if not n.endswith(".exe") and not WINE_OWN.match(n))
    Check("every DLL loaded outside the KnownDLLs was planted (else add it to PLANTED)", not unplanted, unplanted)
    return len(found)


def Main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True, help="ZendrelDownloader.exe, x86_64 or i686")
    parser.add_argument("--windows-tools", required=True,
                        help="the Windows test build: the inspector, the stand-in, the marker DLL, the unmitigated program")
    parser.add_argument("--native", required=True, help="folder with zendrel-pack, zendrel-seeder, zendrel-collector")
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshots", required=True)
    # The road's program is packed by the Linux packer: the Windows one has a test of its own.
    parser.set_defaults(windows_pack=None)
    args = parser.parse_args()
    gui.WINE[:] = WineCommand(args.exe)
    for name in ("DISPLAY", "WINEPREFIX"):
        if not os.environ.get(name):
            sys.exit("planted_dll_test.py: %s is not set (run it through scripts/windows/test-all)" % name)
    marker = os.path.join(args.windows_tools, "zendrel-marker.dll")

    # Emptied, not removed: drive P: points at it (scripts/windows/test-all maps it).
    os.makedirs(args.work, exist_ok=True)
    for entry in os.listdir(args.work):
        path = os.path.join(args.work, entry)
        shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
    drive = os.path.join(os.environ["WINEPREFIX"], "dosdevices", gui.DRIVE + ":")
    if os.path.realpath(drive) != os.path.realpath(args.work):
        sys.exit("planted_dll_test.py: drive %s: is not mapped to %s" % (gui.DRIVE.upper(), args.work))
    os.environ.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")

    run = gui.Run(args)
    markers = os.path.join(args.work, "markers")
    os.makedirs(markers)
    run.env = dict(os.environ, WINEDLLOVERRIDES=Overrides(),
                   ZENDREL_MARKER_DIR=gui.WindowsPath(markers, args.work))
    swarm_root = tempfile.mkdtemp(prefix="zendrel-wine-planted-")
    swarm = collector = None
    counts = {}
    try:
        counts["unmitigated"] = Unmitigated(run, args.windows_tools, marker, markers)
        swarm = gui.Swarm(swarm_root, args.native,
                          os.path.join(args.windows_tools, "zendrel-installer-stand-in.exe"),
                          upload_limit=1500000, name="Caf\u00e9")
        collector = gui.StartCollector(args.native, args.work, args.exe)
        counts["program"] = Road(run, swarm, collector, marker, markers)
    except Exception as e:  # a broken fixture fails the group instead of ending it silently
        Check("the planted-DLL test ran to its end", False, repr(e))
    finally:
        for fixture in (collector, swarm):
            if fixture:
                fixture.Stop()
        shutil.rmtree(swarm_root, ignore_errors=True)
    print("markers: %s (%d names planted in 2 folders)" %
          (", ".join("%s %d" % item for item in sorted(counts.items())), len(PLANTED)))
    return Tally()


if __name__ == "__main__":
    sys.exit(Main())
