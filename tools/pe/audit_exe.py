#!/usr/bin/python3
"""Checks a built downloader executable against what it must be.

    audit_exe.py EXE [--arch i686|x86_64] [--packed] [--subsystem-version 6.0]
                     [--reader zendrel-pe-resources] [--link-map EXE.map]

Prints one line per difference and exits 1 when there is any, else prints one
"audit OK" line and exits 0. Checked: machine and PE format, GUI subsystem and its
version, DYNAMIC_BASE, NX_COMPAT, TERMINAL_SERVER_AWARE, LARGE_ADDRESS_AWARE
(clear for i686), NO_SEH (set for i686 only), imports of system DLLs only (no MinGW
run-time DLL), static imports of KnownDLLs only (the others delay-loaded, each delay-import
slot pointing at its thunk), the load-configuration directory with DependentLoadFlags
LOAD_LIBRARY_SEARCH_SYSTEM32, libssp's code in the image, and the whole resource tree: its
exact entries, the dialog template field by field, the
background bitmap's header, every icon image, the group icon and the manifest.
With --packed the DATA payload entries must be there (else they must not) and
the PE checksum must be right. With --reader, the repository's own resource
reader must list the same tree (two independent parsers agree). The compiler's
hardening: the stack-protector run time is linked in, and with --link-map (the map
with its cross reference table that the link wrote beside the program) the
program's own objects and libtorrent's call __stack_chk_fail, and _FORTIFY_SOURCE's
checked functions (__memcpy_chk, ...) are called, all from libssp's static archive.

Runs with Debian's python3 and python3-pefile (hence /usr/bin/python3).
"""
import argparse
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import pefile

RT_BITMAP, RT_ICON, RT_DIALOG, RT_GROUP_ICON, RT_MANIFEST = 2, 3, 5, 14, 24
NEUTRAL, ENGLISH_US = 0x0400, 0x0409
ICON_SIZES = (16, 24, 32, 48, 64, 96, 128, 192, 256)

MACHINES = {"i686": (0x014C, 0x10B), "x86_64": (0x8664, 0x20B)}
DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT, TERMINAL_SERVER_AWARE = 0x0040, 0x0020, 0x0100, 0x8000
NO_SEH = 0x0400
LARGE_ADDRESS_AWARE = 0x0020

# What the program may import: Windows' own DLLs. Anything else (libstdc++-6.dll,
# libgcc_s_*.dll, libwinpthread-1.dll, ...) would have to ship beside the program.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "dbghelp.dll",
    "gdi32.dll", "iphlpapi.dll", "kernel32.dll", "msvcrt.dll", "mswsock.dll", "ntdll.dll",
    "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "version.dll",
    "winmm.dll", "ws2_32.dll",
}

# The DLLs that Windows always loads from the system folder, whatever the search
# path: those on the KnownDLLs list of Windows Vista, 7, 8, 10 and 11 alike
# (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs), and ntdll,
# which every process has before any DLL is loaded. Only these may be imported
# statically: any other is looked for in the program's folder first, before a
# line of the program runs. The rest are delay-loaded.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "comdlg32.dll", "gdi32.dll", "imagehlp.dll", "imm32.dll",
    "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll", "ntdll.dll",
    "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "setupapi.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll",
}
# DependentLoadFlags: the static imports and their own imports come from System32 only.
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x0800
# The load-configuration structure the program carries (IMAGE_LOAD_CONFIG_DIRECTORY32/64
# up to SEHandlerCount), and where DependentLoadFlags lies in it.
LOAD_CONFIG_SIZES = {0x10B: 72, 0x20B: 112}
DEPENDENT_LOAD_FLAGS_OFFSETS = {0x10B: 0x36, 0x20B: 0x4E}
# The compiler's hardening (cmake/toolchains/mingw-common.cmake): stack canaries and
# _FORTIFY_SOURCE's checked functions, whose run time is GCC's libssp, linked from its
# static archive (libssp-0.dll is no system DLL, so the import check refuses it). The
# shipped file has no symbols: the image shows that libssp's code is in it by its two
# failure messages; the link map's cross reference table shows which objects call it.
SSP_MESSAGES = (b"*** stack smashing detected ***", b"*** buffer overflow detected ***")
SSP_ARCHIVE = "libssp.a("
LIBTORRENT_ARCHIVE = "libtorrent-rasterbar.a("
CHECKED_FUNCTION = re.compile(r"__[a-z0-9]+_chk")

