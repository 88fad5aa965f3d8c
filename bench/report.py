#!/usr/bin/env python3
"""Runs the benchmarks and writes bench/REPORT.md with its plots (bench/report-*.png).

  decoder speed     bench/decoder_bench: ours with every kernel set this processor runs,
                    libmpg123 and libavcodec on the four pieces of bench/make_material.sh, in
                    interleaved rounds; the portable set against libmpg123's generic core
  whole process     bench/process_bench.py: mp3dec against programs on libmpg123 and libavcodec
  accuracy          mp3_test's compliance cases: RMS and largest difference per stream and set
  Pacelock          bench/pacelock_bench.py: against cpulimit at 1 to 99 %, interleaved rounds,
                    and the target's CPU use in 50 ms steps at 25 %; bench/pacelock_cost.py:
                    its CPU (every thread), memory and the time from Ctrl+C until every target
                    runs again over 1 to 10,000 sleeping targets, beside the floor of its
                    design (bench/pacelock_floor.c) and cpulimit
  SoundPlayer       bench/soundplayer_bench.py: start-up, time to the end on PulseAudio at low
                    and high latency and on PipeWire (every play recorded and checked whole),
                    CPU share, wake-ups and peak memory against mpg123 and aplay, interleaved

The report says what the machine did during the run (processors, load before, during and after,
other processes' CPU time), all read from it. It opens with the figures the README states, and
writes them, from this run, into the README's "Measured" section between its markers and into
bench/report-data.json, from which `--readme` writes that section again (bench/report_test.py
checks that the README's section is the data's).

Usage: python3 bench/report.py [--quick] [--build DIR] [--cost-targets N,N...] [--readme]
  --quick   one round of everything, written to DIR/report-quick (REPORT.md, plots, data and
            the README section); the committed files are left alone
  --build   the bench preset's build directory (default build/bench)
  --cost-targets  the numbers of sleeping targets of Pacelock's cost (default 1,100 with
            --quick, else 1,100,1000,10000)
  --readme  only write the README's section from bench/report-data.json
Installs what it needs (tools/install-deps.sh --report), builds the bench preset and takes
about 15 minutes on two cores.
"""
import argparse
import datetime
import json
import os
import platform
import re
import statistics
import subprocess
import sys
import textwrap
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.path.join(ROOT, "build", "bench")
SHARES = [1, 5, 10, 25, 50, 75, 90, 95, 99]
TOOLS = ("Pacelock", "cpulimit")


def run(*command, **kwargs):
    return subprocess.run(command, check=True, cwd=ROOT, **kwargs)


def machine():
    model = "unknown processor"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        memory_gib = int(f.readline().split()[1]) / 2**20
    debian = open("/etc/debian_version").read().strip() if os.path.exists("/etc/debian_version") else "?"
    return (f"{model}, {os.cpu_count()} CPUs, {memory_gib:.0f} GiB; Linux {platform.release()}, "
            f"Debian {debian}")


def spread(values):
    """median, min, max."""
    return statistics.median(values), min(values), max(values)


# ---- measurements

FILES = ("128k-joint.mp3", "320k.mp3", "vbr-v0.mp3", "64k-mono.mp3")
PEERS = ("libmpg123", "libavcodec")


def kernel_sets():
    """The decoder's kernel sets that this processor runs, the preferred one last."""
    arch = platform.machine().lower()
    if arch in ("x86_64", "amd64"):
        with open("/proc/cpuinfo") as f:
            flags = next((line.split(":", 1)[1].split() for line in f
                          if line.startswith("flags")), [])
        return ["portable", "SSE2"] + (["AVX2"] if {"avx2", "fma", "bmi2"} <= set(flags) else [])
    if arch in ("aarch64", "arm64"):
        return ["portable", "NEON"]
    return ["portable"]


# The check of decoder_bench's figures, one entry per run of it: the largest relative
# difference it saw between its two counts of a timed decode's CPU time (the process CPU clock
# and getrusage, both over every thread of the process).
DECODER_CHECKS = []


def decoder_bench(rounds, results, *options):
    """{(file, decoder): [audio seconds per CPU second, per round]}; decoders "ours-SET" (or
    "ours" for one set), "libmpg123", "libavcodec"."""
    files = [os.path.join(HERE, "material", name) for name in FILES]
    printed = run(os.path.join(BUILD, "bench", "decoder_bench"), "--rounds", str(rounds),
                  "--results", results, *options, *files, stdout=subprocess.PIPE,
                  text=True).stdout
    check = re.search(r"^check: .* at most ([0-9.]+) % over ([0-9]+) timed decodes$", printed,
                      re.MULTILINE)
    DECODER_CHECKS.append((float(check.group(1)), int(check.group(2))))
    speed = {}
    with open(results) as f:
        for line in f:
            name, decoder, audio, *cpu = line.rstrip("\n").split("\t")
            speed[(name, decoder)] = [float(audio) / float(c) for c in cpu]
    return speed


def over_faster_peer(speed, file, decoder):
    """Median over the rounds of ours / the faster peer of that round (speeds, so above 1: ours
    is faster); the rounds are interleaved, so each ratio compares decoders under one load."""
    peers = zip(*(speed[(file, peer)] for peer in PEERS))
    return statistics.median(ours / max(round_peers)
                             for ours, round_peers in zip(speed[(file, decoder)], peers))


def decoder_speed(rounds):
    sets = kernel_sets()
    speed = decoder_bench(rounds, os.path.join(BUILD, "decoder_bench.tsv"), "--kernels",
                          ",".join(sets))
    if len(sets) == 1:
        speed = {(f, "ours-portable" if d == "ours" else d): v for (f, d), v in speed.items()}
    # The portable set against libmpg123's C core without vector code.
    generic = decoder_bench(rounds, os.path.join(BUILD, "decoder_bench-generic.tsv"),
                            "--kernels", "portable", "--mpg123-core", "generic")
    return sets, speed, generic


def process_speed(rounds):
    sys.path.insert(0, HERE)
    import process_bench
    files = [os.path.join(HERE, "material", name) for name in FILES]
    result = dict(process_bench.measure(BUILD, files, rounds))
    return result, process_bench.LARGEST_DIFFERENCE[0]


def pacelock_cost(counts, rounds, seconds):
    sys.path.insert(0, HERE)
    import pacelock_cost as cost
    results = cost.run(os.path.join(BUILD, "Pacelock", "Pacelock"),
                       os.path.join(BUILD, "bench", "pacelock_floor"),
                       os.path.join(BUILD, "bench", "pacelock_targets"), counts, rounds, seconds,
                       log=lambda line: print("  " + line, flush=True))
    return results, cost.summary(results)


