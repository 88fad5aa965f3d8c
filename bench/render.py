#!/usr/bin/env python3
"""Writes the tables of bench/REPORT.md and the README's table of figures from
bench/report-data.json (bench/measure.py writes it), and with --plots the report's plots.

Each table stands in its file between two markers, `<!-- begin NAME: ... -->` and
`<!-- end NAME -->`; the words around them are written by hand. --check writes nothing and
fails, naming the tables, where a file does not hold what the data gives (tools/test.sh runs it).

Usage: python3 bench/render.py [--data FILE] [--out DIR] [--plots] [--check]
  --data   the figures (default bench/report-data.json)
  --out    where REPORT.md and its plots are (default bench/); the README is written only
           beside the committed data
  --plots  also draw report-*.png (needs python3-matplotlib: bash tools/install-deps.sh bench)
"""
import argparse
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DATA = os.path.join(HERE, "report-data.json")
README = os.path.join(ROOT, "README.md")
SHARES = ("1", "5", "10", "25", "50", "75", "90", "95", "99")
TOOLS = ("Pacelock", "cpulimit")
PEERS = ("libmpg123", "libavcodec")
SERVERS = {"pulse-low-latency": "on PulseAudio at low latency",
           "pulse-high-latency": "on PulseAudio at high latency", "pipewire": "on PipeWire"}
# The figures of a player that a second instrument checks, by the README's rows.
CHECKED = {"end_s": "end", "switches": "wake-ups", "rss_kib": "peak"}
# Below this many cores of other processes' CPU time on average, nothing else ran to speak of.
QUIET_CORES = 0.05
BLOCK = re.compile(r"(<!-- begin ([a-z-]+): [^>]*-->\n)(.*?)(<!-- end \2 -->)", re.S)


def table(head, rows, align=None):
    """A Markdown table; `align` is a string of l and r, one a column (default: the first left,
    the others right)."""
    align = align or "l" + "r" * (len(head) - 1)
    lines = ["| " + " | ".join(head) + " |",
             "|" + "".join("---|" if a == "l" else "---:|" for a in align)]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def spread(values, digits):
    """median (min–max)."""
    middle, low, high = values
    return f"{middle:.{digits}f} ({low:.{digits}f}\u2013{high:.{digits}f})"


def span(pair, digits=2):
    low, high = (f"{value:.{digits}f}" for value in pair)
    return low if low == high else f"{low}-{high}"


# ---- the README's figures (also in the report)

def run_rows(run):
    during = run.get("load_during")
    rows = [["started (UTC)", run["started"]],
            ["CPUs (of which the run could use)",
             f"{run['cpus']} ({run.get('usable_cpus', run['cpus'])})"],
            ["1-minute load average before the run", f"{run['load_before']:.1f}"]]
    if during:
        rows.append(["during it: lowest, median, highest (samples)",
                     f"{during[0]:.1f}, {during[1]:.1f}, {during[2]:.1f} ({run['load_samples']})"])
    rows.append(["after it", f"{run['load_after']:.1f}"])
    if run.get("others_cores") is not None:
        rows.append(["other processes' CPU, cores (the machine's busy time less the run's own)",
                     f"{run['others_cores']:.3f}"])
        if run["others_cores"] >= QUIET_CORES and run.get("others_top"):
            rows.append(["the most, by name, in samples every few seconds",
                         ", ".join(f"{name} {seconds:.0f} s"
                                   for name, seconds in run["others_top"])])
    return rows


def decoder_rows(data):
    decoder = data["decoder"]
    best = decoder["sets"][-1]
    rows = [[f"Decoder: speed with the {best} kernels, times the faster of libmpg123 and "
             f"libavcodec (four 3-minute pieces: 128k joint stereo, 320k, VBR V0, 64k mono)",
             span(decoder["over_faster"][best]), "the decoder's choice here"]]
    for name in reversed([s for s in decoder["sets"][:-1] if s != "portable"]):
        rows.append([f"with {name} forced", span(decoder["over_faster"][name]),
                     "a processor without AVX2" if name == "SSE2" and best == "AVX2" else ""])
    rows.append(["in whole-process CPU time", span(decoder["process_over_faster"]), ""])
    rows.append(["the portable kernels, times libmpg123's generic core",
                 span(decoder["portable_over_generic"]), ""])
    accuracy = data["accuracy"]
    rows.append([f"Accuracy: decodes at full accuracy (the {accuracy['streams']} Layer III "
                 f"compliance streams with each kernel set)",
                 f"{accuracy['within']} of {accuracy['cases']}",
                 f"RMS at most {accuracy['rms_max']:.4f} of a 16-bit step, no sample more than "
                 f"{accuracy['diff_max']} off"])
    return rows


