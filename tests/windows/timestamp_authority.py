#!/usr/bin/python3
"""A time-stamp authority for tests (RFC 3161 over HTTP), on loopback: a throw-away
CA and a TSA certificate with the timeStamping extended key usage, made with
openssl in a folder of the caller's, and `openssl ts -reply` behind a small HTTP
server that answers each POSTed time-stamp query.

    with TimestampAuthority(folder) as tsa:
        ... osslsigncode sign ... -ts tsa.url ...
        ... osslsigncode verify ... -TSA-CAfile tsa.ca_cert ...

Alone, for trying it by hand:  timestamp_authority.py FOLDER  (prints the URL, serves
until interrupted).
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading

CONFIG = """\
[tsa]
default_tsa = tsa_config

[tsa_config]
dir = {folder}
serial = $dir/tsa-serial
signer_cert = $dir/tsa.crt
signer_key = $dir/tsa.key
certs = $dir/ca.crt
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def _Openssl(args, stdin=None):
    subprocess.run(["openssl"] + args, input=stdin, capture_output=True, check=True, timeout=60)


def MakeCertificates(folder):
    """ca.crt/ca.key (a CA of its own) and tsa.crt/tsa.key signed by it, valid for a day."""
    join = lambda name: os.path.join(folder, name)
    _Openssl(["req", "-x509", "-newkey", "rsa:2048", "-sha256", "-nodes", "-days", "2",
              "-subj", "/CN=Zendrel test time-stamp CA (not trusted)",
              "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
              "-keyout", join("ca.key"), "-out", join("ca.crt")])
    _Openssl(["req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Zendrel test time-stamp authority",
              "-keyout", join("tsa.key"), "-out", join("tsa.csr")])
    with open(join("tsa.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=critical,timeStamping\n")
    _Openssl(["x509", "-req", "-in", join("tsa.csr"), "-CA", join("ca.crt"), "-CAkey", join("ca.key"),
              "-CAcreateserial", "-days", "1", "-sha256", "-extfile", join("tsa.ext"), "-out", join("tsa.crt")])
    with open(join("tsa-serial"), "w") as f:
        f.write("01\n")
    with open(join("tsa.cnf"), "w") as f:
        f.write(CONFIG.format(folder=folder))


class TimestampAuthority:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        MakeCertificates(folder)
        self.ca_cert = os.path.join(folder, "ca.crt")
        self.requests = 0
        authority = self
        lock = threading.Lock()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                # One query at a time: openssl keeps the serial number in a file.
                with lock, tempfile.TemporaryDirectory(dir=folder) as work:
                    query_file, reply_file = os.path.join(work, "query.tsq"), os.path.join(work, "reply.tsr")
                    with open(query_file, "wb") as f:
                        f.write(query)
                    made = subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(folder, "tsa.cnf"),
                                           "-queryfile", query_file, "-out", reply_file],
                                          capture_output=True, timeout=60, check=False)
                    reply = open(reply_file, "rb").read() if made.returncode == 0 else None
                if reply is None:
                    lines = made.stderr.decode(errors="replace").splitlines()
                    self.send_error(500, lines[0] if lines else "openssl ts failed")
                    return
                authority.requests += 1
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        # Port 0: the system picks a free one, so parallel runs never collide.
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def Stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.Stop()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: timestamp_authority.py FOLDER")
    with TimestampAuthority(os.path.abspath(sys.argv[1])) as tsa:
        print(tsa.url, flush=True)
        try:
            threading.Event().wait()
        except KeyboardInterrupt:
            pass