def accuracy():
    out = os.path.join(BUILD, "conformance.json")
    run(os.path.join(BUILD, "mp3", "mp3_test"), "--gtest_filter=Layer3/ConformanceTest.*:*RefusalTest*",
        f"--gtest_output=json:{out}", stdout=subprocess.DEVNULL)
    with open(out) as f:
        report = json.load(f)
    streams, refused = [], []
    for suite in report["testsuites"]:
        for case in suite["testsuite"]:
            stream = case.get("value_param", case["name"]).strip('"')
            if "rms" in case:
                streams.append((stream, float(case["rms"]),
                                int(case["max_diff"]), not case.get("failures")))
            else:
                refused.append((stream, not case.get("failures")))
    return streams, refused


def pacelock(rounds, seconds):
    sys.path.insert(0, HERE)
    import pacelock_bench as bench
    pacelock_exe = os.path.join(BUILD, "Pacelock", "Pacelock")
    busy = os.path.join(BUILD, "Pacelock", "pacelock_busy")
    traces = {tool: bench.trace(tool, pacelock_exe, busy, 25) for tool in TOOLS}
    sweep = {(tool, share): [] for tool in TOOLS for share in SHARES}
    for _ in range(rounds):
        for share in SHARES:
            for tool in TOOLS:
                sweep[(tool, share)].append(bench.measure(tool, pacelock_exe, busy, share, seconds))
    return traces, sweep


def soundplayer(runs, cpu_rounds):
    sys.path.insert(0, HERE)
    import soundplayer_bench as bench
    return bench.compare_players(os.path.join(BUILD, "SoundPlayer", "SoundPlayer"),
                                 os.path.join(BUILD, "mp3dec", "mp3dec"), runs, cpu_rounds)


# ---- the machine while the run goes on

