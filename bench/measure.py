#!/usr/bin/env python3
"""Runs the benchmarks of the report and writes their figures to bench/report-data.json, from
which bench/render.py writes bench/REPORT.md's tables and plots and the README's figures.

  decoder speed     bench/decoder_bench: ours with every kernel set this processor runs (as
                    `decoder_bench --list-kernels` names them), libmpg123 and libavcodec on the
                    four pieces of bench/make_material.sh, in interleaved rounds; the portable
                    set against libmpg123's generic core
  whole process     bench/process_bench.py: mp3dec against programs on libmpg123 and libavcodec
  accuracy          mp3_test's compliance cases: RMS and largest difference per stream and set
  Pacelock          bench/pacelock_bench.py against cpulimit at 1 to 99 %, and the target's CPU
                    use in 50 ms steps at 25 %; bench/pacelock_cost/ over 1 to 10,000
                    sleeping targets, beside the floor of its design and cpulimit
  SoundPlayer       bench/soundplayer_bench.py against mpg123 and aplay
and, all the while, what the machine did (load average, other processes' CPU time).

Usage: python3 bench/measure.py [--quick] [--build DIR] [--cost-targets N,N...] [--out FILE]
  --quick   one round of everything, written to DIR/report-quick/report-data.json unless
            --out names another file; the committed data is left alone
  --build   the bench preset's build tree (default build/bench), built beforehand
  --cost-targets  the numbers of sleeping targets of Pacelock's cost (default 1,100 with
            --quick, else 1,100,1000,10000)
Needs the bench preset built (bash tools/build.sh bench), the pieces of bench/make_material.sh
and the packages of `bash tools/install-deps.sh bench`; about 15 minutes on two cores.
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
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, ROOT)
from bench import pacelock_bench, process_bench  # noqa: E402
from bench import soundplayer_bench  # noqa: E402
from bench.pacelock_cost import cost as pacelock_cost  # noqa: E402

SHARES = [1, 5, 10, 25, 50, 75, 90, 95, 99]
TOOLS = ("Pacelock", "cpulimit")
FILES = ("128k-joint.mp3", "320k.mp3", "vbr-v0.mp3", "64k-mono.mp3")
PEERS = ("libmpg123", "libavcodec")


def spread(values):
    """[median, min, max]."""
    return [statistics.median(values), min(values), max(values)]


def pair(values):
    return [min(values), max(values)]


def machine():
    model = "unknown processor"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        memory_gib = int(f.readline().split()[1]) / 2**20
    debian = "?"
    if os.path.exists("/etc/debian_version"):
        debian = open("/etc/debian_version").read().strip()
    return (f"{model}, {os.cpu_count()} CPUs, {memory_gib:.0f} GiB; Linux {platform.release()}, "
            f"Debian {debian}")


# ---- the instruments

def decoder_bench(build, rounds, results, *options):
    """({(file, decoder): [audio seconds per CPU second, per round]}, (the largest difference in
    % between its two counts of a decode's CPU time, the number of decodes it compared)); the
    decoders "ours-SET" (or "ours" for one set), "libmpg123", "libavcodec"."""
    files = [os.path.join(HERE, "material", name) for name in FILES]
    printed = subprocess.run([os.path.join(build, "bench", "decoder_bench"), "--rounds",
                              str(rounds), "--results", results, *options, *files],
                             check=True, stdout=subprocess.PIPE, text=True).stdout
    check = re.search(r"^check: .* at most ([0-9.]+) % over ([0-9]+) timed decodes$", printed,
                      re.MULTILINE)
    speed = {}
    with open(results) as f:
        for line in f:
            name, decoder, audio, *cpu = line.rstrip("\n").split("\t")
            speed[(name, decoder)] = [float(audio) / float(c) for c in cpu]
    return speed, [float(check.group(1)), int(check.group(2))]


def kernel_sets(build):
    """The decoder's kernel sets that this processor runs, the preferred one last."""
    listed = subprocess.run([os.path.join(build, "bench", "decoder_bench"), "--list-kernels"],
                            check=True, stdout=subprocess.PIPE, text=True).stdout
    return listed.split()


def decoder_speed(build, rounds):
    sets = kernel_sets(build)
    speed, check = decoder_bench(build, rounds, os.path.join(build, "decoder_bench.tsv"),
                                 "--kernels", ",".join(sets))
    if len(sets) == 1:
        speed = {(f, "ours-portable" if d == "ours" else d): v for (f, d), v in speed.items()}
    # The portable set against libmpg123's C core without vector code.
    generic, generic_check = decoder_bench(build, rounds,
                                           os.path.join(build, "decoder_bench-generic.tsv"),
                                           "--kernels", "portable", "--mpg123-core", "generic")
    return sets, speed, generic, [check, generic_check]


def process_speed(build, rounds):
    files = [os.path.join(HERE, "material", name) for name in FILES]
    result = dict(process_bench.measure(build, files, rounds))
    return result, process_bench.LARGEST_DIFFERENCE[0]


def accuracy(build):
    out = os.path.join(build, "conformance.json")
    subprocess.run([os.path.join(build, "mp3", "mp3_test"),
                    "--gtest_filter=Layer3/ConformanceTest.*:*RefusalTest*",
                    f"--gtest_output=json:{out}"], check=True, stdout=subprocess.DEVNULL)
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


def pacelock(build, rounds, seconds):
    pacelock_exe = os.path.join(build, "Pacelock", "Pacelock")
    busy = os.path.join(build, "Pacelock", "pacelock_busy")
    traces = {tool: pacelock_bench.trace(tool, pacelock_exe, busy, 25) for tool in TOOLS}
    sweep = {(tool, share): [] for tool in TOOLS for share in SHARES}
    for _ in range(rounds):
        for share in SHARES:
            for tool in TOOLS:
                sweep[(tool, share)].append(
                    pacelock_bench.measure(tool, pacelock_exe, busy, share, seconds))
    return traces, sweep


def pacelock_costs(build, counts, rounds, seconds):
    programs = os.path.join(build, "bench", "pacelock_cost")
    results = pacelock_cost.run(os.path.join(build, "Pacelock", "Pacelock"),
                                os.path.join(programs, "pacelock_floor"),
                                os.path.join(programs, "pacelock_targets"), counts, rounds,
                                seconds, log=lambda line: print("  " + line, flush=True))
    return results, pacelock_cost.summary(results)


def soundplayer(build, runs, cpu_rounds):
    return soundplayer_bench.compare_players(os.path.join(build, "SoundPlayer", "SoundPlayer"),
                                             os.path.join(build, "mp3dec", "mp3dec"),
                                             os.path.join(build, "bench"), runs, cpu_rounds)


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


# ---- the figures

def over_faster_peer(speed, file, decoder):
    """Median over the rounds of ours / the faster peer of that round (speeds, so above 1: ours
    is faster); the rounds are interleaved, so each ratio compares decoders under one load."""
    peers = zip(*(speed[(file, peer)] for peer in PEERS))
    return statistics.median(ours / max(round_peers)
                             for ours, round_peers in zip(speed[(file, decoder)], peers))


def over_generic(generic, file):
    """Median over the rounds of the portable set's speed / libmpg123's (generic core)."""
    return statistics.median(o / m for o, m in zip(generic[(file, "ours")],
                                                   generic[(file, "libmpg123")]))


def shares_allowed(sweep, tool):
    """The median *could run* share at each share asked for."""
    return [statistics.median([r["allowed"] for r in sweep[(tool, s)]]) for s in SHARES]


def own_median(sweep, tool):
    return statistics.median([r["own"] for s in SHARES for r in sweep[(tool, s)]])


def player_checks(result):
    """{kind: {"pairs": [(figure, check)], "disagreeing": the pairs beyond the allowance, "most":
    the largest difference, absolute}} of a player's result from compare_players."""
    checks = {}
    for kind, pairs in result["pairs"].items():
        checks[kind] = {"pairs": pairs,
                        "disagreeing": soundplayer_bench.disagreeing(kind, pairs),
                        "most": max((abs(a - b) for a, b in pairs), default=0.0)}
    return checks


def readme_figures(info, decoder, process, cost, streams, sweep, players):
    """The figures the README states, from this run."""
    sets, speed, generic, _ = decoder
    process_result, _ = process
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
        "pacelock": {"max_error": {tool: max(abs(a - s) for a, s in
                                             zip(shares_allowed(sweep, tool), SHARES))
                                   for tool in TOOLS},
                     "own": {tool: own_median(sweep, tool) for tool in TOOLS}},
        "pacelock_cost": {str(count): by_tool for count, by_tool in cost[1].items()},
        "pacelock_cost_skipped": {str(count): result["skipped"]
                                  for count, result in cost[0].items() if result["skipped"]},
        "soundplayer": {"players": players_data,
                        "walk": {"large_ms": statistics.median(walk["large_ms"]),
                                 "read_ms": statistics.median(walk["read_ms"])}},
    }


def decoder_tables(decoder):
    sets, speed, generic, checks = decoder
    names = [f"ours-{name}" for name in sets] + list(PEERS)
    return {
        "sets": sets, "checks": checks,
        "speed": {f: {d: spread(speed[(f, d)]) for d in names} for f in FILES},
        "over_faster": {f: {name: over_faster_peer(speed, f, f"ours-{name}") for name in sets}
                        for f in FILES},
        "generic": {f: {"ours": spread(generic[(f, "ours")]),
                        "libmpg123": spread(generic[(f, "libmpg123")]),
                        "ratio": over_generic(generic, f)} for f in FILES}}


def sweep_tables(sweep):
    runs = [r for rs in sweep.values() for r in rs]
    failed = [r for r in runs if not (r["own_agrees"] and r.get("share_agrees", True))]
    over = {tool: [a - s for a, s in zip(shares_allowed(sweep, tool), SHARES)] for tool in TOOLS}
    return {
        "shares": {tool: {str(s): {key: spread([r[key] for r in sweep[(tool, s)]])
                                   for key in ("allowed", "share")}
                          | {"own": statistics.median([r["own"] for r in sweep[(tool, s)]])}
                          for s in SHARES} for tool in TOOLS},
        "error": {tool: max(abs(o) for o in over[tool]) for tool in TOOLS},
        "over": {tool: pair(over[tool]) for tool in TOOLS},
        "own": {tool: own_median(sweep, tool) for tool in TOOLS},
        "left_stopped": sum(r["left_stopped"] for r in runs),
        "own_check": {"runs": len(runs), "failed": len(failed),
                      "largest": max((abs(r["own_life_schedstat_s"] / r["own_life_wait4_s"] - 1)
                                      for r in failed), default=0.0)}}


def player_tables(players):
    checks = [player_checks(r) for r in players.values()]
    kinds = list(soundplayer_bench.END_SERVERS)
    walk = players["SoundPlayer"]["walk"]
    return {
        "players": {name: {"first_ms": spread(r["first_ms"]),
                           "end_s": {kind: spread(r["end_s"][kind]) for kind in kinds},
                           "cpu_share": spread(r["cpu_share"]),
                           "switches_per_s": statistics.median(r["switches_per_s"]),
                           "rss_mib": max(r["rss_kib"]) / 1024,
                           "first_exec_ms": statistics.median(r["first_exec_ms"])}
                    for name, r in players.items()},
        "checks": {
            "cpu_clock_pct": 100 * max(abs(c / w - 1) for r in players.values()
                                       for c, w in zip(r["cpu_clock_share"], r["cpu_share"])),
            "rss_kib": max(c["rss_kib"]["most"] for c in checks),
            "switches_pct": 100 * max((abs(a - b) / a for c in checks
                                       for a, b in c["switches"]["pairs"] if a), default=0.0),
            "end_ms": 1000 * max(c["end_s"]["most"] for c in checks),
            "plays": {kind: sum(len(c[kind]["pairs"]) for c in checks)
                      for kind in ("rss_kib", "switches", "end_s")},
            "beyond": {kind: sum(len(c[kind]["disagreeing"]) for c in checks)
                       for kind in ("rss_kib", "switches", "end_s")}},
        "walk": {"rounds": len(walk["large_ms"]),
                 "large_ms": statistics.median(walk["large_ms"]),
                 "read_ms": statistics.median(walk["read_ms"]),
                 "small_ms": statistics.median(walk["small_ms"]),
                 "margin_ms": walk["margin_ms"], "rss_mib": max(walk["rss_kib"]) / 1024}}


def report_tables(info, rounds, decoder, process, streams, refused, traces, sweep, players):
    """The figures of REPORT.md's tables beyond the README's, and the duty cycle's trace."""
    process_result, process_difference = process
    return {
        "machine": info["machine"], "ended": info["ended"], "minutes": info["minutes"],
        "rounds": {key: value for key, value in rounds.items() if key != "cost_targets"},
        "decoder": decoder_tables(decoder),
        "process": {"files": process_result, "difference": process_difference},
        "accuracy": {"streams": [list(s) for s in streams],
                     "refused": [sum(ok for _, ok in refused), len(refused)]},
        "sweep": sweep_tables(sweep),
        "traces": {tool: [list(point) for point in traces[tool]] for tool in TOOLS},
        "soundplayer": player_tables(players)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true",
                        help="one round of everything, written to BUILD/report-quick")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"),
                        help="the bench preset's build tree")
    parser.add_argument("--out", help="the data file (default: bench/report-data.json)")
    parser.add_argument("--cost-targets",
                        help="the numbers of targets for Pacelock's cost, as 1,100 (default: "
                             "1,100 with --quick, else 1,100,1000,10000)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    out = args.out or (os.path.join(build, "report-quick", "report-data.json") if args.quick
                       else os.path.join(HERE, "report-data.json"))
    for needed in (os.path.join(build, "bench", "decoder_bench"),
                   os.path.join(HERE, "material", "64k-mono.mp3")):
        if not os.path.exists(needed):
            sys.exit(f"{needed} is missing: bash tools/build.sh bench && "
                     f"bash bench/make_material.sh")
    rounds = {"decoder": 1, "process": 1, "pacelock": 1, "window": 2.0, "runs": 1, "cpu": 1,
              "cost": 1, "cost_window": 2.0, "cost_targets": (1, 100)} if args.quick else \
        {"decoder": 7, "process": 11, "pacelock": 3, "window": 4.0, "runs": 5, "cpu": 3,
         "cost": 3, "cost_window": 4.0, "cost_targets": (1, 100, 1000, 10000)}
    if args.cost_targets:
        rounds["cost_targets"] = tuple(int(c) for c in args.cost_targets.split(","))

    started = time.time()
    watch = MachineWatch().start()
    info = {"machine": machine(),
            "started": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M")}
    print("decoder speed", flush=True)
    decoder = decoder_speed(build, rounds["decoder"])
    print("whole-process decoder speed", flush=True)
    process = process_speed(build, rounds["process"])
    print("accuracy", flush=True)
    streams, refused = accuracy(build)
    print("Pacelock against cpulimit", flush=True)
    traces, sweep = pacelock(build, rounds["pacelock"], rounds["window"])
    print("Pacelock's cost per target", flush=True)
    cost = pacelock_costs(build, rounds["cost_targets"], rounds["cost"], rounds["cost_window"])
    print("SoundPlayer against mpg123 and aplay", flush=True)
    players = soundplayer(build, rounds["runs"], rounds["cpu"])
    info["run"] = dict(watch.stop(), started=info["started"])
    info.update(minutes=(time.time() - started) / 60,
                ended=datetime.datetime.now(datetime.timezone.utc).strftime("%H:%M"))
    data = readme_figures(info, decoder, process, cost, streams, sweep, players)
    data["report"] = report_tables(info, rounds, decoder, process, streams, refused, traces,
                                   sweep, players)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "w") as f:
        json.dump(data, f, indent=1)
        f.write("\n")
    print(f"written: {out}; python3 bench/render.py --data {out} --plots writes the report")
    return 0


if __name__ == "__main__":
    sys.exit(main())