def cost_rows(data):
    rows = []
    for count, by_tool in data.get("pacelock_cost", {}).items():
        ours, floor, ratios = by_tool["Pacelock"], by_tool["floor"], by_tool["ratios"]
        targets = f"{int(count):,} target{'s' if int(count) > 1 else ''}"
        failed = ours.get("failed") or floor.get("failed")
        if failed:
            rows.append([f"Pacelock at /C 50, {targets}", "no figures", failed.split(":")[0]])
            continue
        if ours.get("cpu_checked", True) and floor.get("cpu_checked", True):
            cpu = f"{ours['cpu_share']:.3f} ({ours['us_per_target_s']:.1f} \u00b5s)"
            beside = f"floor {floor['cpu_share']:.3f} ({ratios['cpu']:.2f} times)"
        else:
            cpu, beside = "unchecked", "schedstat and wait4 differed by more than 10 %"
        cpulimit = by_tool.get("cpulimit")
        if cpulimit and cpulimit.get("cpu_checked", True):
            beside += f"; cpulimit, a process per target, {cpulimit['cpu_share']:.3f}"
        rows.append([f"Pacelock at /C 50 over {targets} asleep: CPU of all its threads, % of a "
                     f"core (\u00b5s per target a second)", cpu, beside])
        if ours.get("stop_ms") is None or ratios.get("stop") is None:
            continue
        notes = []
        if ours.get("all_held", True) is False or floor.get("all_held", True) is False:
            notes.append("timed for the targets held at Ctrl+C: the cycles never held all at once")
        elif any(f.get("stop_rounds", f.get("rounds")) != f.get("rounds") for f in (ours, floor)):
            notes.append(f"rounds holding every target: {ours['stop_rounds']} of "
                         f"{ours['rounds']}, floor {floor['stop_rounds']} of {floor['rounds']}")
        if not (ours.get("stop_checked", True) and floor.get("stop_checked", True)):
            notes.append("unchecked: its two instruments differed by more than 10 % or 1 ms")
        rows.append(["every target running again after Ctrl+C, ms", f"{ours['stop_ms']:.1f}",
                     f"floor {floor['stop_ms']:.1f} ({ratios['stop']:.2f} times)"
                     + "".join(f"; {note}" for note in notes)])
    for count, reasons in data.get("pacelock_cost_skipped", {}).items():
        rows.append([f"Pacelock at /C 50, {int(count):,} targets", "not measured",
                     "; ".join(reasons)])
    return rows


def pacelock_rows(data):
    pacelock = data["pacelock"]
    return [["Pacelock: largest error of the target's share of time, 1 to 99 %, points",
             f"{pacelock['max_error']['Pacelock']:.2f}",
             f"cpulimit {pacelock['max_error']['cpulimit']:.1f}"],
            ["its own CPU, % of a core", f"{pacelock['own']['Pacelock']:.3f}",
             f"cpulimit {pacelock['own']['cpulimit']:.3f}"]] + cost_rows(data)


