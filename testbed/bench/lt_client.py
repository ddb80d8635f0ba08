#!/usr/bin/python3
"""A minimal client on Debian's libtorrent 2.0.8 (python3-libtorrent), for comparison:
it downloads one torrent into a folder and ends once the torrent is finished.

    lt_client.py TORRENT FOLDER [--no-outgoing-utp] [--web-seed URL] [--listen INTERFACE]

It runs on the engine's default settings; only DHT, local discovery, UPnP and
NAT-PMP are off (they would send traffic off loopback) and it listens on 127.0.0.1.
--no-outgoing-utp turns off enable_outgoing_utp, the one change compared. --web-seed
adds an HTTP web seed (a base URL ending in /) from the start. --listen replaces
127.0.0.1:0 (the engine announces only through listen sockets that reach the tracker,
so on an emulated network it listens on the namespace's own addresses).
"""
import sys
import time

import libtorrent as lt


def Main():
    torrent, folder = sys.argv[1], sys.argv[2]
    settings = {"listen_interfaces": "127.0.0.1:0", "enable_dht": False, "enable_lsd": False,
                "enable_upnp": False, "enable_natpmp": False}
    if "--listen" in sys.argv[3:]:
        settings["listen_interfaces"] = sys.argv[sys.argv.index("--listen") + 1]
    if "--no-outgoing-utp" in sys.argv[3:]:
        settings["enable_outgoing_utp"] = False
    session = lt.session(settings)
    handle = session.add_torrent({"ti": lt.torrent_info(torrent), "save_path": folder})
    if "--web-seed" in sys.argv[3:]:
        handle.add_url_seed(sys.argv[sys.argv.index("--web-seed") + 1])
    deadline = time.time() + 600
    while time.time() < deadline:
        session.wait_for_alert(100)
        for alert in session.pop_alerts():
            if isinstance(alert, lt.torrent_finished_alert):
                return 0
        if handle.status().state in (lt.torrent_status.finished, lt.torrent_status.seeding):
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(Main())
