#!/usr/bin/env python3
"""A report server that misbehaves, for the fault tests: on every connection it
hangs (reads and never answers), resets the connection, or answers a wrong byte.
Usage: hostile_report_server.py ADDRESS PORT MODE LOG. Prints "listening" to LOG
once it accepts connections, then one line per connection when it ends:
"connection MODE SECONDS BYTES" (how long the client kept it open, what it sent).
Runs until it is stopped (the test stops it by pid)."""
import socket
import struct
import sys
import threading
import time

from loopback_listener import listen_or_exit

address, port, mode, log_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
log_lock = threading.Lock()


def log(line):
    with log_lock, open(log_path, "a") as log_file:
        log_file.write(line + "\n")


def serve(conn):
    began = time.monotonic()
    received = 0
    try:
        if mode == "reset":
            conn.recv(65536)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif mode == "wrong":
            received = len(conn.recv(65536))
            conn.sendall(b"x")
        else:  # hang: take everything, answer nothing, until the client gives up
            conn.settimeout(120)
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                received += len(data)
    except OSError:
        pass
    finally:
        conn.close()
        log("connection %s %.2f %d" % (mode, time.monotonic() - began, received))


listener = listen_or_exit(address, port, log)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
