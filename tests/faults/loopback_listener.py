"""The listening socket of the fault tests' hostile servers."""
import socket
import sys


def listen_or_exit(host, port, log):
    """Listens on host:port and logs "listening"; logs "cannot listen: WHY" and
    ends the process when the address cannot be taken."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind((host, port))
    except OSError as error:
        log("cannot listen: %s" % error)
        sys.exit(1)
    listener.listen(64)
    log("listening")
    return listener