def soundplayer_rows(data):
    players, walk = data["soundplayer"]["players"], data["soundplayer"]["walk"]
    ours = players["SoundPlayer"]
    peers = sorted(name for name in players if name != "SoundPlayer")

    def row(label, key, digits, check, kind=None):
        def value(name):
            v = players[name][key] if kind is None else players[name][key][kind]
            return f"{v:.{digits}f}" + (" (unchecked)" if check in
                                        players[name].get("disagreeing", []) else "")
        return [label, value("SoundPlayer"), ", ".join(f"{n} {value(n)}" for n in peers)]

    rows = [["SoundPlayer: every play timed to its end recorded from the sink and checked whole",
             ", ".join(ours["end_s"]), ""]]
    rows += [row(f"a 3-second piece ends after, s, {SERVERS.get(kind, 'on ' + kind)}", "end_s",
                 2, "end_s", kind) for kind in ours["end_s"]]
    rows += [row("playing: CPU, % of a core", "cpu_share", 2, None),
             row("playing: wake-ups a second", "switches_per_s", 0, "switches"),
             row("peak memory, MiB", "rss_mib", 1, "rss_kib"),
             row("first sample reaches ALSA after, ms", "first_ms", 1, None),
             ["first sample of a 1 GB file, walked from frame header to frame header before it "
              "plays, ms", f"{walk['large_ms']:.0f}",
              f"a plain loop of 1 MiB reads over the file {walk['read_ms']:.0f}"]]
    return rows


def measured(data):
    """The README's table of figures; the report holds the same."""
    rows = decoder_rows(data) + pacelock_rows(data) + soundplayer_rows(data)
    return (f"From [bench/REPORT.md](bench/REPORT.md), its run of {data['run']['started']} UTC; "
            f"medians of interleaved rounds, so compare the ratios.\n\n"
            + table(["the run", ""], run_rows(data["run"]), "ll") + "\n\n"
            + table(["measured", "ours", "beside it"], rows, "lrl"))


# ---- the report's tables

def run_table(data):
    report, rounds = data["report"], data["report"]["rounds"]
    rows = [["measured (UTC)", f"{data['run']['started']} to {report['ended']}, "
                               f"{report['minutes']:.1f} minutes"],
            ["machine", report["machine"]]] + run_rows(data["run"])[1:]
    rows += [["rounds: decoder speed; whole process", f"{rounds['decoder']}; {rounds['process']}"],
             ["rounds of a window, s: Pacelock against cpulimit; Pacelock's cost",
              f"{rounds['pacelock']} of {rounds['window']:g}; {rounds['cost']} of "
              f"{rounds['cost_window']:g}"],
             ["SoundPlayer: runs of the start; rounds of the CPU share",
              f"{rounds['runs']}; {rounds['cpu']}"]]
    return table(["the run", ""], rows, "ll")


def sweep_table(data):
    shares = data["report"]["sweep"]["shares"]
    rows = []
    for share in SHARES:
        cells = [spread(shares[tool][share][key], 2) for key in ("allowed", "share")
                 for tool in TOOLS]
        cells += [f"{shares[tool][share]['own']:.3f}" for tool in TOOLS]
        rows.append([share] + cells)
    return table(["asked %", "Pacelock could run %", "cpulimit could run %", "Pacelock CPU %",
                  "cpulimit CPU %", "Pacelock own CPU %", "cpulimit own CPU %"], rows)


def sweep_summary_table(data):
    sweep = data["report"]["sweep"]
    check = sweep["own_check"]
    low, high = sweep["over"]["cpulimit"]
    rows = [["largest deviation of the median *could run* share from the share asked, points",
             f"{sweep['error']['Pacelock']:.2f}", f"{sweep['error']['cpulimit']:.2f}"],
            ["the median *could run* share less the share asked, lowest to highest, points", "",
             f"{low:+.2f} to {high:+.2f}"],
            ["own CPU, median over all runs, % of one core", f"{sweep['own']['Pacelock']:.3f}",
             f"{sweep['own']['cpulimit']:.3f}"]]
    checks = [["runs that left their target stopped after the interrupt",
               f"{sweep['left_stopped']} of {check['runs']}"],
              ["runs whose schedstat sum over the throttler's life was within 10 % of wait4's",
               f"{check['runs'] - check['failed']} of {check['runs']}"
               + (f" (largest difference {check['largest']:.0%}: the own-CPU figures are "
                  f"unchecked)" if check["failed"] else "")]]
    return (table(["", "Pacelock", "cpulimit"], rows) + "\n\n"
            + table(["check", ""], checks, "lr"))


