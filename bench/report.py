#!/usr/bin/env python3
"""Runs the benchmarks and writes bench/REPORT.md with its plots (bench/report-*.png).

  decoder speed     bench/decoder_bench: ours with every kernel set this processor runs,
                    libmpg123 and libavcodec on the four pieces of bench/make_material.sh, in
                    interleaved rounds; the portable set against libmpg123's generic core
  whole process     bench/process_bench.py: mp3dec against programs on libmpg123 and libavcodec
  accuracy          mp3_test's compliance cases: RMS and largest difference per stream and set
  Pacelock          bench/pacelock_bench.py: against cpulimit at 1 to 99 %, interleaved rounds,
                    and the target's CPU use in 50 ms steps at 25 %; bench/pacelock_soak.py's
                    scale case with 1, 100 and 1,000 sleeping targets: its CPU, memory and the
                    time from Ctrl+C until every target runs again
  SoundPlayer       bench/soundplayer_bench.py: start-up, time to the end on PulseAudio at low
                    and high latency and on PipeWire (every play recorded and checked whole),
                    CPU share, wake-ups and peak memory against mpg123 and aplay, interleaved

The report opens with the figures the README states, from this run; copy them from there.

Usage: python3 bench/report.py [--quick]   (--quick: one round of everything, for a try-out)
Installs what it needs (tools/install-deps.sh --report), builds the bench preset and takes
about 10 minutes on two cores.
"""
import argparse
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.path.join(ROOT, "build", "bench")
SHARES = [1, 5, 10, 25, 50, 75, 90, 95, 99]
TOOLS = ("Pacelock", "cpulimit")


def run(*command, **kwargs):
    return subprocess.run(command, check=True, cwd=ROOT, **kwargs)


def load():
    return os.getloadavg()[0]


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


def decoder_bench(rounds, results, *options):
    """{(file, decoder): [audio seconds per CPU second, per round]}; decoders "ours-SET" (or
    "ours" for one set), "libmpg123", "libavcodec"."""
    files = [os.path.join(HERE, "material", name) for name in FILES]
    run(os.path.join(BUILD, "bench", "decoder_bench"), "--rounds", str(rounds), "--results",
        results, *options, *files, stdout=subprocess.DEVNULL)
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
    return dict(process_bench.measure(BUILD, files, rounds))


def pacelock_scale(counts):
    sys.path.insert(0, HERE)
    import pacelock_soak
    return {count: pacelock_soak.measure_scale(os.path.join(BUILD, "Pacelock", "Pacelock"), count)
            for count in counts}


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


# ---- plots

def plots(sets, speed, traces, sweep):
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
    figure.savefig(os.path.join(HERE, "report-duty-cycle.png"), dpi=90)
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
    figure.savefig(os.path.join(HERE, "report-shares.png"), dpi=90)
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
    figure.savefig(os.path.join(HERE, "report-decoders.png"), dpi=90)
    plt.close(figure)


# ---- the report

def ratio_range(values):
    return f"{min(values):.2f}-{max(values):.2f}"


def readme_figures(info, decoder, process, scale, streams, players):
    """The lines of the README's "Measured" section, with this run's figures."""
    sets, speed, generic = decoder
    best = sets[-1]
    over = {name: [over_faster_peer(speed, f, f"ours-{name}") for f in FILES] for name in sets}
    lines = [
        f"- Decoder, in-process (`decoder_bench`), ours against the faster of libmpg123 and "
        f"libavcodec on the four pieces: {ratio_range(over[best])} times with the {best} kernels"
        + "".join(f", {ratio_range(over[name])} with {name}" for name in reversed(sets[:-1]))
        + "; the portable set against libmpg123's generic core: "
        + ratio_range([over_generic(generic, f) for f in FILES]) + " times.",
        f"- Decoder, whole process (`process_bench.py`, CPU time): "
        f"{ratio_range([process[f]['over']['faster'] for f in FILES])} times the faster peer.",
        f"- Accuracy: {sum(ok for *_, ok in streams)} of {len(streams)} compliance cases (stream "
        f"and kernel set) within full accuracy; RMS at most "
        f"{max(s[1] for s in streams):.4f} of a 16-bit step, no sample more than "
        f"{max(s[2] for s in streams)} off.",
        f"- Pacelock against cpulimit: largest deviation of the time it lets the target run from "
        f"the share asked for {info['headline_pacelock']['max_error']['Pacelock']:.2f} points "
        f"(cpulimit {info['headline_pacelock']['max_error']['cpulimit']:.2f}); own CPU "
        f"{info['headline_pacelock']['own']['Pacelock']:.3f} % of a core (cpulimit "
        f"{info['headline_pacelock']['own']['cpulimit']:.3f} %).",
        "- Pacelock's cost: " + "; ".join(
            f"{count:,} sleeping target{'s' if count > 1 else ''}: {r['cpu_share']:.3f} % of a "
            f"core, {r['rss_kib'] / 1024:.1f} MiB, {r['stop_ms']:.0f} ms from Ctrl+C until "
            f"every target runs again" for count, r in scale.items()) + ".",
        soundplayer_figures(players),
    ]
    return lines