def proc_processes():
    """{pid: (command name, parent pid, CPU clock ticks so far)} of every process now."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except (FileNotFoundError, ProcessLookupError):
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        found[int(entry)] = (name, int(fields[1]), int(fields[11]) + int(fields[12]))
    return found


def machine_busy_seconds():
    """CPU seconds the whole machine has spent busy since boot (/proc/stat: all but idle and
    iowait)."""
    with open("/proc/stat") as f:
        ticks = [int(v) for v in f.readline().split()[1:]]
    return (sum(ticks) - ticks[3] - ticks[4]) / os.sysconf("SC_CLK_TCK")


def own_cpu_seconds():
    """CPU seconds of this process and of its children that have ended (wait4)."""
    t = os.times()
    return t.user + t.system + t.children_user + t.children_system


class MachineWatch:
    """Samples the load while the run goes on: the 1-minute load average every `period`
    seconds, and which processes outside this run took CPU time (from /proc/PID/stat, by
    name). Over the whole run, the CPU time of other processes is the machine's busy time
    (/proc/stat) less this run's own (this process and its ended children, wait4); the
    sampled names are a second look, which misses processes that came and went between two
    samples."""

    def __init__(self, period=5.0):
        self.period, self.samples, self.others = period, [], {}
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)

    def start(self):
        self.started = time.monotonic()
        self.busy_start, self.own_start = machine_busy_seconds(), own_cpu_seconds()
        self.load_before = os.getloadavg()
        self.previous = proc_processes()
        self.thread.start()
        return self

    def ours(self, processes):
        mine, children = {os.getpid()}, {}
        for pid, (_, parent, _) in processes.items():
            children.setdefault(parent, []).append(pid)
        pending = [os.getpid()]
        while pending:
            for child in children.get(pending.pop(), []):
                if child not in mine:
                    mine.add(child)
                    pending.append(child)
        return mine

    def watch(self):
        while not self.stopping.wait(self.period):
            self.samples.append(os.getloadavg()[0])
            now = proc_processes()
            mine = self.ours(now)
            for pid, (name, _, ticks) in now.items():
                if pid in mine:
                    continue
                earlier = self.previous.get(pid)
                used = ticks - earlier[2] if earlier and earlier[0] == name else ticks
                if used > 0:
                    self.others[name] = self.others.get(name, 0) + used
            self.previous = now

    def stop(self):
        self.stopping.set()
        self.thread.join()
        wall = time.monotonic() - self.started
        others = max(0.0, (machine_busy_seconds() - self.busy_start)
                     - (own_cpu_seconds() - self.own_start))
        tick = os.sysconf("SC_CLK_TCK")
        top = sorted(self.others.items(), key=lambda item: -item[1])[:4]
        return {"cpus": os.cpu_count(), "usable_cpus": len(os.sched_getaffinity(0)),
                "load_before": self.load_before[0], "load_after": os.getloadavg()[0],
                "load_during": ([min(self.samples), statistics.median(self.samples),
                                 max(self.samples)] if self.samples else None),
                "load_samples": len(self.samples),
                "others_cores": others / wall,
                "others_sampled_cores": sum(self.others.values()) / tick / wall,
                "others_top": [[name, ticks / tick] for name, ticks in top]}


# Below this many cores of other processes' CPU time on average, nothing else ran to speak of.
QUIET_CORES = 0.05


def noise_text(run):
    """What the run measured of the machine, in words: only what `run` holds."""
    cpus = run["cpus"]
    text = f"{cpus} CPU{'s' if cpus != 1 else ''}"
    if run.get("usable_cpus") not in (None, cpus):
        text += f", of which this run could use {run['usable_cpus']}"
    text += f"; 1-minute load average {run['load_before']:.1f} before the run"
    if run.get("load_during"):
        low, middle, high = run["load_during"]
        text += (f", {low:.1f} to {high:.1f} during it (median {middle:.1f} over "
                 f"{run['load_samples']} samples)")
    text += f", {run['load_after']:.1f} after"
    others = run.get("others_cores")
    if others is None:
        return text + "."
    if others < QUIET_CORES:
        return (text + f". Nothing else ran to speak of: other processes took {others:.3f} of "
                f"a core on average (the machine's busy time less this run's own).")
    names = ", ".join(f"{name} {seconds:.0f} s" for name, seconds in run["others_top"])
    return (text + f". Other processes ran beside it: they took {others:.2f} of a core on "
            f"average (the machine's busy time less this run's own)"
            + (f"; the most, by name, in samples every few seconds: {names}" if names else "")
            + ".")


# ---- the README's "Measured" section, written from the run's data

MEASURED_BEGIN = "<!-- measured:begin: written by bench/report.py from bench/report-data.json -->"
MEASURED_END = "<!-- measured:end -->"
SERVER_WORDS = {"pulse-low-latency": "on PulseAudio at low latency",
                "pulse-high-latency": "at high latency", "pipewire": "on PipeWire"}


def span(pair, digits=2):
    low, high = pair
    return f"{low:.{digits}f}" if f"{low:.{digits}f}" == f"{high:.{digits}f}" else \
        f"{low:.{digits}f}-{high:.{digits}f}"


def bullet(text):
    return textwrap.fill(text, width=98, subsequent_indent="  ", break_long_words=False,
                         break_on_hyphens=False)


def pacelock_cost_words(cost, skipped):
    """Pacelock's cost beside the floor's: a CPU figure only where its check against wait4
    held in every round, a stop time marked where its two instruments disagreed."""
    parts = []
    for count, by_tool in cost.items():
        ours, floor, ratios = by_tool["Pacelock"], by_tool["floor"], by_tool["ratios"]
        part = f"{int(count):,} target{'s' if int(count) > 1 else ''}: "
        failed = ours.get("failed") or floor.get("failed")
        if failed:
            parts.append(part + "no figures, since " + failed.split(":")[0].replace(
                "ended", "had ended") + " (see the report)")
            continue
        if ours.get("cpu_checked", True) and floor.get("cpu_checked", True):
            part += (f"{ours['cpu_share']:.3f} % of a core ({ours['us_per_target_s']:.1f} "
                     f"\u00b5s per target a second), {ratios['cpu']:.2f} times the floor's "
                     f"{floor['cpu_share']:.3f} %")
        else:
            part += "no CPU figure (its schedstat sum did not agree with wait4 within 10 %)"
        if ours.get("stop_ms") is not None and ratios.get("stop") is not None:
            part += (f", every target running {ours['stop_ms']:.1f} ms after Ctrl+C, "
                     f"{ratios['stop']:.2f} times the floor's {floor['stop_ms']:.1f} ms")
            if ours.get("all_held", True) is False or floor.get("all_held", True) is False:
                part += (" (timed for the targets held at Ctrl+C: the threads' cycles never "
                         "held all of them at once)")
            elif any(f.get("stop_rounds", f.get("rounds")) != f.get("rounds")
                     for f in (ours, floor)):
                part += (f" (over the rounds in which every target was held at Ctrl+C: "
                         f"{ours['stop_rounds']} of {ours['rounds']} of Pacelock's, "
                         f"{floor['stop_rounds']} of {floor['rounds']} of the floor's)")
            if not (ours.get("stop_checked", True) and floor.get("stop_checked", True)):
                # Data of record from before the targets noted their own times name no
                # instruments: theirs were /proc and the kernel's reports.
                instruments = ours.get("stop_instruments",
                                       "/proc and the kernel's reports of the targets continuing")
                part += (f" (unchecked: in some round {instruments} differed by more than 10 % "
                         f"or 1 ms)")
        if "cpulimit" in by_tool and by_tool["cpulimit"].get("cpu_checked", True):
            part += f" (cpulimit, one process per target: {by_tool['cpulimit']['cpu_share']:.3f} %)"
        parts.append(part)
    text = ("At /C 50 over sleeping targets, beside the floor of its design (a bare thread per "
            "target that only stops and continues it, `bench/pacelock_floor.c`), its CPU over "
            "all its threads is " + "; ".join(parts) + ".")
    for count, reasons in skipped.items():
        text += f" {int(count):,} targets were not measured: {'; '.join(reasons)}."
    return text


def readme_section(data):
    """The text between the README's markers, from `data` (bench/report-data.json)."""
    run, decoder = data["run"], data["decoder"]
    best, others = decoder["sets"][-1], [s for s in decoder["sets"][:-1] if s != "portable"]
    lines = [f"From [bench/REPORT.md](bench/REPORT.md), its run of {run['started']} UTC "
             f"({noise_text(run)[:-1]}; medians of interleaved rounds, so compare the ratios):"]
    lines[0] = textwrap.fill(lines[0], width=98, break_long_words=False, break_on_hyphens=False)
    lines.append("")
    lines.append(bullet(
        f"- **Decoder**: {span(decoder['over_faster'][best])} times the speed of the faster of "
        f"libmpg123 and libavcodec on four three-minute pieces (128k joint stereo, 320k, VBR "
        f"V0, 64k mono) with the {best} kernels, "
        + "".join(f"{span(decoder['over_faster'][name])} times with {name} forced"
                  + (" (a processor without AVX2)" if name == "SSE2" and best == "AVX2" else "")
                  + ", " for name in reversed(others))
        + f"and {span(decoder['process_over_faster'])} times in whole-process CPU time; the "
        f"portable kernels {span(decoder['portable_over_generic'])} times libmpg123's generic "
        f"core."))
    accuracy = data["accuracy"]
    lines.append(bullet(
        f"- **Accuracy**: {accuracy['within']} of {accuracy['cases']} decodes (the "
        f"{accuracy['streams']} Layer III compliance streams with each kernel set) reach full "
        f"accuracy (RMS at most {accuracy['rms_max']:.4f} of a 16-bit step, no sample more "
        f"than {accuracy['diff_max']} off)."))
    pacelock = data["pacelock"]
    text = (f"- **Pacelock** keeps its target's share of time within "
            f"{pacelock['max_error']['Pacelock']:.2f} points of the share asked for from 1 to "
            f"99 %, where cpulimit strays by up to {pacelock['max_error']['cpulimit']:.1f} "
            f"points; its own CPU is {pacelock['own']['Pacelock']:.3f} % of a core against "
            f"cpulimit's {pacelock['own']['cpulimit']:.3f} %.")
    if data.get("pacelock_cost"):
        text += " " + pacelock_cost_words(data["pacelock_cost"],
                                          data.get("pacelock_cost_skipped", {}))
    lines.append(bullet(text))
    players, walk = data["soundplayer"]["players"], data["soundplayer"]["walk"]
    ours, peers = players["SoundPlayer"], sorted(name for name in players if name != "SoundPlayer")

    def beside(key, digits, kind=None):
        def value(name):
            v = players[name][key] if kind is None else players[name][key][kind]
            return f"{v:.{digits}f}"
        return value("SoundPlayer"), "(" + ", ".join(f"{n} {value(n)}" for n in peers) + ")"

    ends = []
    for kind in ours["end_s"]:
        mine, theirs = beside("end_s", 2, kind)
        ends.append(f"{mine} s {SERVER_WORDS.get(kind, 'on ' + kind)} {theirs}")
    cpu, cpu_peers = beside("cpu_share", 2)
    wakes, wake_peers = beside("switches_per_s", 0)
    rss, rss_peers = beside("rss_mib", 1)
    first, first_peers = beside("first_ms", 1)
    kinds = list(ours["end_s"])
    servers = ("PulseAudio with its sink at low and at high latency and on PipeWire"
               if kinds == list(SERVER_WORDS) else ", ".join(kinds))
    lines.append(bullet(
        f"- **SoundPlayer** delivers every sample on {servers}: every play timed to its end was recorded from the sink and checked whole. A "
        f"3-second piece ends after {', '.join(ends[:-1])} and {ends[-1]}. Playing, it uses "
        f"{cpu} % of a core {cpu_peers} and wakes {wakes} times a second {wake_peers}, and "
        f"peaks at {rss} MiB {rss_peers}. Its first sample reaches ALSA after {first} ms "
        f"{first_peers}. On a 1 GB file, which it walks from frame header to frame header "
        f"before it plays, its first sample comes after {walk['large_ms']:.0f} ms: a plain "
        f"loop of 1 MiB reads over the file takes {walk['read_ms']:.0f} ms."
        + unchecked_words(players)))
    return "\n".join(lines)


