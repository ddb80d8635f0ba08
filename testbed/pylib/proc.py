"""Figures of a running process read from /proc."""
import os


def CpuSeconds(pid):
    """User and system CPU time of the process, all its threads, in seconds."""
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def UdpDatagrams(pid):
    """UDP datagrams received in the process's network namespace so far (both ends of a
    loopback uTP connection count): what moved over uTP rather than TCP."""
    with open("/proc/%d/net/snmp" % pid) as f:
        rows = [line.split() for line in f if line.startswith("Udp:")]
    return int(rows[1][rows[0].index("InDatagrams")])
