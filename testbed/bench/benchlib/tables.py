"""What the tables of both benches are made of: medians and their ranges, the targets'
verdicts, the machine and its load, and where a table is kept."""
import os
import platform
import statistics
import subprocess


def Median(values):
    return statistics.median(values)


def Spread(values, form, unit):
    """The median of values, with their range when there are several; "-" for none."""
    if not values:
        return "-"
    text = (form % Median(values)) + unit
    if len(values) > 1:
        text += " (%s-%s)" % (form % min(values), form % max(values))
    return text


def Met(ok):
    return "met" if ok else "NOT met"


def Machine():
    cpu = "unknown CPU"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    memory = int(open("/proc/meminfo").readline().split()[1]) // 1024
    pinned = " (the bench on %d of them)" % Cores() if Cores() < os.cpu_count() else ""
    return "%s, %d cores%s, %d MiB RAM, Linux %s" % (cpu, os.cpu_count(), pinned, memory, platform.release())


def Cores():
    """The cores this process may run on (fewer than the machine's under taskset)."""
    return len(os.sched_getaffinity(0))


def Load():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def MachineLine(load_before, load_after):
    return "Machine: %s. Load before: %s. Load after: %s." % (Machine(), load_before, load_after)


def WriteTable(text, path):
    """Prints the table and keeps it in path."""
    with open(path, "w") as f:
        f.write(text + "\n")
    print(text)
    print("\n(written to %s)" % path)