def unchecked_words(players):
    """The figures whose second instrument disagreed in this run, by player; none: nothing."""
    off = [f"{name}'s {', '.join(CHECKED_FIGURES[kind] for kind in r['disagreeing'])}"
           for name, r in players.items() if r.get("disagreeing")]
    return (f" Unchecked (their second instrument disagreed in this run): {'; '.join(off)}."
            if off else "")


def replace_between_markers(text, body):
    """`text` with what stands between the measured-section markers replaced by `body`."""
    start, end = text.index(MEASURED_BEGIN), text.index(MEASURED_END)
    return text[:start + len(MEASURED_BEGIN)] + "\n" + body + "\n" + text[end:]


def between_markers(text):
    start, end = text.index(MEASURED_BEGIN), text.index(MEASURED_END)
    return text[start + len(MEASURED_BEGIN):end].strip("\n")


# ---- plots

def plots(out, sets, speed, traces, sweep):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    plt.rcParams.update({"font.size": 8})
    colours = {"Pacelock": "tab:blue", "cpulimit": "tab:orange"}

    figure, axes = plt.subplots(2, 1, figsize=(7, 3.6), sharex=True, sharey=True)
    for axis, tool in zip(axes, TOOLS):
        t = [p[0] for p in traces[tool]]
        cpu = [p[1] for p in traces[tool]]
        axis.step(t, cpu, where="post", color=colours[tool], linewidth=0.9)
        axis.axhline(25, color="grey", linestyle=":", linewidth=0.8)
        axis.set_ylabel(f"{tool}\nCPU %")
        axis.set_ylim(-5, 105)
    axes[1].set_xlabel("seconds (50 ms steps); dotted: the 25 % asked for")
    figure.suptitle("Target's CPU use at 25 %", fontsize=9)
    figure.tight_layout()
    figure.savefig(os.path.join(out, "report-duty-cycle.png"), dpi=90)
    plt.close(figure)

    figure, both_axes = plt.subplots(1, 2, figsize=(7, 3), sharey=True)
    for axis, key, label in zip(both_axes, ("allowed", "share"),
                                ("share of time the target could run, %",
                                 "CPU share the target got, %")):
        for tool in TOOLS:
            got = [spread([r[key] for r in sweep[(tool, s)]]) for s in SHARES]
            axis.errorbar(SHARES, [g[0] for g in got],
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

    decoders = [f"ours-{name}" for name in sets] + list(PEERS)
    figure, axis = plt.subplots(figsize=(7, 3))
    width = 0.8 / len(decoders)
    for i, decoder in enumerate(decoders):
        values = [spread(speed[(f, decoder)]) for f in FILES]
        axis.bar([x + (i - (len(decoders) - 1) / 2) * width for x in range(len(FILES))],
                 [v[0] for v in values], width,
                 yerr=[[v[0] - v[1] for v in values], [v[2] - v[0] for v in values]], capsize=2,
                 label=decoder)
    axis.set_xticks(range(len(FILES)), FILES)
    axis.set_ylabel("seconds of audio per CPU second")
    axis.legend()
    figure.tight_layout()
    figure.savefig(os.path.join(out, "report-decoders.png"), dpi=90)
    plt.close(figure)


# ---- the report

def report_data(info, decoder, process, cost, streams, sweep, players):
    """The figures the README states, from this run: what bench/report-data.json holds."""
    sets, speed, generic = decoder
    process_result, _ = process
    cost_summary = cost[1]

    def pair(values):
        return [min(values), max(values)]

    errors = {tool: max(abs(statistics.median([r["allowed"] for r in sweep[(tool, s)]]) - s)
                        for s in SHARES) for tool in TOOLS}
    own = {tool: statistics.median([r["own"] for s in SHARES for r in sweep[(tool, s)]])
           for tool in TOOLS}
    players_data = {}
    for name, r in players.items():
        players_data[name] = {
            "first_ms": statistics.median(r["first_ms"]),
            "end_s": {kind: statistics.median(v) for kind, v in r["end_s"].items()},
            "cpu_share": statistics.median(r["cpu_share"]),
            "switches_per_s": statistics.median(r["switches_per_s"]),
            "rss_mib": max(r["rss_kib"]) / 1024,
            "disagreeing": sorted(kind for kind, pairs in player_checks(r).items()
                                  if pairs["disagreeing"])}
    walk = players["SoundPlayer"]["walk"]
    return {
        "run": info["run"],
        "decoder": {
            "sets": sets,
            "over_faster": {name: pair([over_faster_peer(speed, f, f"ours-{name}")
                                        for f in FILES]) for name in sets},
            "portable_over_generic": pair([over_generic(generic, f) for f in FILES]),
            "process_over_faster": pair([process_result[f]["over"]["faster"] for f in FILES])},
        "accuracy": {"within": sum(ok for *_, ok in streams), "cases": len(streams),
                     "streams": len({s[0].strip("()").split(",")[0] for s in streams}),
                     "rms_max": max(s[1] for s in streams), "diff_max": max(s[2] for s in streams)},
        "pacelock": {"max_error": errors, "own": own},
        "pacelock_cost": {str(count): by_tool for count, by_tool in cost_summary.items()},
        "pacelock_cost_skipped": {str(count): result["skipped"]
                                  for count, result in cost[0].items() if result["skipped"]},
        "soundplayer": {"players": players_data,
                        "walk": {"large_ms": statistics.median(walk["large_ms"]),
                                 "read_ms": statistics.median(walk["read_ms"])}},
    }


# The figures of a player whose second instrument is in its "pairs", by the names the report
# gives them.
CHECKED_FIGURES = {"rss_kib": "peak RSS", "switches": "wake-ups", "end_s": "time to the end"}


def player_checks(result):
    """{kind: {"pairs": [(figure, check)], "disagreeing": the pairs beyond the allowance, "most":
    the largest difference, absolute}} of a player's result from compare_players."""
    sys.path.insert(0, HERE)
    import soundplayer_bench as bench
    checks = {}
    for kind, pairs in result["pairs"].items():
        checks[kind] = {"pairs": pairs, "disagreeing": bench.disagreeing(kind, pairs),
                        "most": max((abs(a - b) for a, b in pairs), default=0.0)}
    return checks


def second_instruments_words(players):
    """How each SoundPlayer figure's second instrument agreed, over the plays of every player."""
    checks = [player_checks(r) for r in players.values()]

    def most(kind):
        return max(c[kind]["most"] for c in checks)

    def relative(kind):
        return max((abs(a - b) / a for c in checks for a, b in c[kind]["pairs"] if a),
                   default=0.0)

    plays = {kind: sum(len(c[kind]["pairs"]) for c in checks) for kind in CHECKED_FIGURES}
    wrong = {kind: sum(len(c[kind]["disagreeing"]) for c in checks) for kind in CHECKED_FIGURES}
    text = (f"Checks by a second instrument, over the plays of every player: the peak RSS "
            f"(wait4) and VmHWM read from /proc before the player was reaped differ by at most "
            f"{most('rss_kib'):.0f} KiB ({plays['rss_kib']} plays); the context switches "
            f"(wait4) and the sum of the threads' counts in /proc by at most "
            f"{100 * relative('switches'):.1f} % ({plays['switches']} plays; a thread that "
            f"ended between two readings lacks its last ones); the time to the end and the "
            f"life from the process's start time in /proc by at most "
            f"{1000 * most('end_s'):.0f} ms ({plays['end_s']} plays; /proc counts in 10 ms "
            f"ticks). ")
    off = [f"{CHECKED_FIGURES[kind]} in {count} of {plays[kind]}" for kind, count in wrong.items()
           if count]
    text += (f"Beyond the allowances of bench/soundplayer_bench.py: {', '.join(off)}; the "
             f"README leaves those figures unchecked. " if off else
             "Every pair within the allowances of bench/soundplayer_bench.py. ")
    starts = ", ".join(f"{name} {statistics.median(r['first_exec_ms']):.1f} ms"
                       for name, r in players.items())
    return text + (f"The start, timed also from the launcher's exec (a second clock, without "
                   f"the launcher's own spawn): {starts}.")


def walk_figures(walk):
    return (f"on a 1 GB file, first sample after {statistics.median(walk['large_ms']):.0f} ms, "
            f"against a plain loop of 1 MiB reads over it in "
            f"{statistics.median(walk['read_ms']):.0f} ms and the 3-minute file's first sample "
            f"after {statistics.median(walk['small_ms']):.1f} ms (read + small + 15 ms - large: "
            f"{walk['margin_ms']:.1f} ms)")


def over_generic(generic, file):
    """Median over the rounds of the portable set's speed / libmpg123's (generic core)."""
    return statistics.median(o / m for o, m in zip(generic[(file, "ours")],
                                                   generic[(file, "libmpg123")]))


def own_check_words(sweep):
    runs = [r for rs in sweep.values() for r in rs]
    failed = [r for r in runs if not r["own_agrees"]]
    if not failed:
        return (f" Check: in all {len(runs)} runs the schedstat sum over the throttler's life "
                f"up to the window's end was within 10 % of wait4's figure for the same life.")
    return (f" Check: in {len(failed)} of {len(runs)} runs the schedstat sum over the "
            f"throttler's life up to the window's end was NOT within 10 % of wait4's figure for "
            f"the same life (largest difference "
            f"{max(abs(r['own_life_schedstat_s'] / r['own_life_wait4_s'] - 1) for r in failed):.0%}"
            f"): the own-CPU figures are unchecked.")


def cost_section(add, cost, rounds):
    results, summary = cost
    add("### Pacelock's cost per target, beside the floor of its design")
    add("")
    add(f"bench/pacelock_cost.py: Pacelock at `/C 50` over sleeping targets "
        f"(bench/pacelock_targets.c: processes waiting in epoll_wait on nothing), beside "
        f"the floor of its design (bench/pacelock_floor.c: one thread per target that only "
        f"sends SIGSTOP and SIGCONT through a pidfd on the same duty cycle and waits in ppoll "
        f"on one eventfd that SIGINT's handler writes; no output, no checks) and, up to "
        f"{100} targets, cpulimit (one `cpulimit -l 50` process per target), "
        f"{rounds['cost']} interleaved rounds (Pacelock, floor, cpulimit, Pacelock, ...) of a "
        f"{rounds['cost_window']:g} s window after 1 s to settle. *CPU* is the tool's CPU "
        f"time over the window, over every thread of every process of it (the sum of "
        f"/proc/PID/task/*/schedstat), as a share of one core; *checked* says whether, in "
        f"every round, that sum over the tool's life up to a reading before the interrupt was "
        f"within 10 % of wait4's figure for the same life (its whole life less what the "
        f"process clock counted after that reading). *Stop* is the time from SIGINT (Ctrl+C), "
        f"sent while every target is held (a scan of /proc/PID/stat finds them all stopped, "
        f"and none is reported continuing meanwhile; where the threads' cycles, each begun "
        f"with its thread, never held all at once, after 5 s, and for the targets then held: "
        f"their number in brackets), until every target has run again: the latest of the "
        f"times each target held went back to sleep after Ctrl+C, by the kernel's scheduler "
        f"(perf's trace of sched:sched_switch away from a target in state S, on "
        f"CLOCK_MONOTONIC), checked against the targets' own clocks (each target notes when it "
        f"runs again after a stop, just before it sleeps again) within 10 % or 1 ms. "
        f"The kernel's reports of the targets continuing, taken as they come by the targets' "
        f"parents (groups of 100, so that no waitid looks through more children), tell which "
        f"were held; nothing reads anything per target while they continue. The stop is the "
        f"median over "
        f"the rounds that held every target at Ctrl+C (where fewer than all did, their number "
        f"follows it), and only where none did, over those that held some. *Exit* is until "
        f"the tool "
        f"has ended; *RSS* its peak resident set (VmHWM). Medians over the rounds; the ratios "
        f"are medians of the per-round ratios.")
    add("")
    add("| targets | tool | threads (processes) | CPU % of a core | \u00b5s of CPU per target a second "
        "| stop ms | exit ms | peak RSS MiB | checked |")
    add("|---:|---|---:|---:|---:|---:|---:|---:|---|")
    for count, by_tool in summary.items():
        for tool, f in by_tool.items():
            if tool == "ratios":
                continue
            stop = (("never held" if tool == "cpulimit" and not f["ever_held"]
                     else "none held at Ctrl+C") if f["stop_ms"] is None
                    else f"{f['stop_ms']:.1f}" + ("" if f["all_held"] else
                                                  f" ({f['held_at_interrupt']:,} held)"))
            if f["stop_ms"] is not None and f["stop_rounds"] < f["rounds"]:
                stop += f" ({f['stop_rounds']} of {f['rounds']} rounds)"
            add(f"| {count:,} | {tool} | {f['threads']:,} ({f['processes']:,}) | "
                f"{f['cpu_share']:.3f} | "
                f"{f['us_per_target_s']:.1f} | {stop} | {f['exit_ms']:.1f} | "
                f"{f['rss_kib'] / 1024:.1f} | "
                + ("yes" if f["checks_held"] else "NO: " + "; ".join(f["problems"])) + " |")
    add("")
    lines = []
    for count, by_tool in summary.items():
        ratios = by_tool["ratios"]
        words = (f"{count:,} target{'s' if count > 1 else ''}: CPU {ratios['cpu']:.2f} times the floor's "
                 f"({'within' if ratios['cpu'] <= 1.25 else 'NOT within'} 1.25)")
        if ratios["stop"] is not None:
            words += (f", stop {ratios['stop']:.2f} times the floor's "
                      f"({'within' if ratios['stop'] <= 1.5 else 'NOT within'} 1.5"
                      + (f"; over the {ratios['stop_pairs']} rounds that timed both"
                         if ratios["stop_pairs"] < rounds["cost"] else "") + ")")
        else:
            words += ", no stop ratio (no round timed both)"
        if "cpulimit_cpu" in ratios:
            words += f"; cpulimit's CPU {ratios['cpulimit_cpu']:.1f} times Pacelock's"
        lines.append(words)
    add("Pacelock against the floor, the goal being at most 1.25 times its CPU and 1.5 times "
        "its stop: " + "; ".join(lines) + ".")
    never = [count for count, by_tool in summary.items()
             if "cpulimit" in by_tool and by_tool["cpulimit"]["stop_ms"] is None]
    if never:
        add("")
        add("cpulimit never stopped a sleeping target (it stops a target only when the target "
            "uses more CPU than its share), so it has no stop time here.")
    for count, result in results.items():
        if result["skipped"]:
            add("")
            add(f"{count:,} targets were not measured: {'; '.join(result['skipped'])} (read "
                f"from the machine when the run came to them).")
    add("")


def write_report(out, info, data, decoder, process, cost, streams, refused, traces, sweep,
                 players, rounds):
    sets, speed, generic = decoder
    process, process_difference = process
    lines = []
    add = lines.append
    add("# Benchmarks")
    add("")
    add(f"Measured {info['started']} to {info['ended']} (UTC) with `python3 bench/report.py` "
        f"({info['minutes']:.1f} minutes), on {info['machine']}, built with the `bench` preset "
        f"(RelWithDebInfo, gcc).")
    add("")
    add(f"**The machine during the run.** {noise_text(info['run'])} Every comparison runs our "
        f"tool and its peers interleaved in the same rounds, and the tables give medians with "
        f"their spread (min\u2013max over the rounds); compare the ratios, not the absolute "
        f"figures.")
    add("")
    add("**How CPU time is counted.** A process's CPU time counts all its threads. Over a "
        "whole life it is wait4's user + system time, checked against the process CPU clock "
        "read after the process ended and before it was reaped; over a window it is the sum of "
        "/proc/PID/task/*/schedstat over every thread, published where that sum over the life "
        "up to the window's end is within 10 % of wait4's figure for the same life "
        "(bench/instruments.py). Each section says how its figures were checked.")
    add("")
    add("## The figures the README states")
    add("")
    add(f"This run's, written into the README's \"Measured\" section by bench/report.py from "
        f"bench/report-data.json; the sections below give them in full.")
    add("")
    add(MEASURED_BEGIN)
    add(readme_section(data))
    add(MEASURED_END)
    add("")

    add("## Pacelock against cpulimit")
    add("")
    add(f"A busy process is throttled by each tool in turn, {rounds['pacelock']} interleaved rounds "
        f"of a {rounds['window']:g} s window per share (after 1 s to settle). From the target's "
        f"/proc schedstat: *could run* is the share of the window in which the target was not "
        f"stopped (on a CPU or waiting for one), which is what a throttler controls, whatever "
        f"else the machine does; *CPU* is the CPU time it actually got, which is less when other "
        f"processes want the CPUs too. *Own CPU* is the throttler's own CPU time over all its "
        f"threads (schedstat), as a share of one core. "
        f"Medians over the rounds, min\u2013max in brackets.")
    add("")
    add("![The target's CPU use in 50 ms steps at 25 %](report-duty-cycle.png)")
    add("")
    add("At 25 % Pacelock holds the target for 750 ms and lets it run for 250 ms of each second; "
        "cpulimit stops and continues it in shorter slices of varying length. While it may run, "
        "the target gets less than a whole core when other processes want the CPUs too.")
    add("")
    add("![Requested against achieved share](report-shares.png)")
    add("")
    add("| asked % | Pacelock could run % | cpulimit could run % | Pacelock CPU % | cpulimit CPU % "
        "| Pacelock own CPU % | cpulimit own CPU % |")
    add("|---:|---:|---:|---:|---:|---:|---:|")
    for share in SHARES:
        cells = []
        for key in ("allowed", "share"):
            for tool in TOOLS:
                m, lo, hi = spread([r[key] for r in sweep[(tool, share)]])
                cells.append(f"{m:.2f} ({lo:.2f}\u2013{hi:.2f})")
        for tool in TOOLS:
            cells.append(f"{statistics.median([r['own'] for r in sweep[(tool, share)]]):.3f}")
        add(f"| {share} | " + " | ".join(cells) + " |")
    add("")
    errors = {tool: [abs(statistics.median([r["allowed"] for r in sweep[(tool, s)]]) - s)
                     for s in SHARES] for tool in TOOLS}
    over = {tool: [statistics.median([r["allowed"] for r in sweep[(tool, s)]]) - s
                   for s in SHARES] for tool in TOOLS}
    own = {tool: statistics.median([r["own"] for s in SHARES for r in sweep[(tool, s)]])
           for tool in TOOLS}
    stopped = any(r["left_stopped"] for rs in sweep.values() for r in rs)
    add(f"Largest deviation of the median *could run* share from the share asked for: Pacelock "
        f"{max(errors['Pacelock']):.2f} points, cpulimit {max(errors['cpulimit']):.2f} points "
        f"(cpulimit from {min(over['cpulimit']):+.2f} to {max(over['cpulimit']):+.2f}). "
        f"Own CPU, median over all runs: Pacelock {own['Pacelock']:.3f} %, cpulimit "
        f"{own['cpulimit']:.3f} % of one core. "
        + ("A run left its target stopped." if stopped else
           "No run left its target stopped after the interrupt.")
        + own_check_words(sweep))
    add("")
    add("The two tools aim at different things, which shows when the machine is loaded. Pacelock gives "
        "the target a fixed share of each second's time; how much CPU the target gets in that "
        "time depends on what else runs. cpulimit watches the CPU time the target got and stops "
        "it only when that exceeds the share, so on a busy machine it lets the target run far "
        "longer than the share (up to all the time) and lands nearer the share in CPU terms. "
        "On an idle machine, where a target that may run gets a whole core, the two measures "
        "agree.")
    add("")

    cost_section(add, cost, rounds)

    add("## SoundPlayer against mpg123 and aplay")
    add("")
    kinds = list(next(iter(players.values()))["end_s"])
    add(f"Each player plays into a private sound server's null sink through ALSA (PulseAudio's "
        f"servers without shared memory, as in the tests; mpg123 with "
        f"`-o alsa`; aplay plays the WAV that mp3dec made of the same file). *Start* is the time "
        f"from starting the program to its first sample accepted by ALSA (a small LD_PRELOAD "
        f"library on snd_pcm_writei), on the 3-minute 128 kbit/s piece, {rounds['runs']} "
        f"interleaved runs on PulseAudio. *End* is the wall time to play a 3-second piece to its "
        f"end on each server ({', '.join(kinds)}), interleaved rounds after an untimed play; the "
        f"sink's monitor is recorded during every such play, and a play that did not deliver "
        f"the whole sound, sample for sample, would have ended the run. *CPU* is user+system "
        f"time over wall time and *wake-ups* the context switches a second, playing a 15 s "
        f"piece to its end, {rounds['cpu']} interleaved rounds, also recorded whole; *peak RSS* "
        f"is the largest over all runs (wait4).")
    add("")
    add("| player | start ms | " + " | ".join(f"end s, {kind}" for kind in kinds)
        + " | CPU % of one core | wake-ups a second | peak RSS MiB |")
    add("|---|---:|" + "---:|" * len(kinds) + "---:|---:|---:|")
    for name, r in players.items():
        first, cpu = spread(r["first_ms"]), spread(r["cpu_share"])
        ends = [spread(r["end_s"][kind]) for kind in kinds]
        wakes = spread(r["switches_per_s"])
        add(f"| {name} | {first[0]:.1f} ({first[1]:.1f}\u2013{first[2]:.1f}) | "
            + " | ".join(f"{m:.2f} ({lo:.2f}\u2013{hi:.2f})" for m, lo, hi in ends)
            + f" | {cpu[0]:.2f} ({cpu[1]:.2f}\u2013{cpu[2]:.2f}) | {wakes[0]:.1f} | "
            f"{max(r['rss_kib']) / 1024:.1f} |")
    add("")
    differences = [abs(c / w - 1) for r in players.values()
                   for c, w in zip(r["cpu_clock_share"], r["cpu_share"])]
    add(f"Check of the CPU share: wait4's figure and the player's process CPU clock read before "
        f"it was reaped differ by at most {100 * max(differences):.2f} % over all plays. "
        + second_instruments_words(players))
    add("")
    walk = players["SoundPlayer"]["walk"]
    add(f"**The walk of a large file.** When it starts, SoundPlayer walks the whole file from "
        f"frame header to frame header before it plays, so a large file's first sample waits "
        f"for that walk, which at best keeps up with the kernel's copy of the file. In "
        f"{len(walk['large_ms'])} rounds of their own, SoundPlayer's start on a file of about "
        f"1 GB (copies of the 3-minute piece, warm cache), a plain loop of 1 MiB read() calls "
        f"over that file, and SoundPlayer's start on the 3-minute piece: "
        + walk_figures(walk) + ". The mark is a margin of 0 or more; the largest peak RSS "
        f"of these runs was {max(walk['rss_kib']) / 1024:.1f} MiB.")
    add("")

    add("## Decoder speed")
    add("")
    add(f"bench/decoder_bench decodes each file from memory with each decoder in "
        f"{rounds['decoder']} interleaved rounds (after an untimed warm-up) and counts CPU time: "
        f"ours with each kernel set this processor runs ({', '.join(sets)}; the decoder picks "
        f"{sets[-1]}), libmpg123 with the core it picks, libavcodec. Ours and libmpg123 give "
        f"16-bit stereo; libavcodec gives its native float planes. The pieces are three minutes "
        f"of synthesised music from bench/make_material.sh. Its CPU time is the process CPU "
        f"clock (every thread of the bench process) around each decode. Check: getrusage's "
        f"user + system time around the same decodes differed from it by at most "
        + " and ".join(f"{difference:.2f} % over {count} decodes of 10 ms or more"
                       for difference, count in DECODER_CHECKS)
        + " (the two runs of decoder_bench).")
    add("")
    add("![Decode speed per file](report-decoders.png)")
    add("")
    names = [f"ours-{name}" for name in sets] + list(PEERS)
    add("| file | " + " | ".join(names) + " | "
        + " | ".join(f"{name} / faster peer" for name in sets) + " |")
    add("|---|" + "---:|" * (len(names) + len(sets)))
    over = {}
    for f in FILES:
        cells = [f"{m:.0f} ({lo:.0f}\u2013{hi:.0f})" for m, lo, hi in
                 (spread(speed[(f, d)]) for d in names)]
        over[f] = {name: over_faster_peer(speed, f, f"ours-{name}") for name in sets}
        add(f"| {f} | " + " | ".join(cells) + " | "
            + " | ".join(f"{over[f][name]:.2f}" for name in sets) + " |")
    add("")
    add("Seconds of audio per CPU second (times real time), median (min\u2013max) over the rounds; "
        "the ratios are medians of the per-round ratios against the faster peer of that round.")
    add("")
    add("The portable kernels against libmpg123's generic core (its C code without vector "
        "instructions, `decoder_bench --kernels portable --mpg123-core generic`), in rounds of "
        "their own:")
    add("")
    add("| file | ours-portable | libmpg123 (generic) | ours / libmpg123 |")
    add("|---|---:|---:|---:|")
    for f in FILES:
        o, m = spread(generic[(f, "ours")]), spread(generic[(f, "libmpg123")])
        add(f"| {f} | {o[0]:.0f} ({o[1]:.0f}\u2013{o[2]:.0f}) | {m[0]:.0f} ({m[1]:.0f}\u2013"
            f"{m[2]:.0f}) | {over_generic(generic, f):.2f} |")
    add("")

    add("### Whole process")
    add("")
    add(f"bench/process_bench.py: `mp3dec FILE > /dev/null` against small programs that decode "
        f"the same file to the same 16-bit stereo with libmpg123 and libavcodec, each process's "
        f"user + system CPU time from wait4, {rounds['process']} interleaved rounds after one "
        f"that warms the cache.")
    add("")
    add("| file | ours s | libmpg123 s | libavcodec s | libmpg123 / ours | libavcodec / ours "
        "| faster peer / ours |")
    add("|---|---:|---:|---:|---:|---:|---:|")
    for f in FILES:
        seconds, ratio = process[f]["seconds"], process[f]["over"]
        low, high = process[f]["faster_range"]
        add(f"| {f} | {seconds['ours']:.3f} | {seconds['mpg123']:.3f} | {seconds['avcodec']:.3f} "
            f"| {ratio['mpg123']:.2f} | {ratio['avcodec']:.2f} | {ratio['faster']:.2f} "
            f"({low:.2f}\u2013{high:.2f}) |")
    add("")
    add(f"CPU seconds are medians; the ratios are medians of the per-round ratios, with the "
        f"lowest and highest round's in brackets for the faster peer. Check: "
        f"wait4's figure and the process CPU clock read before each process was reaped differ "
        f"by at most {100 * process_difference:.2f} % over all runs.")
    add("")

    add("## Accuracy on the compliance streams")
    add("")
    add("The ten Layer III compliance streams of the MPEG audio standard (testdata/compliance) "
        "against the reference decoder's output, in 16-bit steps. Full accuracy asks for an RMS "
        "below 0.289 and no sample more than 2 off; mp3_test checks exactly that.")
    add("")
    add("| stream | RMS | max abs difference | full accuracy |")
    add("|---|---:|---:|---|")
    for name, rms, largest, passed in streams:
        add(f"| {name} | {rms:.4f} | {largest} | {'yes' if passed and rms < 0.289 and largest <= 2 else 'NO'} |")
    add("")
    add(f"The other {len(refused)} streams of the set are of kinds the decoder refuses (free format, "
        f"MPEG-2, Layer I and II); mp3_test checks that each is refused with its message: "
        f"{sum(ok for _, ok in refused)} of {len(refused)} were.")
    add("")
    with open(os.path.join(out, "REPORT.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


DATA = os.path.join(HERE, "report-data.json")
README = os.path.join(ROOT, "README.md")


def write_readme(data, paths=(README, os.path.join(HERE, "REPORT.md"))):
    """The section written from `data` between the markers of the README and of the report."""
    for path in paths:
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(replace_between_markers(text, readme_section(data)))


def main():
    global BUILD
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true",
                        help="one round of everything, written to BUILD/report-quick; the "
                             "committed report, data and README are left alone")
    parser.add_argument("--build", default=BUILD, help="the bench preset's build directory")
    parser.add_argument("--readme", action="store_true",
                        help="only write the README's Measured section from the committed "
                             "bench/report-data.json")
    parser.add_argument("--cost-targets",
                        help="the numbers of targets for Pacelock's cost, as 1,100 (default: "
                             "1,100 with --quick, else 1,100,1000,10000)")
    args = parser.parse_args()
    if args.readme:
        with open(DATA) as f:
            write_readme(json.load(f))
        return 0
    BUILD = os.path.abspath(args.build)
    out = os.path.join(BUILD, "report-quick") if args.quick else HERE
    os.makedirs(out, exist_ok=True)
    rounds = {"decoder": 1, "process": 1, "pacelock": 1, "window": 2.0, "runs": 1, "cpu": 1,
              "cost": 1, "cost_window": 2.0, "cost_targets": (1, 100)} if args.quick else \
        {"decoder": 7, "process": 11, "pacelock": 3, "window": 4.0, "runs": 5, "cpu": 3,
         "cost": 3, "cost_window": 4.0, "cost_targets": (1, 100, 1000, 10000)}
    if args.cost_targets:
        rounds["cost_targets"] = tuple(int(c) for c in args.cost_targets.split(","))
    run("bash", "tools/install-deps.sh", "--report")
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        # Debian's matplotlib belongs to Debian's interpreter; another python3 may come first
        # on the PATH.
        if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
            os.execv("/usr/bin/python3", ["/usr/bin/python3", os.path.abspath(__file__), *sys.argv[1:]])
        raise
    run("cmake", "--preset", "bench", "-B", BUILD, stdout=subprocess.DEVNULL)
    run("cmake", "--build", BUILD, "-j", "2", stdout=subprocess.DEVNULL)
    if not os.path.exists(os.path.join(HERE, "material", "64k-mono.mp3")):
        run("bash", "bench/make_material.sh", stdout=subprocess.DEVNULL)

    started = time.time()
    watch = MachineWatch().start()
    info = {"machine": machine(),
            "started": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M")}
    print("decoder speed", flush=True)
    decoder = decoder_speed(rounds["decoder"])
    print("whole-process decoder speed", flush=True)
    process = process_speed(rounds["process"])
    print("accuracy", flush=True)
    streams, refused = accuracy()
    print("Pacelock against cpulimit", flush=True)
    traces, sweep = pacelock(rounds["pacelock"], rounds["window"])
    print("Pacelock's cost per target", flush=True)
    cost = pacelock_cost(rounds["cost_targets"], rounds["cost"], rounds["cost_window"])
    print("SoundPlayer against mpg123 and aplay", flush=True)
    players = soundplayer(rounds["runs"], rounds["cpu"])
    info["run"] = dict(watch.stop(), started=info["started"])
    info.update(minutes=(time.time() - started) / 60,
                ended=datetime.datetime.now(datetime.timezone.utc).strftime("%H:%M"))
    data = report_data(info, decoder, process, cost, streams, sweep, players)
    plots(out, decoder[0], decoder[1], traces, sweep)
    write_report(out, info, data, decoder, process, cost, streams, refused, traces, sweep,
                 players, rounds)
    with open(os.path.join(out, "report-data.json"), "w") as f:
        json.dump(data, f, indent=1)
        f.write("\n")
    if args.quick:
        with open(os.path.join(out, "README-measured.md"), "w") as f:
            f.write(readme_section(data) + "\n")
    else:
        write_readme(data, (README,))
    print(f"written: {os.path.join(out, 'REPORT.md')}" + ("" if args.quick else " and README.md"))
    print(readme_section(data))
    return 0


if __name__ == "__main__":
    sys.exit(main())
