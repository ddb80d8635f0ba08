#!/usr/bin/env python3
"""Hostile trackers and hostile peers for the fault tests, all on loopback.
Usage: hostile_swarm.py INFO_HASH_HEX GOOD_PEER_HOST:PORT LOG
Trackers on 127.0.0.1, one port each, printed to LOG as "tracker KIND PORT":
  garbage   answers bytes that are no bencoding
  huge      a bencoded string whose length prefix claims 999999999 bytes
  oversized a body of 32 MiB
  drip      a valid answer one byte a second
  good      a valid answer listing the hostile peers and the good peer
Peers, each on an address of its own, listed by the good tracker:
  garbage   a right handshake, then random bytes
  huge      a right handshake, then a message length of 0xFFFFFFF0
  wronghash a handshake with another info-hash
  drip      a right handshake, then a bitfield one byte a second
Prints "ready" once everything listens; runs until stopped by pid."""
import os
import socket
import struct
import sys
import threading
import time

info_hash = bytes.fromhex(sys.argv[1])
good_host, good_port = sys.argv[2].rsplit(":", 1)
log_path = sys.argv[3]
log_lock = threading.Lock()
PEERS = {"garbage": "127.0.0.21", "huge": "127.0.0.22", "wronghash": "127.0.0.23", "drip": "127.0.0.24"}


def log(line):
    with log_lock, open(log_path, "a") as f:
        f.write(line + "\n")


def listen(host, port=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, port))
    s.listen(64)
    return s


def serve_forever(listener, handler):
    def loop():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=guarded, args=(handler, conn), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()


def guarded(handler, conn):
    try:
        conn.settimeout(60)
        handler(conn)
    except OSError:
        pass
    finally:
        conn.close()


def compact(host, port):
    return socket.inet_aton(host) + struct.pack(">H", int(port))


def good_answer():
    peers = b"".join(compact(host, peer_ports[kind]) for kind, host in PEERS.items())
    peers += compact(good_host, good_port)
    return b"d8:intervali60e5:peers%d:%se" % (len(peers), peers)


def tracker(kind):
    def handle(conn):
        request = conn.recv(65536)
        log("announce to %s tracker" % kind)
        head = b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"
        if kind == "garbage":
            body = os.urandom(512)
        elif kind == "huge":
            body = b"d8:intervali60e5:peers999999999:" + os.urandom(64)
        elif kind == "oversized":
            body = b"d5:peers" + b"32:" + b"x" * 32 + b"e" + b" " * (32 << 20)
        else:
            body = good_answer()
        if kind == "drip":
            conn.sendall(head + b"Content-Length: %d\r\n\r\n" % len(body))
            for byte in body:
                conn.sendall(bytes([byte]))
                time.sleep(1)
            return
        conn.sendall(head + b"Content-Length: %d\r\n\r\n" % len(body) + body)
    return handle


def peer(kind):
    def handle(conn):
        got = b""
        while len(got) < 68:
            data = conn.recv(68 - len(got))
            if not data:
                return
            got += data
        log("%s peer reached" % kind)
        own_hash = os.urandom(20) if kind == "wronghash" else info_hash
        conn.sendall(b"\x13BitTorrent protocol" + bytes(8) + own_hash + os.urandom(20))
        if kind == "garbage":
            for _ in range(64):
                conn.sendall(os.urandom(1024))
        elif kind == "huge":
            conn.sendall(struct.pack(">I", 0xFFFFFFF0) + b"\x07" + os.urandom(4096))
        elif kind == "drip":
            for byte in struct.pack(">IB", 1 + 8, 5) + b"\xff" * 8:
                conn.sendall(bytes([byte]))
                time.sleep(1)
        time.sleep(30)
    return handle


peer_ports = {}
for kind, host in PEERS.items():
    listener = listen(host)
    peer_ports[kind] = listener.getsockname()[1]
    serve_forever(listener, peer(kind))
for kind in ("garbage", "huge", "oversized", "drip", "good"):
    listener = listen("127.0.0.1")
    log("tracker %s %d" % (kind, listener.getsockname()[1]))
    serve_forever(listener, tracker(kind))
log("ready")
while True:
    time.sleep(3600)
