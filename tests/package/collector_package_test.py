#!/usr/bin/python3
"""The collector's Debian package, as an operator gets it: built by
scripts/package-collector, accepted by lintian, its unit accepted by
systemd-analyze verify and rated by systemd-analyze security, installed by dpkg
into a scratch root (its maintainer scripts run there, making the system user),
and the installed binary run with the installed options, as that user with only
the unit's capabilities and descriptor limit, on a port below 1024 and under a load
of reports, traced by strace: every system call it makes must pass the unit's
SystemCallFilter (a filter that refused one would stop the service only on a real
host, where systemd applies it).

    collector_package_test.py REPO COLLECTOR LOAD

Needs root (dpkg --root, setpriv) and dpkg-deb, lintian and systemd-analyze; exits
77 saying what is missing otherwise. Runs sealed: its ports are loopback ones.
Prints PASS/FAIL lines and "N passed, M failed".
"""
import os
import pwd
import re
import resource
import shlex
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testbed", "pylib"))
from checks import Check, Tally  # noqa: E402
from loopback import FreePort  # noqa: E402

NAME = "zendrel-collector"
UNIT = NAME + ".service"
STATE = "/var/lib/" + NAME
MOST_EXPOSURE = 2.5
REPORTS = 3000


def Run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=kwargs.pop("timeout", 120), **kwargs)


def FreePrivilegedPort():
    """A loopback port below 1024 that nothing holds: the namespace is shared with other tests."""
    for port in range(1023, 600, -1):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    return None


def UnitValues(path, key):
    values = []
    for line in open(path):
        if line.startswith(key + "="):
            values += line.split("=", 1)[1].split()
    return values


def Dpkg(root, *action):
    """dpkg on the scratch root; the maintainer scripts run outside it with DPKG_ROOT set."""
    return Run(["dpkg", "--root=" + root, "--force-script-chrootless", "--force-depends", "--force-not-root",
                "--log=" + os.path.join(root, "var/log/dpkg.log")] + list(action))


def Install(deb, root):
    for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/log", "etc"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
    return Dpkg(root, "-i", deb)


def SystemUser(root):
    """The passwd entry of the service's user in the scratch root, as a tuple."""
    for line in open(os.path.join(root, "etc/passwd")):
        fields = line.rstrip("\n").split(":")
        if fields[0] == NAME:
            return fields
    return None


def InstalledOptions(root, ports):
    """The options of /etc/default/zendrel-collector, with the state folder inside the
    scratch root and each listener moved to a loopback port of this run (in order)."""
    text = open(os.path.join(root, "etc/default", NAME)).read()
    m = re.search(r"^ZENDREL_COLLECTOR_OPTIONS=(.*)$", text, re.M)
    options = shlex.split(shlex.split(m.group(1))[0]) if m else []
    moved, listeners = [], iter(ports)
    for i, option in enumerate(options):
        if i > 0 and options[i - 1] in ("--listen", "--metrics"):
            option = "127.0.0.1:%d" % next(listeners)
        moved.append(option.replace(STATE, root + STATE))
    return options, moved


def Children(pid):
    try:
        return [int(c) for c in open("/proc/%d/task/%d/children" % (pid, pid)).read().split()]
    except OSError:
        return []


def SystemCallsAllowed(unit):
    """What the unit's SystemCallFilter= lines allow and deny, in systemd's order: an
    allow list (None when the first line denies) with each "~" line taking calls away."""
    groups = {}

    def Expand(name):
        if not name.startswith("@"):
            return {name}
        if name not in groups:
            text = Run(["systemd-analyze", "syscall-filter", "--no-pager", name]).stdout
            entries = [line.strip() for line in text.splitlines()[1:] if line.strip() and
                       not line.strip().startswith("#")]
            groups[name] = set().union(*(Expand(e) for e in entries)) if entries else set()
        return groups[name]

    allowed, denied = None, set()
    for entry in [line.split("=", 1)[1].strip() for line in open(unit) if line.startswith("SystemCallFilter=")]:
        calls = set().union(*(Expand(n) for n in entry.lstrip("~").split()))
        if entry.startswith("~"):
            denied |= calls
            if allowed is not None:
                allowed -= calls
        else:
            allowed = (allowed or set()) | calls
            denied -= calls
    return allowed, denied


def TracedCalls(summary):
    """The system calls named in strace -c's table."""
    calls = set()
    for line in open(summary):
        fields = line.split()
        if len(fields) >= 5 and re.fullmatch(r"[0-9.]+", fields[0]) and re.fullmatch(r"[a-z_0-9]+", fields[-1]) \
                and fields[-1] != "total":
            calls.add(fields[-1])
    return calls


