#!/usr/bin/env python3
"""Traffic for measuring an emulated link, one end per namespace; every mode ends by
itself. Results are one line of key=value on stdout.

  probe.py echo PORT SECONDS                 UDP echo server
  probe.py rtt HOST PORT COUNT GAP_MS        round trips of small UDP probes
  probe.py udp-sink PORT SECONDS             counts datagrams until SECONDS of quiet
  probe.py udp-send HOST PORT COUNT SIZE [MBIT]
                                             sends COUNT datagrams of SIZE bytes at once,
                                             or paced at MBIT in groups of 32
  probe.py tcp-sink PORT SECONDS             receives one TCP stream, times its second half
  probe.py tcp-send HOST PORT BYTES          sends BYTES on one TCP stream
  (--realtime anywhere: the TCP modes too run as real-time processes)
"""
import os
import socket
import sys
import time


def Echo(port, seconds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", port))
    print("listening", flush=True)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        s.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            data, peer = s.recvfrom(2048)
        except socket.timeout:
            break
        s.sendto(data, peer)


def Rtt(host, port, count, gap_ms):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(2)
    rtts = []
    for i in range(count):
        sent = time.monotonic()
        s.sendto(b"%08d" % i, (host, port))
        try:
            while True:
                data, _ = s.recvfrom(2048)
                if data == b"%08d" % i:
                    rtts.append((time.monotonic() - sent) * 1000)
                    break
        except socket.timeout:
            pass
        time.sleep(gap_ms / 1000)
    print("rtts_ms=" + ",".join("%.3f" % r for r in rtts), flush=True)


def UdpSink(port, seconds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 << 20)
    s.bind(("0.0.0.0", port))
    print("listening", flush=True)
    count = size = 0
    first = last = 0.0
    s.settimeout(30)
    while True:
        try:
            data = s.recv(65536)
        except socket.timeout:
            break
        last = time.monotonic()
        if count == 0:
            first = last
            s.settimeout(seconds)
        count += 1
        size += len(data)
    print("count=%d bytes=%d first=%.6f last=%.6f" % (count, size, first, last), flush=True)


def UdpSend(host, port, count, size, mbit=0.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    payload = b"x" * size
    gap = 32 * size * 8 / (mbit * 1e6) if mbit > 0 else 0.0
    start = time.monotonic()
    for i in range(count):
        if gap and i % 32 == 0:
            wait = start + (i // 32) * gap - time.monotonic()
            if wait > 0:
                time.sleep(wait)
        s.sendto(payload, (host, port))
    print("sent=%d" % count, flush=True)


def TcpSink(port, seconds):
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("0.0.0.0", port))
    server.listen(1)
    server.settimeout(seconds)
    print("listening", flush=True)
    conn, _ = server.accept()
    conn.settimeout(seconds)
    times = []
    total = 0
    buffer = bytearray(1 << 20)
    while True:
        got = conn.recv_into(buffer)
        if not got:
            break
        total += got
        times.append((time.monotonic(), total))
    # The second half of the bytes, after slow start and the queue's first filling.
    half = next(i for i, (_, done) in enumerate(times) if done >= total / 2)
    start_time, start_bytes = times[half]
    end_time, end_bytes = times[-1]
    print("bytes=%d half_bytes=%d half_seconds=%.6f" % (total, end_bytes - start_bytes, end_time - start_time),
          flush=True)


def TcpSend(host, port, total):
    s = socket.create_connection((host, port), timeout=30)
    chunk = b"y" * (1 << 20)
    sent = 0
    while sent < total:
        piece = chunk[: min(len(chunk), total - sent)]
        s.sendall(piece)
        sent += len(piece)
    s.shutdown(socket.SHUT_WR)
    s.recv(1)
    print("sent=%d" % sent, flush=True)


def OnTime():
    """Wakes on time on a busy machine: a real-time process, where that is allowed.
    The figures are the link's timing, which an ordinary process, woken a scheduler
    tick late or starved by other work, would add to. Every mode blocks on its socket
    or ends by itself. The TCP modes take it only when asked (--realtime): at a
    gigabit they would fill the cores, and the kernel's real-time throttling would
    then stall the emulator too."""
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(5))
    except (OSError, AttributeError):
        pass


if __name__ == "__main__":
    mode, args = sys.argv[1], sys.argv[2:]
    if mode in ("echo", "rtt", "udp-sink") or "--realtime" in args:
        OnTime()
    args = [a for a in args if a != "--realtime"]
    if mode == "echo":
        Echo(int(args[0]), float(args[1]))
    elif mode == "rtt":
        Rtt(args[0], int(args[1]), int(args[2]), float(args[3]))
    elif mode == "udp-sink":
        UdpSink(int(args[0]), float(args[1]))
    elif mode == "udp-send":
        UdpSend(args[0], int(args[1]), int(args[2]), int(args[3]), float(args[4]) if len(args) > 4 else 0.0)
    elif mode == "tcp-sink":
        TcpSink(int(args[0]), float(args[1]))
    elif mode == "tcp-send":
        TcpSend(args[0], int(args[1]), int(args[2]))
    else:
        sys.exit(__doc__)