def soundplayer_figures(players):
    """SoundPlayer beside aplay and mpg123, every play timed to its end recorded whole."""
    ours, peers = players["SoundPlayer"], [name for name in players if name != "SoundPlayer"]
    def beside(key, unit, digits):
        return (f"{statistics.median(ours[key]):.{digits}f}{unit} ("
                + ", ".join(f"{name} {statistics.median(players[name][key]):.{digits}f}"
                            for name in peers) + ")")
    ends = "; ".join(
        f"{kind} {statistics.median(ours['end_s'][kind]):.2f} s ("
        + ", ".join(f"{name} {statistics.median(players[name]['end_s'][kind]):.2f}"
                    for name in peers) + ")" for kind in ours["end_s"])
    return (f"- SoundPlayer beside aplay and mpg123: first sample after "
            f"{beside('first_ms', ' ms', 1)}; a 3-second piece played to its end, every play "
            f"recorded whole from the sink: {ends}; playing, {beside('cpu_share', ' %', 2)} of a "
            f"core and {beside('switches_per_s', ' wake-ups a second', 1)}; peak memory "
            f"{max(ours['rss_kib']) / 1024:.1f} MiB ("
            + ", ".join(f"{name} {max(players[name]['rss_kib']) / 1024:.1f}" for name in peers)
            + "); " + walk_figures(ours["walk"]) + ".")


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


