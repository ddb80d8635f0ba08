#!/usr/bin/env python3
"""Points a linked executable's load-configuration directory at the structure that
platform/dll_search_win32.cpp places in a section of its own (.ldcfg), and writes
the PE checksum again. GNU ld 2.40 leaves that directory empty (0, 0) whatever the
image holds, so the build runs this after linking, before packing and signing.

    load_config.py EXE        (in place; exit 1 with one line when EXE is not as expected)

The directory's size is the structure's own first field, as Windows reads it.
Python's standard library only: it runs inside the Windows builds.
"""
import struct
import sys

SECTION = b".ldcfg"
LOAD_CONFIG = 10  # index of the load-configuration entry in the data directories
PE32, PE32_PLUS = 0x10B, 0x20B
STRUCTURE_SIZES = {PE32: 72, PE32_PLUS: 112}  # IMAGE_LOAD_CONFIG_DIRECTORY32 / 64, as compiled


def Checksum(image, checksum_offset):
    """The PE checksum: 16-bit ones' complement sum of the file with the checksum field as 0, plus its length."""
    data = image[:checksum_offset] + b"\0\0\0\0" + image[checksum_offset + 4:]
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def SetLoadConfig(image):
    """The image with its load-configuration directory set; raises ValueError with the reason."""
    image = bytearray(image)
    if image[:2] != b"MZ":
        raise ValueError("not an MZ executable")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    if magic not in STRUCTURE_SIZES:
        raise ValueError("unknown optional header magic 0x%x" % magic)
    directories = optional + (96 if magic == PE32 else 112)
    count = struct.unpack_from("<I", image, directories - 4)[0]
    if count <= LOAD_CONFIG:
        raise ValueError("only %d data directories" % count)
    entry = directories + 8 * LOAD_CONFIG
    table = optional + optional_size
    found = []
    for i in range(sections):
        header = table + 40 * i
        name = bytes(image[header:header + 8]).rstrip(b"\0")
        virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", image, header + 8)
        if name == SECTION:
            found.append((rva, virtual_size, raw_size, raw_offset))
    if len(found) != 1:
        raise ValueError("%d sections named %s (expected 1)" % (len(found), SECTION.decode()))
    rva, virtual_size, raw_size, raw_offset = found[0]
    size = struct.unpack_from("<I", image, raw_offset)[0] if raw_size >= 4 else 0
    if size != STRUCTURE_SIZES[magic] or size > min(virtual_size, raw_size):
        raise ValueError("%s holds no load-configuration structure (size field %d, expected %d)"
                         % (SECTION.decode(), size, STRUCTURE_SIZES[magic]))
    current = struct.unpack_from("<II", image, entry)
    if current not in ((0, 0), (rva, size)):
        raise ValueError("the load-configuration directory already points elsewhere (0x%x, %d)" % current)
    struct.pack_into("<II", image, entry, rva, size)
    checksum_offset = optional + 64
    struct.pack_into("<I", image, checksum_offset, Checksum(image, checksum_offset))
    return bytes(image)


def Main():
    if len(sys.argv) != 2:
        sys.exit("usage: load_config.py EXE")
    path = sys.argv[1]
    with open(path, "rb") as f:
        image = f.read()
    try:
        result = SetLoadConfig(image)
    except ValueError as e:
        sys.exit("load_config.py: %s: %s" % (path, e))
    if result != image:
        with open(path, "wb") as f:
            f.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(Main())