# The progress window's template, as the program's dialog procedure expects it.
DIALOG = {
    "style": 0x02CA00C0, "exStyle": 0, "helpId": 0, "x": 22, "y": 17, "cx": 230, "cy": 69,
    "menu": "", "class": "", "title": "Downloader Initializing...",
    "pointSize": 8, "weight": 400, "italic": 0, "charset": 0, "typeface": "Tahoma",
}
CONTROLS = [
    {"id": 1000, "class": "msctls_progress32", "title": "", "style": 0x50800001,
     "x": 4, "y": 16, "cx": 220, "cy": 14, "exStyle": 0, "helpId": 0, "extra": 0},
    {"id": 1001, "class": 0x0080, "title": "Cancel", "style": 0x50010001,
     "x": 176, "y": 48, "cx": 50, "cy": 14, "exStyle": 0, "helpId": 0, "extra": 0},
]

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
# (tag, attributes, children): the manifest holds exactly this and nothing more.
MANIFEST = (ASM_V1 + "assembly", {"manifestVersion": "1.0"}, [
    (ASM_V3 + "trustInfo", {}, [
        (ASM_V3 + "security", {}, [
            (ASM_V3 + "requestedPrivileges", {}, [
                (ASM_V3 + "requestedExecutionLevel", {"level": "asInvoker", "uiAccess": "false"}, []),
            ]),
        ]),
    ]),
])


def KeyText(entry):
    return str(entry.name) if entry.name is not None else "#%d" % entry.id


def ResourceTree(pe, image):
    """{(type, name, language): data}, keys as "DATA" or "#5"."""
    tree = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return tree
    for typeEntry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for nameEntry in typeEntry.directory.entries:
            for languageEntry in nameEntry.directory.entries:
                data = languageEntry.data.struct
                offset = pe.get_offset_from_rva(data.OffsetToData)
                key = (KeyText(typeEntry), KeyText(nameEntry), languageEntry.id)
                tree[key] = image[offset:offset + data.Size]
    return tree


def ExpectedKeys(packed, tree):
    keys = {("#%d" % RT_BITMAP, "BACKGROUND", NEUTRAL),
            ("#%d" % RT_DIALOG, "#103", ENGLISH_US),
            ("#%d" % RT_GROUP_ICON, "#1", NEUTRAL),
            ("#%d" % RT_MANIFEST, "#1", ENGLISH_US)}
    keys |= {("#%d" % RT_ICON, "#%d" % i, NEUTRAL) for i in range(1, len(ICON_SIZES) + 1)}
    if packed:
        keys |= {("DATA", "PROJECTNAME", NEUTRAL), ("DATA", "TORRENT", NEUTRAL)}
        if ("DATA", "INSTALLERNAME", NEUTRAL) in tree:
            keys.add(("DATA", "INSTALLERNAME", NEUTRAL))
    return keys


