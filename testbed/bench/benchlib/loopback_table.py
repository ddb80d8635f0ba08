"""The loopback bench's table: the downloads (medians, min-max, ratio to the best of
each column), the re-check against sha1sum, the web seed alone against curl, the
Windows programs beside the native one, the file opens, idle CPU, the physical
references, and each target with its verdict."""
from benchlib.clients import CLIENT_LABELS
from benchlib.swarm import MIB, SEEDER_KINDS
from benchlib.tables import MachineLine, Median, Met, Spread


def Table(bench, load_before, load_after):
    rows = list(bench.samples.items())
    download_rows = [(name, runs) for name, runs in rows if not name.startswith(("re-check", "sha1sum"))]
    columns = [("wall", "wall s", "%.2f"), ("cpu", "CPU s", "%.2f"), ("rss", "peak RSS MiB", "%.0f"),
               ("anon", "anon RSS MiB", "%.0f")]
    best = {key: min(Median([r[key] for r in runs]) for _, runs in download_rows) for key, _, _ in columns}
    out = []
    out.append("%d MiB (%d bytes, %d files, 4 MiB pieces), %d rounds, medians (min-max), x = ratio to the best"
               % (bench.args.size, bench.swarm.total, len(bench.swarm.files), bench.args.rounds))
    out.append("")
    out.append("| run | " + " | ".join("%s | x" % title for _, title, _ in columns) + " |")
    out.append("|---|" + "---:|---:|" * len(columns))
    for name, runs in download_rows:
        cells = []
        for key, _, form in columns:
            values = [r[key] for r in runs]
            m = Median(values)
            cells.append(("%s (%s-%s)" % (form, form, form)) % (m, min(values), max(values)))
            cells.append("%.1f" % (m / best[key]) if best[key] > 0 else "-")
        out.append("| %s | %s |" % (name, " | ".join(cells)))
    out.append("")
    rate = lambda seconds: bench.swarm.total / MIB / seconds
    checks = bench.samples.get("re-check by our program", [])
    sums = bench.samples.get("sha1sum of the same bytes", [])
    if checks and sums:
        seen = Median([r["seen"] for r in checks])
        reading = [r["reading"] for r in checks if r.get("reading")]
        sha = Median([r["wall"] for r in sums])
        out.append("| re-check of the complete folder | time | MiB/s | x sha1sum rate |")
        out.append("|---|---:|---:|---:|")
        out.append("| our program, folder answered to \"Download Complete\" shown | %.2f s | %.0f | %.2f |"
                   % (seen, rate(seen), sha / seen))
        if reading:
            out.append("| our program, first to last byte read by its check | %.2f s | %.0f | %.2f |"
                       % (Median(reading), rate(Median(reading)), sha / Median(reading)))
        out.append("| sha1sum of the same bytes | %.2f s | %.0f | 1.00 |" % (sha, rate(sha)))
        out.append("")
    web = bench.notes.get("web_seed")
    curl = bench.samples.get(CLIENT_LABELS["curl"])
    if web and curl:
        curl_wall = Median([r["wall"] for r in curl])
        out.append("| web seed alone (no peer reachable) | time | x curl |")
        out.append("|---|---:|---:|")
        out.append("| our program, \" H\" shown to \"Download Complete\" shown | %.2f s | %.1f |"
                   % (web["seen"], web["seen"] / curl_wall))
        if web.get("transfer"):
            out.append("| our program, first HTTP request to last byte written | %.2f s | %.1f |"
                       % (web["transfer"], web["transfer"] / curl_wall))
        out.append("| curl of the same files from nginx | %.2f s | 1.0 |" % curl_wall)
        out.append("")
    wine = bench.notes.get("wine")
    if wine:
        out.append("| folder answered to completion shown | " + " | ".join("%s seeder" % k for k in SEEDER_KINDS) + " |")
        out.append("|---|" + "---:|" * len(SEEDER_KINDS))
        native = [bench.samples.get("%s, %s seeder" % (CLIENT_LABELS["ours"], k)) for k in SEEDER_KINDS]
        out.append("| native program, median | " + " | ".join(
            "%.2f s" % Median([r["seen"] for r in runs]) if runs else "-" for runs in native) + " |")
        out.append("| native program, first data written to completion shown, median | " + " | ".join(
            "%.2f s" % Median([r["from_first"] for r in runs if "from_first" in r])
            if runs and any("from_first" in r for r in runs) else "-" for runs in native) + " |")
        out.append("| native program, CPU of the whole run, median | " + " | ".join(
            "%.2f s" % Median([r["cpu"] for r in runs]) if runs else "-" for runs in native) + " |")
        for arch, times in wine.items():
            out.append("| %s Windows program under Wine, median of %d | " % (arch, bench.args.wine_rounds) + " | ".join(
                Spread(times.get(k), "%.2f", " s") for k in SEEDER_KINDS) + " |")
            from_first = bench.notes.get("wine_from_first", {}).get(arch, {})
            out.append("| the same, first data written to completion shown | " + " | ".join(
                Spread(from_first.get(k), "%.2f", " s") for k in SEEDER_KINDS) + " |")
            cpu = bench.notes.get("wine_cpu", {}).get(arch, {})
            out.append("| its CPU from OK to completion shown: program + Wine server, medians | " + " | ".join(
                "%.2f + %.2f s" % (Median([c[0] for c in cpu[k]]), Median([c[1] for c in cpu[k]])) if cpu.get(k)
                else "-" for k in SEEDER_KINDS) + " |")
            requests = bench.notes.get("wine_requests", {}).get(arch, {})
            if requests:
                out.append("| Wine server requests during one traced download, per MiB | " + " | ".join(
                    "%.0f" % (sum(requests[k].values()) / bench.args.size) if k in requests else "-"
                    for k in SEEDER_KINDS) + " |")
            rss = bench.notes.get("wine_rss", {}).get(arch, {})
            out.append("| its peak RSS (Wine process, Wine included), highest | " + " | ".join(
                "%.0f MiB" % max(rss[k]) if rss.get(k) else "-" for k in SEEDER_KINDS) + " |")
        out.append("")
    opens = bench.notes.get("opens")
    if opens:
        out.append("| file opens during one download (under strace) | files | opens of its files | x files "
                   "| of them succeeded | all open calls |")
        out.append("|---|---:|---:|---:|---:|---:|")
        for o in opens:
            out.append("| %s | %d | %d | %.1f | %d | %d |" % (o["what"], o["files"], o["ours"], o["ours"] / o["files"],
                                                           o["opened"], o["calls"]))
        out.append("")
    idle = bench.notes.get("idle")
    if idle:
        out.append("Idle CPU of our program over %d s: %.2f %% at the folder question, %.2f %% at Install."
                   % (bench.args.idle_seconds, 100 * idle["idle_question"], 100 * idle["idle_install"]))
    for arch, (program, server) in bench.notes.get("wine_idle", {}).items():
        out.append("Idle CPU of the %s Windows program under Wine at Install: %.2f %%, and of the Wine server "
                   "%.2f %%." % (arch, 100 * program, 100 * server))
    out.append("Physical references: " + ", ".join("%s %.0f MiB/s" % kv for kv in bench.references.items()) + ".")
    out.append("")
    out.append("Targets (our program):")
    for kind in SEEDER_KINDS:
        ours = bench.samples.get("%s, %s seeder" % (CLIENT_LABELS["ours"], kind))
        lt = bench.samples.get("%s, %s seeder" % (CLIENT_LABELS["lt-noutp"], kind))
        aria = bench.samples.get("%s, %s seeder" % (CLIENT_LABELS["aria2c"], kind))
        if not (ours and lt and aria):
            continue
        m = lambda runs, key: Median([r[key] for r in runs])
        out.append("- %s seeder: wall %.2f s <= %.2f s (outgoing-uTP-off client + 1 s): %s; <= %.2f s (0.5x aria2c): %s"
                   % (kind, m(ours, "wall"), m(lt, "wall") + 1, Met(m(ours, "wall") <= m(lt, "wall") + 1),
                      0.5 * m(aria, "wall"), Met(m(ours, "wall") <= 0.5 * m(aria, "wall"))))
        out.append("- %s seeder: peak RSS %.0f MiB <= 64 MiB: %s; CPU %.2f s <= %.2f s (1.5x aria2c): %s"
                   % (kind, max(r["rss"] for r in ours), Met(max(r["rss"] for r in ours) <= 64),
                      m(ours, "cpu"), 1.5 * m(aria, "cpu"), Met(m(ours, "cpu") <= 1.5 * m(aria, "cpu"))))
        still = [r["still"] for r in ours if "still" in r]
        if still:
            out.append("- %s seeder: writing stood still %.2f s at most between the first and the last data written"
                       " (<= 2 s): %s" % (kind, max(still), Met(max(still) <= 2)))
    if checks and sums:
        ratio = Median([r["wall"] for r in sums]) / Median([r["seen"] for r in checks])
        out.append("- re-check %.2fx the sha1sum rate, as the person sees it (>= 0.8): %s" % (ratio, Met(ratio >= 0.8)))
    for o in opens or []:
        out.append("- file opens, %s: %d <= %d (2x the files): %s" % (o["what"], o["ours"], 2 * o["files"],
                                                                   Met(o["ours"] <= 2 * o["files"])))
    for kind in SEEDER_KINDS:
        ours = bench.samples.get("%s, %s seeder" % (CLIENT_LABELS["ours"], kind))
        for arch, times in (wine or {}).items():
            if kind in times and ours:
                native = Median([r["seen"] for r in ours])
                ok = Median(times[kind])
                out.append("- %s under Wine, %s seeder: %.2f s <= %.2f s (1.5x the native program): %s"
                           % (arch, kind, ok, 1.5 * native, Met(ok <= 1.5 * native)))
                firsts = bench.notes.get("wine_from_first", {}).get(arch, {}).get(kind)
                from_first = Median(firsts) if firsts else None
                native_first = [r["from_first"] for r in ours if "from_first" in r]
                if from_first is not None and native_first:
                    out.append("  from the first data written: %.2f s <= %.2f s: %s"
                               % (from_first, 1.5 * Median(native_first), Met(from_first <= 1.5 * Median(native_first))))
    if idle:
        out.append("- idle CPU below 1 %%: %s" % Met(max(idle["idle_question"], idle["idle_install"]) < 0.01))
    for arch, (program, server) in bench.notes.get("wine_idle", {}).items():
        out.append("- %s under Wine, idle at Install: program %.2f %% + Wine server %.2f %% below 1 %%: %s"
                   % (arch, 100 * program, 100 * server, Met(program + server < 0.01)))
    out.append("")
    out.append(MachineLine(load_before, load_after))
    return "\n".join(out)