def cost_stop(f, tool):
    if f["stop_ms"] is None:
        return "never held" if tool == "cpulimit" and not f["ever_held"] else "none held at Ctrl+C"
    stop = f"{f['stop_ms']:.1f}" + ("" if f["all_held"] else f" ({f['held_at_interrupt']:,} held)")
    if f["stop_rounds"] < f["rounds"]:
        stop += f" ({f['stop_rounds']} of {f['rounds']} rounds)"
    return stop


def cost_table(data):
    rows = []
    for count, by_tool in data["pacelock_cost"].items():
        for tool, f in by_tool.items():
            if tool == "ratios":
                continue
            rows.append([f"{int(count):,}", tool, f"{f['threads']:,} ({f['processes']:,})",
                         f"{f['cpu_share']:.3f}", f"{f['us_per_target_s']:.1f}", cost_stop(f, tool),
                         f"{f['exit_ms']:.1f}", f"{f['rss_kib'] / 1024:.1f}",
                         "yes" if f["checks_held"] else "NO: " + "; ".join(f["problems"])])
    for count, reasons in data.get("pacelock_cost_skipped", {}).items():
        rows.append([f"{int(count):,}", "not measured", "; ".join(reasons)] + [""] * 6)
    return table(["targets", "tool", "threads (processes)", "CPU % of a core",
                  "\u00b5s of CPU per target a second", "stop ms", "exit ms", "peak RSS MiB",
                  "checked"], rows, "rllrrrrrl")


def cost_ratio_table(data):
    rows = []
    for count, by_tool in data["pacelock_cost"].items():
        ratios = by_tool["ratios"]
        stop = ratios.get("stop")
        rows.append([f"{int(count):,}", f"{ratios['cpu']:.2f}",
                     "yes" if ratios["cpu"] <= 1.25 else "NO",
                     "" if stop is None else f"{stop:.2f}",
                     "" if stop is None else ("yes" if stop <= 1.5 else "NO"),
                     ratios.get("stop_pairs", 0),
                     f"{ratios['cpulimit_cpu']:.1f}" if "cpulimit_cpu" in ratios else ""])
    return table(["targets", "CPU / floor's", "within 1.25", "stop / floor's", "within 1.5",
                  "rounds that timed both stops", "cpulimit's CPU / Pacelock's"], rows,
                 "rrlrlrr")


def players_table(data):
    players = data["report"]["soundplayer"]["players"]
    kinds = list(next(iter(players.values()))["end_s"])
    rows = [[name, spread(r["first_ms"], 1), f"{r['first_exec_ms']:.1f}"]
            + [spread(r["end_s"][kind], 2) for kind in kinds]
            + [spread(r["cpu_share"], 2), f"{r['switches_per_s']:.1f}", f"{r['rss_mib']:.1f}"]
            for name, r in players.items()]
    return table(["player", "start ms", "start from the launcher's exec ms"]
                 + [f"end s, {kind}" for kind in kinds]
                 + ["CPU % of one core", "wake-ups a second", "peak RSS MiB"], rows)


def player_checks_table(data):
    checks = data["report"]["soundplayer"]["checks"]
    plays, beyond = checks["plays"], checks["beyond"]
    rows = [["CPU share: wait4 against the process CPU clock read before the player was reaped",
             f"{checks['cpu_clock_pct']:.2f} %", "all", ""],
            ["peak RSS: wait4 against VmHWM read from /proc before the player was reaped",
             f"{checks['rss_kib']:.0f} KiB", plays["rss_kib"], beyond["rss_kib"]],
            ["context switches: wait4 against the sum of the threads' counts in /proc",
             f"{checks['switches_pct']:.1f} %", plays["switches"], beyond["switches"]],
            ["time to the end against the life from the process's start time in /proc",
             f"{checks['end_ms']:.0f} ms", plays["end_s"], beyond["end_s"]]]
    return table(["figure: instrument against second instrument", "largest difference",
                  "plays", "beyond the allowance"], rows)


