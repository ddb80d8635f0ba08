"""Figures of a running process read from /proc."""
import os


def CpuSeconds(pid):
    """User and system CPU time of the process, all its threads, in seconds."""
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
