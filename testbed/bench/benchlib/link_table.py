"""The emulated network's table: per client wall, CPU, memory, the mean and the moving
rate against the line, how busy the machine was and whether an emulator was itself
the limit; then our program's targets."""
import statistics

from benchlib import emulated_net
from benchlib.clients import CLIENT_LABELS
from benchlib.tables import MachineLine, Met


def Table(bench, load_before, load_after):
    profile = emulated_net.PROFILES[bench.profile_name]
    down = profile["down_mbit"] * 1e6
    out = []
    out.append("Emulated network `%s`: %s. %d MiB (%d bytes, %d files), %d round%s, medians (min-max)."
               % (bench.profile_name, profile["about"], bench.args.size, bench.swarm.total, len(bench.swarm.files),
                  bench.args.rounds, "" if bench.args.rounds == 1 else "s"))
    servers = ", ".join("%s %g ms" % (role, server["rtt"]) for role, server in bench.net.servers.items())
    out.append("Round-trip times: %s. Congestion control: %s (the kernel's; CUBIC cannot be chosen here, and BBR "
               "gives up less to random loss than CUBIC would)." % (servers, CongestionControl()))
    out.append("")
    out.append("| run | wall s | CPU s | peak RSS MiB | anon RSS MiB | mean Mbit/s | of the line | moving Mbit/s "
               "| of the line | machine busy | emulators' CPU s | emulator the limit |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    for name, runs in bench.samples.items():
        def Cell(key, form, scale=1.0):
            values = [r[key] / scale for r in runs if r.get(key) is not None]
            if not values:
                return "-"
            m = statistics.median(values)
            if len(values) == 1:
                return form % m
            return ("%s (%s-%s)" % (form, form, form)) % (m, min(values), max(values))
        moving = [r["moving_bps"] for r in runs if r.get("moving_bps")]
        limits = sorted({role for r in runs for role in r["emulator_limits"]})
        out.append("| %s | %s | %s | %s | %s | %s | %.0f %% | %s | %s | %s | %s | %s |" % (
            name, Cell("wall", "%.2f"), Cell("cpu", "%.2f"), Cell("rss", "%.0f"), Cell("anon", "%.0f"),
            Cell("mean_bps", "%.1f", 1e6), 100 * statistics.median([r["mean_bps"] for r in runs]) / down,
            Cell("moving_bps", "%.1f", 1e6), "%.0f %%" % (100 * statistics.median(moving) / down) if moving else "-",
            "%.0f %%" % (100 * statistics.median([r["busy"] for r in runs])), Cell("links_cpu", "%.1f"),
            ", ".join(limits) if limits else "no"))
    for name, timeout in bench.unfinished.items():
        out.append("| %s | not finished in %d s | | | | | | | | | | |" % (name, timeout))
    out.append("")
    ours = bench.samples.get(CLIENT_LABELS["ours"])
    others = {name: runs for name, runs in bench.samples.items()
              if not name.startswith(CLIENT_LABELS["ours"]) and name != CLIENT_LABELS["curl"]}
    if ours:
        web = [r["web_seed_after"] for r in ours if "web_seed_after" in r]
        if web:
            out.append("Our program added the web seed %.1f s after the folder was answered (its policy: a two-minute "
                       "window below 3 KiB/s)." % statistics.median(web))
        out.append("")
        out.append("Targets (our program):")
        wall = statistics.median([r["wall"] for r in ours])
        if others:
            best_name, best = min(((n, statistics.median([r["wall"] for r in runs])) for n, runs in others.items()),
                                  key=lambda item: item[1])
            out.append("- wall %.2f s <= %.2f s (%s, the best other client): %s"
                       % (wall, best, best_name, Met(wall <= best)))
        if bench.profile_name in ("fibre", "far-web-seed"):
            moving = [r["moving_bps"] for r in ours if r.get("moving_bps")]
            if moving:
                share = statistics.median(moving) / down
                limits = sorted({role for r in ours for role in r["emulator_limits"]})
                busy = statistics.median([r["busy"] for r in ours])
                note = ""
                if share < 0.9:
                    note = " (machine busy %.0f %% of its cores; emulator the limit: %s)" % (
                        100 * busy, ", ".join(limits) if limits else "no")
                out.append("- moving rate %.0f %% of the line >= 90 %%: %s%s" % (100 * share, Met(share >= 0.9), note))
        if profile["seeder_upload"] and profile["web_seed_rtt"] is None:
            # The seeders' summed upload is the bottleneck: the share of it over the whole wall.
            summed = profile["seeders"] * profile["seeder_upload"] * 8
            share = statistics.median([r["mean_bps"] for r in ours]) / summed
            out.append("- mean rate %.0f %% of the seeders' sum (%d x %.0f KiB/s) >= 90 %%: %s"
                       % (100 * share, profile["seeders"], profile["seeder_upload"] / 1024, Met(share >= 0.9)))
        peak = max(r["rss"] for r in ours)
        out.append("- peak RSS %.0f MiB <= 64 MiB: %s" % (peak, Met(peak <= 64)))
    out.append("")
    out.append(MachineLine(load_before, load_after))
    return "\n".join(out)


def CongestionControl():
    try:
        return open("/proc/sys/net/ipv4/tcp_congestion_control").read().strip()
    except OSError:
        return "unknown"
