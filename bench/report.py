#!/usr/bin/env python3
"""Runs the benchmarks and writes bench/REPORT.md with its plots (bench/report-*.png).

  decoder speed     bench/decoder_bench: ours, libmpg123 and libavcodec on the four pieces of
                    bench/make_material.sh, in interleaved rounds
  accuracy          mp3_test's compliance cases: RMS and largest difference per stream
  Pacelock          bench/pacelock_bench.py: against cpulimit at 1 to 99 %, interleaved rounds,
                    and the target's CPU use in 50 ms steps at 25 %
  SoundPlayer       bench/soundplayer_bench.py: start-up, CPU share and peak memory against
                    mpg123 and aplay, interleaved rounds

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

def decoder_speed(rounds):
    results = os.path.join(BUILD, "decoder_bench.tsv")
    files = [os.path.join(HERE, "material", name)
             for name in ("128k-joint.mp3", "320k.mp3", "vbr-v0.mp3", "64k-mono.mp3")]
    run(os.path.join(BUILD, "bench", "decoder_bench"), "--rounds", str(rounds), "--results",
        results, *files, stdout=subprocess.DEVNULL)
    speed = {}  # (file, decoder) -> [audio seconds per CPU second, per round]
    with open(results) as f:
        for line in f:
            name, decoder, audio, *cpu = line.rstrip("\n").split("\t")
            speed[(name, decoder)] = [float(audio) / float(c) for c in cpu]
    return speed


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

def plots(speed, traces, sweep):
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

    files = sorted({name for name, _ in speed}, key=lambda n: ["128k-joint.mp3", "320k.mp3",
                                                               "vbr-v0.mp3", "64k-mono.mp3"].index(n))
    decoders = ["ours", "libmpg123", "libavcodec"]
    figure, axis = plt.subplots(figsize=(7, 3))
    width = 0.27
    for i, decoder in enumerate(decoders):
        values = [spread(speed[(f, decoder)]) for f in files]
        axis.bar([x + (i - 1) * width for x in range(len(files))], [v[0] for v in values], width,
                 yerr=[[v[0] - v[1] for v in values], [v[2] - v[0] for v in values]], capsize=2,
                 label=decoder)
    axis.set_xticks(range(len(files)), files)
    axis.set_ylabel("seconds of audio per CPU second")
    axis.legend()
    figure.tight_layout()
    figure.savefig(os.path.join(HERE, "report-decoders.png"), dpi=90)
    plt.close(figure)


# ---- the report

def write_report(info, speed, streams, refused, traces, sweep, players, rounds):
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

    add("## SoundPlayer against mpg123 and aplay")
    add("")
    add(f"Each player plays into a private PulseAudio null sink through ALSA (mpg123 with "
        f"`-o alsa`; aplay plays the WAV that mp3dec made of the same file). *Start* is the time "
        f"from starting the program to its first sample accepted by ALSA (a small LD_PRELOAD "
        f"library on snd_pcm_writei), on the 3-minute 128 kbit/s piece, {rounds['runs']} "
        f"interleaved runs; *CPU* is user+system time over wall time playing a 15 s piece to its "
        f"end, {rounds['cpu']} interleaved rounds; *peak RSS* is the largest over all runs "
        f"(/usr/bin/time).")
    add("")
    add("| player | start ms | CPU % of one core | peak RSS MiB |")
    add("|---|---:|---:|---:|")
    for name, r in players.items():
        first, cpu = spread(r["first_ms"]), spread(r["cpu_share"])
        add(f"| {name} | {first[0]:.1f} ({first[1]:.1f}\u2013{first[2]:.1f}) | "
            f"{cpu[0]:.2f} ({cpu[1]:.2f}\u2013{cpu[2]:.2f}) | {max(r['rss_kib']) / 1024:.1f} |")
    add("")

    add("## Decoder speed")
    add("")
    add(f"bench/decoder_bench decodes each file from memory with each decoder in "
        f"{rounds['decoder']} interleaved rounds (after an untimed warm-up) and counts CPU time. "
        f"Ours and libmpg123 give 16-bit stereo; libavcodec gives its native float planes. "
        f"The pieces are three minutes of synthesised music from bench/make_material.sh.")
    add("")
    add("![Decode speed per file](report-decoders.png)")
    add("")
    add("| file | ours | libmpg123 | libavcodec | ours / libmpg123 | ours / libavcodec |")
    add("|---|---:|---:|---:|---:|---:|")
    files = sorted({name for name, _ in speed}, key=lambda n: ["128k-joint.mp3", "320k.mp3",
                                                               "vbr-v0.mp3", "64k-mono.mp3"].index(n))
    ratios = []
    for f in files:
        med = {d: spread(speed[(f, d)]) for d in ("ours", "libmpg123", "libavcodec")}
        ratios.append((med["ours"][0] / med["libmpg123"][0], med["ours"][0] / med["libavcodec"][0]))
        add(f"| {f} | " + " | ".join(f"{m:.0f} ({lo:.0f}\u2013{hi:.0f})" for m, lo, hi in med.values())
            + f" | {ratios[-1][0]:.2f} | {ratios[-1][1]:.2f} |")
    add("")
    add("Seconds of audio per CPU second (times real time), median (min\u2013max) over the rounds.")
    add("")
    info["headline_decoder"] = ratios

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
    with open(os.path.join(HERE, "REPORT.md"), "w") as f:
        f.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    rounds = {"decoder": 1, "pacelock": 1, "window": 2.0, "runs": 1, "cpu": 1} if args.quick else \
        {"decoder": 5, "pacelock": 3, "window": 4.0, "runs": 5, "cpu": 3}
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
    speed = decoder_speed(rounds["decoder"])
    print("accuracy", flush=True)
    streams, refused = accuracy()
    print("Pacelock against cpulimit", flush=True)
    traces, sweep = pacelock(rounds["pacelock"], rounds["window"])
    print("SoundPlayer against mpg123 and aplay", flush=True)
    players = soundplayer(rounds["runs"], rounds["cpu"])
    info.update(load_after=load(), minutes=(time.time() - started) / 60,
                ended=datetime.datetime.now(datetime.timezone.utc).strftime("%H:%M"))
    plots(speed, traces, sweep)
    write_report(info, speed, streams, refused, traces, sweep, players, rounds)
    with open(os.path.join(BUILD, "report-headlines.json"), "w") as f:
        json.dump({k: v for k, v in info.items() if k.startswith("headline")}, f, indent=1)
    print(open(os.path.join(BUILD, "report-headlines.json")).read())
    return 0


if __name__ == "__main__":
    sys.exit(main())
