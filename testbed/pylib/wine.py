"""Which Wine loader runs a Windows program: wine64 for x86_64 programs, the 32-bit
loader for i686 ones (in the same 64-bit prefix, as 64-bit Windows runs them)."""
import os
import struct

MACHINE_I386, MACHINE_AMD64 = 0x14C, 0x8664


def PeMachine(exe):
    """The machine field of a PE file's header."""
    with open(exe, "rb") as f:
        head = f.read(4096)
    (offset,) = struct.unpack_from("<I", head, 0x3C)
    if head[:2] != b"MZ" or head[offset:offset + 4] != b"PE\0\0":
        raise ValueError("%s is not a PE file" % exe)
    return struct.unpack_from("<H", head, offset + 4)[0]


def WineCommand(exe):
    """The command that starts exe under Wine: the loader of its architecture, without
    address-space randomisation (Debian's Wine has no preloader, and about one start
    in several hundred failed with "failed to map the shared user data")."""
    machine = PeMachine(exe)
    if machine not in (MACHINE_I386, MACHINE_AMD64):
        raise ValueError("%s is for machine 0x%x, neither i686 nor x86_64" % (exe, machine))
    loader = "wine" if machine == MACHINE_I386 else "wine64"
    return ["setarch", os.uname().machine, "-R", "/usr/lib/wine/" + loader]