def walk_table(data):
    walk = data["report"]["soundplayer"]["walk"]
    return table(["rounds", "1 GB file: first sample ms", "a plain loop of 1 MiB reads ms",
                  "3-minute file: first sample ms", "read + small + 15 ms - large, ms",
                  "largest peak RSS MiB"],
                 [[walk["rounds"], f"{walk['large_ms']:.0f}", f"{walk['read_ms']:.0f}",
                   f"{walk['small_ms']:.1f}", f"{walk['margin_ms']:.1f}",
                   f"{walk['rss_mib']:.1f}"]], "rrrrrr")


def decoder_table(data):
    decoder = data["report"]["decoder"]
    sets = decoder["sets"]
    names = [f"ours-{name}" for name in sets] + list(PEERS)
    rows = [[f] + [spread(by_decoder[d], 0) for d in names]
            + [f"{decoder['over_faster'][f][name]:.2f}" for name in sets]
            for f, by_decoder in decoder["speed"].items()]
    return table(["file"] + names + [f"{name} / faster peer" for name in sets], rows)


def decoder_check_table(data):
    decoder = data["report"]["decoder"]
    runs = [["every kernel set against both peers", ", ".join(decoder["sets"])],
            ["the portable set against libmpg123's generic core", "portable"]]
    rows = [run + [f"{difference:.2f} %", count]
            for run, (difference, count) in zip(runs, decoder["checks"])]
    return table(["run of decoder_bench", "kernel sets (the decoder's choice last)",
                  "getrusage against the process CPU clock: largest difference",
                  "decodes of 10 ms or more"], rows, "llrr")


def generic_table(data):
    rows = [[f, spread(g["ours"], 0), spread(g["libmpg123"], 0), f"{g['ratio']:.2f}"]
            for f, g in data["report"]["decoder"]["generic"].items()]
    return table(["file", "ours-portable", "libmpg123 (generic)", "ours / libmpg123"], rows)


def process_table(data):
    process = data["report"]["process"]
    rows = []
    for f, result in process["files"].items():
        seconds, ratio = result["seconds"], result["over"]
        low, high = result["faster_range"]
        rows.append([f, f"{seconds['ours']:.3f}", f"{seconds['mpg123']:.3f}",
                     f"{seconds['avcodec']:.3f}", f"{ratio['mpg123']:.2f}",
                     f"{ratio['avcodec']:.2f}",
                     f"{ratio['faster']:.2f} ({low:.2f}\u2013{high:.2f})"])
    return (table(["file", "ours s", "libmpg123 s", "libavcodec s", "libmpg123 / ours",
                   "libavcodec / ours", "faster peer / ours"], rows) + "\n\n"
            + table(["check", "largest difference"],
                    [["wait4 against the process CPU clock read before each process was reaped",
                      f"{100 * process['difference']:.2f} %"]]))


def accuracy_table(data):
    accuracy = data["report"]["accuracy"]
    rows = [[name, f"{rms:.4f}", largest,
             "yes" if passed and rms < 0.289 and largest <= 2 else "NO"]
            for name, rms, largest, passed in accuracy["streams"]]
    refused, of = accuracy["refused"]
    return (table(["stream", "RMS", "max abs difference", "full accuracy"], rows, "lrrl")
            + "\n\n" + table(["streams of kinds the decoder refuses", "refused with their message"],
                             [[of, f"{refused} of {of}"]], "rr"))


TABLES = {"measured": measured, "run": run_table, "sweep": sweep_table,
          "sweep-summary": sweep_summary_table, "cost": cost_table,
          "cost-ratios": cost_ratio_table, "players": players_table,
          "player-checks": player_checks_table, "walk": walk_table, "decoder": decoder_table,
          "decoder-checks": decoder_check_table, "generic": generic_table,
          "process": process_table, "accuracy": accuracy_table}


def rendered(text, data):
    """`text` with every table between its markers written from `data`."""
    def block(match):
        name = match.group(2)
        if name not in TABLES:
            raise SystemExit(f"no table is called {name}")
        return match.group(1) + TABLES[name](data) + "\n" + match.group(4)
    return BLOCK.sub(block, text)


# ---- plots