def CheckHeaders(pe, arch, subsystemVersion, problems):
    machine, magic = pe.FILE_HEADER.Machine, pe.OPTIONAL_HEADER.Magic
    if arch is None:
        arch = next((a for a, (m, _) in MACHINES.items() if m == machine), None)
        if arch is None:
            problems.append("machine 0x%04x is neither i686 nor x86_64" % machine)
            return
    wantMachine, wantMagic = MACHINES[arch]
    if machine != wantMachine:
        problems.append("machine 0x%04x, expected 0x%04x (%s)" % (machine, wantMachine, arch))
    if magic != wantMagic:
        problems.append("optional header magic 0x%03x, expected 0x%03x (%s)" %
                        (magic, wantMagic, "PE32+" if wantMagic == 0x20B else "PE32"))
    if pe.OPTIONAL_HEADER.Subsystem != 2:
        problems.append("subsystem %d, expected 2 (Windows GUI)" % pe.OPTIONAL_HEADER.Subsystem)
    version = "%d.%d" % (pe.OPTIONAL_HEADER.MajorSubsystemVersion, pe.OPTIONAL_HEADER.MinorSubsystemVersion)
    if version != subsystemVersion:
        problems.append("subsystem version %s, expected %s" % (version, subsystemVersion))
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    for bit, name in ((DYNAMIC_BASE, "DYNAMIC_BASE"), (NX_COMPAT, "NX_COMPAT"),
                      (TERMINAL_SERVER_AWARE, "TERMINAL_SERVER_AWARE")):
        if not flags & bit:
            problems.append("%s is not set" % name)
    laa = bool(pe.FILE_HEADER.Characteristics & LARGE_ADDRESS_AWARE)
    if arch == "i686" and laa:
        problems.append("LARGE_ADDRESS_AWARE is set")
    if arch == "x86_64" and not (laa and flags & HIGH_ENTROPY_VA):
        # What MinGW's ld gives a 64-bit image: 64-bit addresses and high-entropy ASLR.
        problems.append("x86_64 image without LARGE_ADDRESS_AWARE and HIGH_ENTROPY_VA")
    if pe.OPTIONAL_HEADER.DATA_DIRECTORY[5].Size == 0:
        problems.append("no base relocations: the image cannot be relocated")


