"""Waiting for the servers that scripts start on loopback addresses."""
import os
import random
import socket
import time


def OutgoingPortRange():
    """The ports the system hands out to outgoing connections."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(v) for v in f.read().split())
            return low, high
    except (OSError, ValueError):
        return 32768, 60999


def FreePort(address):
    """A port free on the address now, from outside the range of outgoing
    connections: a port from that range may be taken by another program's
    connection before the server binds it. The system's choice only when none is
    free there."""
    low, high = OutgoingPortRange()
    first, last = (10000, low - 1) if low > 11024 else (high + 1, 65535)
    for _ in range(100 if first <= last else 0):
        port = random.randint(first, last)
        with socket.socket() as s:
            try:
                s.bind((address, port))
                return port
            except OSError:
                continue
    with socket.socket() as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def WaitForPort(address, port, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            with socket.create_connection((address, port), timeout=1):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def WaitForText(path, text, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if os.path.exists(path) and text in open(path, "rb").read().decode("utf-8", "replace"):
            return True
        time.sleep(0.1)
    return False