def RunInstalled(root, user, unit, options, work):
    """The installed binary as the unit runs it: as its user, with no capability but
    the unit's ambient ones, no new privileges, the unit's descriptor limit, in the
    state folder, traced by strace; the report load, then SIGTERM. The load's line,
    why the collector did not listen (or None), its metrics text (or None) and the
    system calls it made (or None without strace)."""
    state = root + STATE
    os.makedirs(state, exist_ok=True)
    uid, gid = int(user[2]), int(user[3])
    os.chown(state, uid, gid)  # what StateDirectory= does
    os.chmod(state, 0o750)
    trace_folder = os.path.join(work, "trace")
    os.makedirs(trace_folder)
    os.chown(trace_folder, uid, gid)
    summary = os.path.join(trace_folder, "calls")
    caps = "".join(",+" + c.lower().replace("cap_", "") for c in UnitValues(unit, "AmbientCapabilities"))
    # LimitNOFILE=N sets soft and hard limit alike; without it systemd gives services
    # 1024 and a higher hard limit. No higher than this process may go (a container
    # may hold the hard limit lower).
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    hard = hard if hard > 0 else 1 << 20
    given = UnitValues(unit, "LimitNOFILE")
    files = "%d:%d" % ((min(int(given[0]), hard),) * 2 if given else (min(1024, hard), hard))
    traced = ["strace", "-f", "-c", "-o", summary] if shutil.which("strace") else []
    argv = ["prlimit", "--nofile=" + files, "setpriv", "--reuid=%d" % uid, "--regid=%d" % gid,
            "--clear-groups", "--no-new-privs", "--inh-caps=-all" + caps, "--ambient-caps=-all" + caps,
            "--bounding-set=-all" + caps] + traced + [root + "/usr/bin/" + NAME] + options
    log = os.path.join(work, "collector.log")
    with open(log, "wb") as out:
        started = subprocess.Popen(argv, cwd=state, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        deadline = time.time() + 30
        while time.time() < deadline and started.poll() is None and "listening on" not in open(log).read():
            time.sleep(0.1)
        if "listening on" not in open(log).read():
            return None, open(log).read(), None, None
        port = int(options[options.index("--listen") + 1].rsplit(":", 1)[1])
        load = Run([LOAD, "--port", str(port), "--reports", str(REPORTS), "--connections", "100",
                    "--seconds", "60"], timeout=90)
        line, metrics = load.stdout.strip() + load.stderr.strip(), Scrape(options)
    finally:
        # prlimit and setpriv exec; strace, when there, has the collector as its child.
        collector = (Children(started.pid) or [started.pid])[0] if traced else started.pid
        if started.poll() is None:
            os.kill(collector, signal.SIGTERM)
        try:
            started.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(started.pid, signal.SIGKILL)
            started.wait()
    return line, None, metrics, TracedCalls(summary) if traced and os.path.exists(summary) else None


def Scrape(options):
    """The collector's /metrics text when its options name a metrics listener, else None."""
    if "--metrics" not in options:
        return None
    address, port = options[options.index("--metrics") + 1].rsplit(":", 1)
    try:
        with socket.create_connection((address, int(port)), timeout=5) as s:
            s.sendall(b"GET /metrics HTTP/1.0\r\nHost: %s\r\n\r\n" % address.encode())
            data = b""
            while len(data) < 1 << 22:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        return data.decode("utf-8", "replace")
    except OSError as e:
        return "no answer: %s" % e


def Main():
    global LOAD
    repo, collector, LOAD = sys.argv[1:4]
    missing = [tool for tool in ("dpkg-deb", "dpkg-shlibdeps", "lintian", "systemd-analyze", "setpriv")
               if not shutil.which(tool)]
    if os.geteuid() != 0 or missing:
        print("SKIP the collector's package: %s" % ("needs root (dpkg --root, setpriv)" if os.geteuid() != 0 else
                                                    "missing " + ", ".join(missing)))
        return 77
    work = tempfile.mkdtemp(prefix="zendrel-package-")
    os.chmod(work, 0o755)  # the service's user walks through it to its state folder
    try:
        built = Run([os.path.join(repo, "scripts/package-collector"), "--collector", collector, "--out", work],
                    timeout=300)
        deb = built.stdout.strip().splitlines()[-1] if built.stdout.strip() else ""
        if not Check("scripts/package-collector builds %s_VERSION_amd64.deb" % NAME,
                     built.returncode == 0 and re.fullmatch(re.escape(work) + "/" + NAME + r"_[^_]+_amd64\.deb", deb)
                     and os.path.isfile(deb), built.stdout + built.stderr):
            return Tally()

        lint = Run(["lintian", "--tag-display-limit", "0", deb], timeout=300)
        errors = [line for line in lint.stdout.splitlines() if line.startswith("E: ")]
        Check("lintian reports no errors", lint.returncode == 0 and not errors, lint.stdout + lint.stderr)

        root = os.path.join(work, "root")
        installed = Install(deb, root)
        if not Check("dpkg installs it into a scratch root, its maintainer scripts included",
                     installed.returncode == 0, installed.stdout + installed.stderr):
            return Tally()
        user = SystemUser(root)
        Check("installed: the system user %s with no login and the state folder as home" % NAME,
              user and 0 < int(user[2]) < 1000 and user[5] == STATE and user[6].endswith("nologin"), user)
        unit = os.path.join(root, "lib/systemd/system", UNIT)
        for path in ("usr/bin/" + NAME, "etc/default/" + NAME, "lib/systemd/system/" + UNIT):
            Check("installed: /%s" % path, os.path.isfile(os.path.join(root, path)))

        verify = Run(["systemd-analyze", "verify", "--man=no", "--recursive-errors=no", "--root=" + root, UNIT])
        Check("systemd-analyze verify accepts the unit", verify.returncode == 0 and not verify.stderr.strip(),
              verify.stdout + verify.stderr)
        security = Run(["systemd-analyze", "security", "--offline=true", "--no-pager", "--root=" + root, UNIT])
        m = re.search(r"Overall exposure level for %s: ([0-9.]+) (\w+)" % re.escape(UNIT), security.stdout)
        exposure = float(m.group(1)) if m else None
        print("NOTE systemd-analyze security --offline=true: %s" % (m.group(0) if m else "no rating"))
        Check("systemd-analyze security rates the unit at most %.1f" % MOST_EXPOSURE,
              exposure is not None and exposure <= MOST_EXPOSURE, security.stdout[-3000:] + security.stderr)
        capabilities = UnitValues(unit, "AmbientCapabilities")
        Check("the unit's capabilities: CAP_NET_BIND_SERVICE alone, ambient and bounding",
              capabilities == ["CAP_NET_BIND_SERVICE"] and
              UnitValues(unit, "CapabilityBoundingSet") == ["CAP_NET_BIND_SERVICE"],
              (capabilities, UnitValues(unit, "CapabilityBoundingSet")))
        if not user:
            return Tally()

        privileged = FreePrivilegedPort()
        shipped, options = InstalledOptions(root, [privileged] + [FreePort("127.0.0.1") for _ in range(8)])
        Check("the installed options listen on ports 80, 443 and 7454 and keep their store in %s" % STATE,
              [o for i, o in enumerate(shipped) if i and shipped[i - 1] == "--listen"] ==
              ["0.0.0.0:80", "0.0.0.0:443", "0.0.0.0:7454"] and STATE + "/reports.db" in shipped, shipped)
        line, failure, metrics, calls = RunInstalled(root, user, unit, options, work)
        if not Check("the installed binary, as %s with the unit's capabilities only, listens on port %s below 1024"
                     % (NAME, privileged), failure is None, failure):
            return Tally()
        answered = re.search(r"answered (\d+)", line or "")
        Check("under the load, every one of %d reports is answered" % REPORTS,
              answered and int(answered.group(1)) == REPORTS, line)
        store = os.path.join(root + STATE, "reports.db")
        rows = sqlite3.connect(store).execute("select count(*) from reports").fetchone()[0] \
            if os.path.exists(store) else None
        lines = sum(1 for _ in open(os.path.join(root + STATE, "reports.jsonl"))) \
            if os.path.exists(os.path.join(root + STATE, "reports.jsonl")) else None
        Check("the store and the JSON lines in the state folder hold each report once",
              rows == REPORTS and lines == REPORTS, "%s rows, %s lines" % (rows, lines))
        allowed, denied = SystemCallsAllowed(unit)
        if calls is None:
            print("NOTE strace is missing: the system calls were not compared with the unit's filter")
        else:
            refused = sorted(calls - allowed if allowed is not None else calls & denied)
            Check("under the load, the collector makes only system calls that the unit's SystemCallFilter allows",
                  not refused, "refused: %s" % refused)
        if metrics is not None:
            acknowledged = sum(float(m.group(1)) for m in re.finditer(
                r"^zendrel_collector_reports_acknowledged_total(?:\{[^}]*\})? (\S+)$", metrics, re.M))
            Check("the installed metrics listener counts the %d reports acknowledged" % REPORTS,
                  acknowledged == REPORTS, metrics[-2000:])
        owners = {os.stat(os.path.join(root + STATE, f)).st_uid for f in os.listdir(root + STATE)}
        Check("the service's files belong to its user", owners == {int(user[2])}, owners)

        purged = Dpkg(root, "--purge", NAME)
        gone = [p for p in ("usr/bin/" + NAME, "etc/default/" + NAME, "lib/systemd/system/" + UNIT)
                if os.path.exists(os.path.join(root, p))]
        Check("dpkg purges it: its files and options gone, the reports in %s kept" % STATE,
              purged.returncode == 0 and not gone and os.path.exists(store), purged.stdout + purged.stderr + str(gone))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return Tally()


if __name__ == "__main__":
    sys.exit(Main())