def write_report(info, decoder, process, scale, streams, refused, traces, sweep, players, rounds):
    sets, speed, generic = decoder
    lines = []
    add = lines.append
    add("# Benchmarks")
    add("")
    add(f"Measured {info['started']} to {info['ended']} (UTC) with `python3 bench/report.py` "
        f"({info['minutes']:.1f} minutes), on {info['machine']}, built with the `bench` preset "
        f"(RelWithDebInfo, gcc).")
    add("")
    add(f"**Noise.** The machine was shared: other agents were building and testing on it during "
        f"the run (1-minute load average {info['load_before']:.1f} before, "
        f"{info['load_after']:.1f} after, on 2 CPUs). Every comparison therefore runs our tool "
        f"and its peers interleaved in the same rounds, and the tables give medians with their "
        f"spread (min\u2013max over the rounds); compare the ratios, not the absolute figures.")
    add("")
    add("## The figures the README states")
    add("")
    add(f"From this run ({info['started']} UTC); the sections below give them in full.")
    add("")
    add("@README@")
    add("")

    add("## Pacelock against cpulimit")
    add("")
    add(f"A busy process is throttled by each tool in turn, {rounds['pacelock']} interleaved rounds "
        f"of a {rounds['window']:g} s window per share (after 1 s to settle). From the target's "
        f"/proc schedstat: *could run* is the share of the window in which the target was not "
        f"stopped (on a CPU or waiting for one), which is what a throttler controls, whatever "
        f"else the machine does; *CPU* is the CPU time it actually got, which on this loaded "
        f"machine is less. *Own CPU* is the throttler's own CPU time, as a share of one core. "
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
    info["headline_pacelock"] = {"max_error": {t: max(errors[t]) for t in TOOLS},
                                 "over": {t: (min(over[t]), max(over[t])) for t in TOOLS},
                                 "own": own}
    stopped = any(r["left_stopped"] for rs in sweep.values() for r in rs)
    add(f"Largest deviation of the median *could run* share from the share asked for: Pacelock "
        f"{max(errors['Pacelock']):.2f} points, cpulimit {max(errors['cpulimit']):.2f} points "
        f"(cpulimit from {min(over['cpulimit']):+.2f} to {max(over['cpulimit']):+.2f}). "
        f"Own CPU, median over all runs: Pacelock {own['Pacelock']:.3f} %, cpulimit "
        f"{own['cpulimit']:.3f} % of one core. "
        + ("A run left its target stopped." if stopped else
           "No run left its target stopped after the interrupt."))
    add("")
    add("The two tools aim at different things, and a loaded machine shows it. Pacelock gives "
        "the target a fixed share of each second's time; how much CPU the target gets in that "
        "time depends on what else runs. cpulimit watches the CPU time the target got and stops "
        "it only when that exceeds the share, so on a busy machine it lets the target run far "
        "longer than the share (up to all the time) and lands nearer the share in CPU terms. "
        "On an idle machine, where a target that may run gets a whole core, the two measures "
        "agree.")
    add("")

    add("### Pacelock's cost per target")
    add("")
    add("bench/pacelock_soak.py's scale case: Pacelock at `/C 50` over sleeping targets (`sleep "
        "600`); its CPU time over three one-second cycles as a share of one core, its peak "
        "resident set size (VmHWM), and the time from its SIGINT (Ctrl+C), sent while every "
        "target is held, until /proc shows every target running again (reading the targets' "
        "/proc entries takes part of it).")
    add("")
    add("| sleeping targets | CPU % of a core | per target, \u00b5s of CPU a second | peak RSS MiB "
        "| Ctrl+C to all running, ms | Ctrl+C to its exit, ms | invariants |")
    add("|---:|---:|---:|---:|---:|---:|---|")
    for count, r in scale.items():
        add(f"| {count:,} | {r['cpu_share']:.3f} | {1e4 * r['cpu_share'] / count:.1f} | "
            f"{r['rss_kib'] / 1024:.1f} | {r['stop_ms']:.1f} | {r['exit_ms']:.1f} | "
            + ("held" if not r["problems"] else "BROKEN: " + "; ".join(r["problems"])) + " |")
    add("")
    info["headline_pacelock_scale"] = {count: {k: r[k] for k in ("cpu_share", "rss_kib", "stop_ms")}
                                       for count, r in scale.items()}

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
        f"of synthesised music from bench/make_material.sh.")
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
    info["headline_decoder"] = over
    info["headline_portable_generic"] = {f: over_generic(generic, f) for f in FILES}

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
        add(f"| {f} | {seconds['ours']:.3f} | {seconds['mpg123']:.3f} | {seconds['avcodec']:.3f} "
            f"| {ratio['mpg123']:.2f} | {ratio['avcodec']:.2f} | {ratio['faster']:.2f} |")
    add("")
    add("CPU seconds are medians; the ratios are medians of the per-round ratios.")
    add("")
    info["headline_process"] = {f: process[f]["over"]["faster"] for f in FILES}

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
    info["headline_accuracy"] = max(s[1] for s in streams), max(s[2] for s in streams)
    info["readme"] = readme_figures(info, decoder, process, scale, streams, players)
    text = "\n".join(lines).replace("@README@", "\n".join(info["readme"]))
    with open(os.path.join(HERE, "REPORT.md"), "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    rounds = {"decoder": 1, "process": 1, "pacelock": 1, "window": 2.0, "runs": 1, "cpu": 1,
              "scale": (1, 100)} if args.quick else \
        {"decoder": 7, "process": 7, "pacelock": 3, "window": 4.0, "runs": 5, "cpu": 3,
         "scale": (1, 100, 1000)}
    run("bash", "tools/install-deps.sh", "--report")
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        # Debian's matplotlib belongs to Debian's interpreter; another python3 may come first
        # on the PATH.
        if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
            os.execv("/usr/bin/python3", ["/usr/bin/python3", os.path.abspath(__file__), *sys.argv[1:]])
        raise
    run("cmake", "--preset", "bench", stdout=subprocess.DEVNULL)
    run("cmake", "--build", "--preset", "bench", "-j", "2", stdout=subprocess.DEVNULL)
    if not os.path.exists(os.path.join(HERE, "material", "64k-mono.mp3")):
        run("bash", "bench/make_material.sh", stdout=subprocess.DEVNULL)

    started = time.time()
    info = {"machine": machine(), "load_before": load(),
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
    scale = pacelock_scale(rounds["scale"])
    print("SoundPlayer against mpg123 and aplay", flush=True)
    players = soundplayer(rounds["runs"], rounds["cpu"])
    info.update(load_after=load(), minutes=(time.time() - started) / 60,
                ended=datetime.datetime.now(datetime.timezone.utc).strftime("%H:%M"))
    plots(decoder[0], decoder[1], traces, sweep)
    write_report(info, decoder, process, scale, streams, refused, traces, sweep, players, rounds)
    with open(os.path.join(BUILD, "report-headlines.json"), "w") as f:
        json.dump({k: v for k, v in info.items() if k.startswith("headline")}, f, indent=1)
    print(open(os.path.join(BUILD, "report-headlines.json")).read())
    return 0


if __name__ == "__main__":
    sys.exit(main())
