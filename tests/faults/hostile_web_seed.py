#!/usr/bin/env python3
"""A web seed that misbehaves, for the fault tests. Usage:
hostile_web_seed.py HOST PORT LOG NAME=FOLDER...
Serves /torrents/NAME/PATH from FOLDER/PATH; what it does depends on the name:
Flip serves the asked range with every byte inverted, Missing answers
404, NoRange ignores Range and sends the whole file with 200, Stall reads the
request and never answers. One line per request in LOG ("NAME STATUS BYTES"),
"listening" once it accepts connections; runs until stopped by pid."""
import os
import re
import sys
import threading
import time
import urllib.parse

from loopback_listener import listen_or_exit

host, port, log_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
folders = dict(arg.split("=", 1) for arg in sys.argv[4:])
log_lock = threading.Lock()


def log(line):
    with log_lock, open(log_path, "a") as f:
        f.write(line + "\n")


def answer(conn, status, headers, body=b""):
    head = "HTTP/1.1 %s\r\nServer: hostile\r\nConnection: close\r\nContent-Length: %d\r\n" % (status, len(body))
    conn.sendall((head + "".join("%s: %s\r\n" % h for h in headers) + "\r\n").encode() + body)


def serve(conn):
    try:
        conn.settimeout(60)
        request = b""
        while b"\r\n\r\n" not in request:
            data = conn.recv(65536)
            if not data:
                return
            request += data
        lines = request.decode("latin-1").split("\r\n")
        path = urllib.parse.unquote(lines[0].split(" ")[1])
        match = re.match(r"/torrents/([^/]+)/(.*)", path)
        name = match.group(1) if match else ""
        kind = name
        if name not in folders or kind == "Missing":
            answer(conn, "404 Not Found", [])
            log("%s 404 0" % name)
            return
        if kind == "Stall":
            log("%s stall 0" % name)
            time.sleep(60)
            return
        with open(os.path.join(folders[name], match.group(2)), "rb") as f:
            data = f.read()
        wanted = [l for l in lines if l.lower().startswith("range:")]
        if kind == "NoRange" or not wanted:
            answer(conn, "200 OK", [], data)
            log("%s 200 %d" % (name, len(data)))
            return
        first, last = re.match(r"range:\s*bytes=(\d+)-(\d+)", wanted[0], re.I).groups()
        part = data[int(first):int(last) + 1]
        if kind == "Flip":
            part = bytes(b ^ 0xFF for b in part)
        answer(conn, "206 Partial Content", [("Content-Range", "bytes %s-%d/%d" % (first, int(first) + len(part) - 1,
                                                                                  len(data)))], part)
        log("%s 206 %d" % (name, len(part)))
    except (OSError, ValueError, AttributeError) as error:
        log("error %s" % error)
    finally:
        conn.close()


listener = listen_or_exit(host, port, log)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
