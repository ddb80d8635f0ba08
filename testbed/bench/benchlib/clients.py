"""The clients the benches time, by the names the command line gives them, and the
names of their rows; our program packed with a torrent as the maker would pack it."""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
LT_CLIENT = os.path.join(HERE, "..", "lt_client.py")
NAME = "Bench"
WINE_ARCHES = {0x14C: "i686", 0x8664: "x86_64"}  # PE machine field
CLIENT_LABELS = {
    "ours": "our program",
    "aria2c": "aria2c",
    "lt": "libtorrent 2.0.8, defaults",
    "lt-noutp": "libtorrent 2.0.8, outgoing uTP off",
    "curl": "curl from nginx (HTTP)",
}


def Aria2Argv(folder, torrent, web_seed=None):
    """aria2c without its DHT and local discovery; a web seed is given as a URI beside the
    torrent, from the start."""
    argv = ["aria2c", "--dir", folder, "--seed-time=0", "--enable-dht=false", "--enable-dht6=false",
            "--bt-enable-lpd=false", "--console-log-level=warn", "--summary-interval=0", "--download-result=hide",
            "-T", torrent]
    return argv + [web_seed] if web_seed else argv


def LtArgv(client, torrent, folder, listen=None, web_seed=None):
    """The minimal libtorrent client: "lt" on the engine's defaults, "lt-noutp" with
    outgoing uTP off."""
    argv = ["/usr/bin/python3", LT_CLIENT, torrent, folder]
    if listen:
        argv += ["--listen", listen]
    if client == "lt-noutp":
        argv.append("--no-outgoing-utp")
    if web_seed:
        argv += ["--web-seed", web_seed]
    return argv


def CurlArgv(urls, folder):
    """curl of each (file, URL) into the folder, as the torrent lays the files out."""
    argv = ["curl", "-sS", "--fail", "--create-dirs"]
    for f, url in urls:
        argv += ["-o", os.path.join(folder, NAME, f), url]
    return argv


def Pack(native, program, exe, torrent):
    """Our program (the build's, or another build given as program) packed with the
    torrent into exe."""
    os.makedirs(os.path.dirname(exe), exist_ok=True)
    subprocess.run([os.path.join(native, "zendrel-pack"), program or os.path.join(native, "ZendrelDownloader"), exe,
                    "--name", NAME, "--installer", NAME + "\\setup.exe", "--torrent", torrent],
                   check=True, capture_output=True)
    return exe
