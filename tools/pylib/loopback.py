"""Waiting for the servers that scripts start on loopback addresses."""
import os
import socket
import time


def FreePort(address):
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