def CheckImports(pe, problems):
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]])
    dlls = [entry.dll.decode("ascii", "replace") for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    dlls += [entry.dll.decode("ascii", "replace") for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    for dll in dlls:
        if dll.lower() not in SYSTEM_DLLS:
            problems.append("imports %s, which is not a Windows system DLL" % dll)
    return dlls


def CheckStaticImportsKnown(pe, problems):
    """Every DLL of the import table is a KnownDLL."""
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode("ascii", "replace")
        if dll.lower() not in KNOWN_DLLS:
            problems.append("imports %s statically, which is not a KnownDLL: Windows would look for it in the "
                            "program's folder first (delay-load it)" % dll)


def DelayImports(pe):
    """The delay-load descriptors in the image, found by their shape: GNU ld does not
    fill the delay-import directory, so they are looked for in every section. Each is
    (dll, [(function, IAT slot RVA, slot value)]), the values as the file holds them,
    before any load."""
    wide = pe.OPTIONAL_HEADER.Magic == 0x20B
    slot_format, slot_size = ("<Q", 8) if wide else ("<I", 4)
    ordinal_flag = 1 << (63 if wide else 31)
    size_of_image = pe.OPTIONAL_HEADER.SizeOfImage

    def Bytes(rva, length):
        try:
            return pe.get_data(rva, length) if 0 < rva < size_of_image else None
        except pefile.PEFormatError:
            return None

    def Text(rva, limit=128):
        data = Bytes(rva, limit)
        if not data or b"\0" not in data:
            return None
        text = data[:data.index(b"\0")]
        return text.decode("ascii") if text and all(32 < c < 127 for c in text) else None

    found = []
    for section in pe.sections:
        data = section.get_data()
        start = 0
        while True:
            at = data.find(b"\x01\x00\x00\x00", start)
            if at < 0 or at + 32 > len(data):
                break
            start = at + 1
            if at % 4:
                continue
            _, name_rva, module_rva, iat_rva, int_rva = struct.unpack_from("<5I", data, at)
            dll = Text(name_rva)
            if not dll or not dll.lower().endswith(".dll") or not Bytes(module_rva, slot_size):
                continue
            functions = []
            for index in range(4096):
                entry = Bytes(int_rva + index * slot_size, slot_size)
                slot = Bytes(iat_rva + index * slot_size, slot_size)
                if entry is None or slot is None:
                    functions = None
                    break
                (value,) = struct.unpack(slot_format, entry)
                if value == 0:
                    break
                name = "#%d" % (value & 0xFFFF) if value & ordinal_flag else Text(value + 2)
                if name is None:
                    functions = None
                    break
                functions.append((name, iat_rva + index * slot_size, struct.unpack(slot_format, slot)[0]))
            if functions:
                found.append((dll, functions))
    return found


def CheckDelayImports(pe, problems):
    """Every slot of every delay-import table points at code of the image: its thunk,
    which loads the DLL on the first call. A slot of 0 is what binutils leaves for a
    function called through a dllimport declaration on i686; the call would jump to 0."""
    base = pe.OPTIONAL_HEADER.ImageBase
    code = [(s.VirtualAddress, s.VirtualAddress + s.Misc_VirtualSize) for s in pe.sections
            if s.Characteristics & 0x20000000]  # IMAGE_SCN_MEM_EXECUTE
    delayed = DelayImports(pe)
    for dll, functions in delayed:
        if dll.lower() not in SYSTEM_DLLS:
            problems.append("delay-loads %s, which is not a Windows system DLL" % dll)
        for name, _, slot in functions:
            rva = slot - base
            if not any(low <= rva < high for low, high in code):
                problems.append("the delay-import slot of %s!%s holds 0x%x, not the address of its thunk"
                                % (dll, name, slot))
    return sorted(set(dll for dll, _ in delayed), key=str.lower)


def CheckLoadConfig(pe, problems):
    """The load-configuration directory is there, holds the whole structure, and its
    DependentLoadFlags keep the static imports' search to System32."""
    magic = pe.OPTIONAL_HEADER.Magic
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[10]
    if directory.VirtualAddress == 0 or directory.Size == 0:
        problems.append("no load-configuration directory (DependentLoadFlags cannot be set)")
        return
    want = LOAD_CONFIG_SIZES.get(magic)
    try:
        data = pe.get_data(directory.VirtualAddress, want)
    except pefile.PEFormatError:
        data = b""
    if len(data) < want:
        problems.append("the load-configuration directory lies outside the image's data")
        return
    size = struct.unpack_from("<I", data, 0)[0]
    if size < want or directory.Size != size:
        problems.append("load-configuration structure of %d bytes (directory: %d), expected %d"
                        % (size, directory.Size, want))
    flags = struct.unpack_from("<H", data, DEPENDENT_LOAD_FLAGS_OFFSETS[magic])[0]
    if flags != LOAD_LIBRARY_SEARCH_SYSTEM32:
        problems.append("DependentLoadFlags 0x%04x, expected 0x%04x (LOAD_LIBRARY_SEARCH_SYSTEM32)"
                        % (flags, LOAD_LIBRARY_SEARCH_SYSTEM32))


def CheckNoSeh(pe, arch, problems):
    """i686: no handler of the image may be called (there is no SafeSEH table to name
    valid ones); x86_64 handles exceptions through the image's own unwind tables."""
    noSeh = bool(pe.OPTIONAL_HEADER.DllCharacteristics & NO_SEH)
    if arch == "i686" and not noSeh:
        problems.append("NO_SEH is not set: without a SafeSEH table any address in the image passes as a handler")
    if arch == "x86_64" and noSeh:
        problems.append("NO_SEH is set on an x86_64 image, whose exceptions go through its unwind tables")


def CheckStackProtectorRunTime(image, problems):
    missing = [m.decode() for m in SSP_MESSAGES if m not in image]
    if missing:
        problems.append("no stack-protector run time (libssp) in the image: %s not found" % ", ".join(missing))


def CrossReferences(text):
    """{symbol: [defining file, referencing file, ...]} from the table of ld's --cref,
    or None when the map has none."""
    at = text.find("\nCross Reference Table\n")
    if at < 0:
        return None
    table, symbol = {}, None
    for line in text[at:].splitlines()[2:]:
        if not line.strip() or line.startswith("Symbol "):
            continue
        if not line[0].isspace():
            parts = line.split(None, 1)
            symbol = parts[0]
            table[symbol] = [parts[1].strip()] if len(parts) > 1 else []
        elif symbol is not None:
            table[symbol].append(line.strip())
    return table


def CheckHardeningInLinkMap(path, problems):
    """Both the program's own objects and libtorrent's were compiled with stack
    canaries, and checked functions of _FORTIFY_SOURCE are called, libssp's static
    archive providing both."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            table = CrossReferences(f.read())
    except OSError as error:
        problems.append("cannot read the link map: %s" % error)
        return
    if table is None:
        problems.append("the link map %s has no cross reference table (-Wl,--cref)" % path)
        return
    files = table.get("__stack_chk_fail", [])
    if not files or SSP_ARCHIVE not in files[0]:
        problems.append("__stack_chk_fail is %s, not libssp's static archive" %
                        ("from " + files[0] if files else "not linked"))
    callers = files[1:]
    if not any(LIBTORRENT_ARCHIVE in f for f in callers):
        problems.append("no libtorrent object calls __stack_chk_fail: libtorrent built without -fstack-protector-strong")
    if not any(LIBTORRENT_ARCHIVE not in f and not f.startswith("/usr/") for f in callers):
        problems.append("none of the program's own objects calls __stack_chk_fail: "
                        "built without -fstack-protector-strong")
    checked = [s for s in table if CHECKED_FUNCTION.fullmatch(s) and table[s] and SSP_ARCHIVE in table[s][0]]
    if not any(f for s in checked for f in table[s][1:] if SSP_ARCHIVE not in f):
        problems.append("no object calls a checked function of _FORTIFY_SOURCE (__memcpy_chk, ...): "
                        "built without -D_FORTIFY_SOURCE=2")


def ReadString(data, offset):
    """A NUL-terminated UTF-16 string; returns (text, offset after it)."""
    end = offset
    while end + 1 < len(data) and data[end:end + 2] != b"\0\0":
        end += 2
    return data[offset:end].decode("utf-16-le", "replace"), end + 2


def ReadSzOrOrd(data, offset):
    """A dialog template's name field: "" (none), an ordinal, or a string."""
    first = struct.unpack_from("<H", data, offset)[0]
    if first == 0x0000:
        return "", offset + 2
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, offset + 2)[0], offset + 4
    return ReadString(data, offset)


def Compare(what, actual, expected, problems):
    for field, want in expected.items():
        if actual.get(field) != want:
            problems.append("%s %s is %r, expected %r" % (what, field, actual.get(field), want))


def CheckDialog(data, problems):
    if len(data) < 26:
        problems.append("dialog 103 is %d bytes: too short for a template" % len(data))
        return
    version, signature, helpId, exStyle, style, count, x, y, cx, cy = struct.unpack_from("<HHIIIHhhhh", data, 0)
    if (version, signature) != (1, 0xFFFF):
        problems.append("dialog 103 is not an extended template (DLGTEMPLATEEX)")
        return
    at = 26
    menu, at = ReadSzOrOrd(data, at)
    windowClass, at = ReadSzOrOrd(data, at)
    title, at = ReadString(data, at)
    header = {"helpId": helpId, "exStyle": exStyle, "style": style, "x": x, "y": y, "cx": cx, "cy": cy,
              "menu": menu, "class": windowClass, "title": title}
    if style & 0x40:  # DS_SETFONT: the font follows
        pointSize, weight, italic, charset = struct.unpack_from("<HHBB", data, at)
        typeface, at = ReadString(data, at + 6)
        header.update(pointSize=pointSize, weight=weight, italic=italic, charset=charset, typeface=typeface)
    Compare("dialog 103", header, DIALOG, problems)
    if count != len(CONTROLS):
        problems.append("dialog 103 has %d controls, expected %d" % (count, len(CONTROLS)))
    for index in range(count):
        at = (at + 3) & ~3
        if at + 24 > len(data):
            problems.append("dialog 103 control %d is cut off" % index)
            return
        helpId, exStyle, style, x, y, cx, cy, identifier = struct.unpack_from("<IIIhhhhI", data, at)
        controlClass, at = ReadSzOrOrd(data, at + 24)
        text, at = ReadSzOrOrd(data, at)
        extra = struct.unpack_from("<H", data, at)[0]
        at += 2 + extra
        control = {"id": identifier, "class": controlClass, "title": text, "style": style, "x": x, "y": y,
                   "cx": cx, "cy": cy, "exStyle": exStyle, "helpId": helpId, "extra": extra}
        if index < len(CONTROLS):
            Compare("dialog 103 control %d" % index, control, CONTROLS[index], problems)
    if at != len(data):
        problems.append("dialog 103 has %d bytes after its last control" % (len(data) - at))


def CheckBitmap(data, problems):
    if len(data) < 40:
        problems.append("BACKGROUND is %d bytes: no bitmap header" % len(data))
        return
    size, width, height, planes, bits, compression, imageSize, _, _, used, important = \
        struct.unpack_from("<IiiHHIIiiII", data, 0)
    header = {"header size": size, "width": width, "height": height, "planes": planes,
              "bits per pixel": bits, "compression": compression, "palette colours": used}
    Compare("BACKGROUND", header, {"header size": 40, "width": 351, "height": 137, "planes": 1,
                                   "bits per pixel": 24, "compression": 0, "palette colours": 0}, problems)
    stride = (351 * 3 + 3) & ~3
    if len(data) != 40 + stride * 137:
        problems.append("BACKGROUND holds %d bytes, expected %d" % (len(data), 40 + stride * 137))


def CheckIcons(tree, problems):
    group = tree.get(("#%d" % RT_GROUP_ICON, "#1", NEUTRAL))
    if group is None:
        return
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    if (reserved, kind) != (0, 1) or count != len(ICON_SIZES) or len(group) != 6 + 14 * count:
        problems.append("icon group 1: header %d %d %d, %d bytes; expected 0 1 %d, %d bytes" %
                        (reserved, kind, count, len(group), len(ICON_SIZES), 6 + 14 * len(ICON_SIZES)))
        return
    for index, side in enumerate(ICON_SIZES):
        width, height, colours, _, planes, bits, byteCount, identifier = \
            struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
        what = "icon group 1 entry %d" % index
        Compare(what, {"width": width or 256, "height": height or 256, "colours": colours, "planes": planes,
                       "bits per pixel": bits, "icon": identifier},
                {"width": side, "height": side, "colours": 0, "planes": 1, "bits per pixel": 32,
                 "icon": index + 1}, problems)
        image = tree.get(("#%d" % RT_ICON, "#%d" % identifier, NEUTRAL))
        if image is None:
            continue
        if byteCount != len(image):
            problems.append("%s says %d bytes, icon %d has %d" % (what, byteCount, identifier, len(image)))
        if image[:4] == b"\x89PNG":
            problems.append("icon %d (%d px) is a PNG, expected a DIB" % (identifier, side))
            continue
        size, w, h, planes, bits, compression = struct.unpack_from("<IiiHHI", image, 0)
        Compare("icon %d" % identifier,
                {"header size": size, "width": w, "height": h, "planes": planes, "bits per pixel": bits,
                 "compression": compression},
                {"header size": 40, "width": side, "height": 2 * side, "planes": 1, "bits per pixel": 32,
                 "compression": 0}, problems)
        expected = 40 + side * side * 4 + ((side + 31) // 32) * 4 * side
        if len(image) != expected:
            problems.append("icon %d holds %d bytes, expected %d" % (identifier, len(image), expected))


def CompareElement(element, expected, path, problems):
    tag, attributes, children = expected
    where = path + "/" + element.tag.split("}")[-1]
    if element.tag != tag:
        problems.append("manifest: %s found where %s belongs" % (element.tag, tag))
        return
    if dict(element.attrib) != attributes:
        problems.append("manifest: %s has attributes %s, expected %s" % (where, dict(element.attrib), attributes))
    if (element.text or "").strip() or (element.tail or "").strip():
        problems.append("manifest: %s holds text" % where)
    found = list(element)
    if len(found) != len(children):
        problems.append("manifest: %s has %d child elements, expected %d" % (where, len(found), len(children)))
    for child, want in zip(found, children):
        CompareElement(child, want, where, problems)


def CheckManifest(data, problems):
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as error:
        problems.append("manifest is not well-formed XML: %s" % error)
        return
    CompareElement(root, MANIFEST, "", problems)


def CheckPayload(tree, problems):
    limits = {"PROJECTNAME": (2, 255), "INSTALLERNAME": (2, 254), "TORRENT": (2, None)}
    for name, (low, high) in limits.items():
        data = tree.get(("DATA", name, NEUTRAL))
        if data is None:
            continue
        if len(data) < low or (high is not None and len(data) > high):
            problems.append("DATA %s is %d bytes, outside %d..%s" % (name, len(data), low, high or ""))
    torrent = tree.get(("DATA", "TORRENT", NEUTRAL))
    if torrent is not None and not torrent.startswith(b"d"):
        problems.append("DATA TORRENT is not a bencoded dictionary")


def Fnv1a64(data):
    value = 0xCBF29CE484222325
    for byte in data:
        value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return value


def CheckWithReader(reader, path, tree, problems):
    result = subprocess.run([reader, "list", path], capture_output=True, text=True, timeout=60, check=False)
    if result.returncode != 0:
        problems.append("%s cannot read the resources: %s" % (reader, result.stderr.strip()))
        return
    listed = set()
    for line in result.stdout.splitlines():
        typeText, name, language, _, size, digest = line.split("\t")
        listed.add((typeText, name, int(language, 16), int(size), digest))
    ours = {(t, n, l, len(d), "%016x" % Fnv1a64(d)) for (t, n, l), d in tree.items()}
    for entry in sorted(ours - listed):
        problems.append("the resource reader misses or differs on %s %s 0x%04x" % entry[:3])
    for entry in sorted(listed - ours):
        problems.append("the resource reader lists %s %s 0x%04x that pefile does not" % entry[:3])


def Audit(path, arch, packed, subsystemVersion, reader, linkMap=None):
    problems = []
    with open(path, "rb") as f:
        image = f.read()
    try:
        pe = pefile.PE(data=image, fast_load=True)
    except pefile.PEFormatError as error:
        return ["not a PE image: %s" % error], []
    CheckHeaders(pe, arch, subsystemVersion, problems)
    CheckNoSeh(pe, arch or next((a for a, (m, _) in MACHINES.items() if m == pe.FILE_HEADER.Machine), None), problems)
    dlls = CheckImports(pe, problems)
    CheckStaticImportsKnown(pe, problems)
    delayed = CheckDelayImports(pe, problems)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"]])
    CheckLoadConfig(pe, problems)
    CheckStackProtectorRunTime(image, problems)
    if linkMap:
        CheckHardeningInLinkMap(linkMap, problems)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    tree = ResourceTree(pe, image)

    expected = ExpectedKeys(packed, tree)
    for key in sorted(set(tree) - expected):
        problems.append("unexpected resource %s %s 0x%04x" % key)
    for key in sorted(expected - set(tree)):
        problems.append("missing resource %s %s 0x%04x" % key)

    dialog = tree.get(("#%d" % RT_DIALOG, "#103", ENGLISH_US))
    if dialog is not None:
        CheckDialog(dialog, problems)
    bitmap = tree.get(("#%d" % RT_BITMAP, "BACKGROUND", NEUTRAL))
    if bitmap is not None:
        CheckBitmap(bitmap, problems)
    CheckIcons(tree, problems)
    manifest = tree.get(("#%d" % RT_MANIFEST, "#1", ENGLISH_US))
    if manifest is not None:
        CheckManifest(manifest, problems)
    if packed:
        CheckPayload(tree, problems)
        if pe.OPTIONAL_HEADER.CheckSum != pe.generate_checksum():
            problems.append("PE checksum 0x%08x, computed 0x%08x" %
                            (pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum()))
    if reader:
        CheckWithReader(reader, path, tree, problems)
    return problems, dlls + ["%s (delay-loaded)" % dll for dll in delayed]


def Main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("exe")
    parser.add_argument("--arch", choices=sorted(MACHINES))
    parser.add_argument("--packed", action="store_true", help="the DATA payload must be in place")
    parser.add_argument("--subsystem-version", default="6.0")
    parser.add_argument("--reader", help="zendrel-pe-resources, to compare its reading of the tree")
    parser.add_argument("--link-map", help="the map (with -Wl,--cref) the link wrote: who calls libssp")
    args = parser.parse_args()
    problems, dlls = Audit(args.exe, args.arch, args.packed, args.subsystem_version, args.reader, args.link_map)
    for problem in problems:
        print("%s: %s" % (args.exe, problem))
    if problems:
        return 1
    print("audit OK: %s (imports %s)" % (args.exe, ", ".join(dlls)))
    return 0


if __name__ == "__main__":
    sys.exit(Main())