def plots(out, data):
    try:
        import matplotlib
    except ImportError:
        sys.exit("--plots needs python3-matplotlib (bash tools/install-deps.sh bench; "
                 "Debian's belongs to /usr/bin/python3)")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    report = data["report"]
    plt.rcParams.update({"font.size": 8})
    colours = {"Pacelock": "tab:blue", "cpulimit": "tab:orange"}

    figure, axes = plt.subplots(2, 1, figsize=(7, 3.6), sharex=True, sharey=True)
    for axis, tool in zip(axes, TOOLS):
        trace = report["traces"][tool]
        axis.step([p[0] for p in trace], [p[1] for p in trace], where="post",
                  color=colours[tool], linewidth=0.9)
        axis.axhline(25, color="grey", linestyle=":", linewidth=0.8)
        axis.set_ylabel(f"{tool}\nCPU %")
        axis.set_ylim(-5, 105)
    axes[1].set_xlabel("seconds (50 ms steps); dotted: the 25 % asked for")
    figure.suptitle("Target's CPU use at 25 %", fontsize=9)
    figure.tight_layout()
    figure.savefig(os.path.join(out, "report-duty-cycle.png"), dpi=90)
    plt.close(figure)

    shares = report["sweep"]["shares"]
    figure, both_axes = plt.subplots(1, 2, figsize=(7, 3), sharey=True)
    for axis, key, label in zip(both_axes, ("allowed", "share"),
                                ("share of time the target could run, %",
                                 "CPU share the target got, %")):
        for tool in TOOLS:
            got = [shares[tool][s][key] for s in SHARES]
            axis.errorbar([int(s) for s in SHARES], [g[0] for g in got],
                          yerr=[[g[0] - g[1] for g in got], [g[2] - g[0] for g in got]],
                          marker="o", markersize=3, capsize=2, label=tool, color=colours[tool])
        axis.plot([0, 100], [0, 100], color="grey", linestyle=":", linewidth=0.8)
        axis.set_xlabel("share asked for, %")
        axis.set_title(label, fontsize=8)
    both_axes[0].set_ylabel("% (median, min\u2013max)")
    both_axes[0].legend()
    figure.tight_layout()
    figure.savefig(os.path.join(out, "report-shares.png"), dpi=90)
    plt.close(figure)

    speed = report["decoder"]["speed"]
    files = list(speed)
    decoders = [f"ours-{name}" for name in report["decoder"]["sets"]] + list(PEERS)
    figure, axis = plt.subplots(figsize=(7, 3))
    width = 0.8 / len(decoders)
    for i, decoder in enumerate(decoders):
        values = [speed[f][decoder] for f in files]
        axis.bar([x + (i - (len(decoders) - 1) / 2) * width for x in range(len(files))],
                 [v[0] for v in values], width,
                 yerr=[[v[0] - v[1] for v in values], [v[2] - v[0] for v in values]], capsize=2,
                 label=decoder)
    axis.set_xticks(range(len(files)), files)
    axis.set_ylabel("seconds of audio per CPU second")
    axis.legend()
    figure.tight_layout()
    figure.savefig(os.path.join(out, "report-decoders.png"), dpi=90)
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", default=DATA)
    parser.add_argument("--out", default=HERE)
    parser.add_argument("--plots", action="store_true")
    parser.add_argument("--check", action="store_true",
                        help="write nothing; fail where a file does not hold the data's tables")
    args = parser.parse_args()
    with open(args.data) as f:
        data = json.load(f)
    paths = [os.path.join(args.out, "REPORT.md")]
    if os.path.abspath(args.data) == DATA:
        paths.append(README)
    stale = []
    for path in paths:
        # A report elsewhere (bench/measure.py --quick) starts from the committed one's words.
        with open(path if os.path.exists(path) else os.path.join(HERE, "REPORT.md")) as f:
            text = f.read()
        written = rendered(text, data)
        if args.check:
            stale += [f"{path}: {old[1]}" for old, new in zip(BLOCK.findall(text),
                                                              BLOCK.findall(written))
                      if old != new]
        elif written != text:
            with open(path, "w") as f:
                f.write(written)
    if stale:
        sys.exit("not what bench/report-data.json gives (python3 bench/render.py writes it):\n  "
                 + "\n  ".join(stale))
    if args.plots and not args.check:
        plots(args.out, data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
