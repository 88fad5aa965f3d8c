"""Pacelock's cost per target beside the floor of its design and beside cpulimit, on Linux:
the rounds, the figures of each and their medians (README.md says what each figure is, how it
is taken and checked, and who reads the data).

Usage: python3 -m bench.pacelock_cost [--pacelock PATH] [--floor PATH] [--targets-program PATH]
           [--targets 1,100,1000,10000] [--rounds 3] [--seconds 4] [--json FILE]
           [--hold signals|freezer]
bench/measure.py uses run() and summary() for bench/report-data.json.
"""
import argparse
import json
import os
import resource
import signal
import statistics
import subprocess
import tempfile
import time

from bench import instruments
from bench.pacelock_cost.stop import SwitchTrace, stop_figures, timed_targets
from bench.pacelock_cost.targets import StateReader, Targets
from testkit import holding

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHARE = 50
CPULIMIT_MOST_TARGETS = 100
STOP_TOLERANCE_MS = 1.0
STOP_INSTRUMENTS = "the scheduler's trace and the targets' own clocks"


def tools_for(count, hold="signals"):
    with_cpulimit = count <= CPULIMIT_MOST_TARGETS and hold == "signals"
    return ("Pacelock", "floor") + (("cpulimit",) if with_cpulimit else ())


def raise_soft_limits():
    """The open-file and process limits of this process, and so of the tools it starts, raised
    to their hard limits: one pidfd per target, a thread per target."""
    for limit in (resource.RLIMIT_NOFILE, resource.RLIMIT_NPROC):
        _, hard = resource.getrlimit(limit)
        resource.setrlimit(limit, (hard, hard))


def capacity_problems(count):
    """Why this machine cannot hold `count` sleeping targets and a tool with a thread for each
    beside what already runs; empty when it can. Read from the machine, not assumed."""
    def read(path):
        with open(path) as f:
            return int(f.read().split()[0])
    with open("/proc/loadavg") as f:
        tasks_now = int(f.read().split()[3].split("/")[1])
    needed_tasks = 2 * count + -(-count // 100) + 3  # targets, their parents, the tool
    problems = []
    pid_max = read("/proc/sys/kernel/pid_max")
    if tasks_now + needed_tasks + 1000 > pid_max:
        problems.append(f"pid_max is {pid_max:,} and {tasks_now:,} tasks run already; "
                        f"{needed_tasks:,} more are needed")
    threads_max = read("/proc/sys/kernel/threads-max")
    if tasks_now + needed_tasks + 1000 > threads_max:
        problems.append(f"threads-max is {threads_max:,} with {tasks_now:,} tasks running")
    maps = read("/proc/sys/vm/max_map_count")
    if 2 * count + 1000 > maps:
        problems.append(f"vm.max_map_count is {maps:,}: too few for {count:,} thread stacks")
    files = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    if files != resource.RLIM_INFINITY and count + 100 > files:
        problems.append(f"the open-file limit (ulimit -n) is {files:,}: one pidfd per target "
                        f"(and one /proc file of this script's)")
    processes = resource.getrlimit(resource.RLIMIT_NPROC)[0]
    if os.geteuid() != 0 and processes != resource.RLIM_INFINITY and \
            tasks_now + needed_tasks > processes:
        problems.append(f"the process limit (ulimit -u) is {processes:,}")
    with open("/proc/meminfo") as f:
        available_kib = next(int(line.split()[1]) for line in f
                             if line.startswith("MemAvailable:"))
    if count * 512 > available_kib:  # a sleeping target and a thread take well under this
        problems.append(f"{available_kib // 1024:,} MiB of memory available")
    return problems


def commands(tool, pacelock, floor, targets, hold="signals", cgroup="/", prefix=()):
    """`prefix`: what runs Pacelock on the signals' way (SignalsOnlyNamespace.prefix())."""
    ids = list(map(str, targets))
    if tool == "Pacelock":
        return [[*prefix, pacelock, "/C", str(SHARE), "/T", *ids]]
    if tool == "floor":
        if hold == "freezer":
            return [[floor, "--freezer", holding.cgroup_directory(cgroup), str(SHARE), *ids]]
        return [[floor, str(SHARE), *ids]]
    return [["cpulimit", "-q", "-p", pid, "-l", str(SHARE)] for pid in ids]


def measure(tool, pacelock, floor, targets, seconds, settle=1.0, hold="signals", prefix=None):
    """One round of `tool` over `targets` (a Targets, all running when called) on the way of
    holding `hold`: see the module's text. Returns a dict of the figures and "problems" (broken
    invariants and failed checks)."""
    count = targets.count
    problems = []
    namespace = None
    if prefix is None and hold == "signals":
        namespace = holding.SignalsOnlyNamespace()
        prefix = namespace.prefix()
    output = tempfile.TemporaryFile(mode="w+")
    processes = [subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT)
                 for command in commands(tool, pacelock, floor, targets.pids, hold,
                                         targets.cgroup, prefix or ())]
    pids = [p.pid for p in processes]
    reaped = {}
    reader = StateReader(targets.pids)
    trace = None
    try:
        if tool != "cpulimit":  # a thread for each target, then whole cycles
            deadline = time.monotonic() + 60 + count / 100
            while instruments.threads(pids[0]) < count + 1 and time.monotonic() < deadline:
                time.sleep(0.01)
        time.sleep(settle)
        cpu_start, wall_start = instruments.schedstat_ns(pids), time.monotonic()
        ever_held = False
        while time.monotonic() - wall_start < seconds:
            if tool == "cpulimit":
                ever_held |= bool(reader.stopped())
            time.sleep(min(0.1, max(0.0, seconds - (time.monotonic() - wall_start))))
        cpu_end, wall_end = instruments.schedstat_ns(pids), time.monotonic()
        result = {"cpu_share": 100 * (cpu_end - cpu_start) / 1e9 / (wall_end - wall_start),
                  "threads": sum(instruments.threads(pid) for pid in pids),
                  "processes": len(pids)}
        result["us_per_target_s"] = 1e4 * result["cpu_share"] / count

        # The life so far over every live thread, and the process clock at the same moment
        # (the middle of the sum's reading, which takes a while over 10,000 threads): wait4's
        # figure for the whole life less what that clock counts from here on is the same life.
        clock_before = sum(map(instruments.process_clock_ns, pids))
        life = instruments.schedstat_ns(pids)
        clock = (clock_before + sum(map(instruments.process_clock_ns, pids))) / 2
        rss = sum(instruments.peak_rss_kib(pid) for pid in pids)

        # The interrupt, sent while every target is held: a /proc scan that finds all of them
        # stopped, with no continued report taken while it ran. With many targets the threads'
        # cycles, which start when each thread does, may never hold them all at once: then it
        # is sent after 5 s, once a scan finds nearly as many held as the most any scan found
        # in those 5 s (at most 2 s later), and the stop is timed for the targets then held.
        # The scheduler's trace records from here to the end of the stop.
        held, most = False, 0
        if hold == "signals":
            trace = SwitchTrace()
            targets.arm()
        deadline = time.monotonic() + (5 if tool != "cpulimit" else 0)
        while hold == "signals":
            reports = targets.reports()
            stopped = len(reader.stopped())
            if stopped == count and targets.reports() == reports:
                held = True
                break
            now = time.monotonic()
            if now < deadline:
                most = max(most, stopped)
            elif stopped >= 0.95 * most or now >= deadline + 2:
                break
            time.sleep(0.002)
        sent = time.monotonic_ns()
        for pid in pids:
            os.kill(pid, signal.SIGINT)
        for pid in pids:
            reaped[pid] = instruments.reap(pid)
        exited = time.monotonic_ns()
        for process in processes:
            process.returncode = reaped[process.pid]["status"]
        # The tool has continued every target it held; the records of each follow as soon as
        # it runs.
        settled = time.monotonic() + (5 if hold == "signals" else 0)
        while time.monotonic() < settled:
            timed, unnoted = timed_targets(targets, sent)
            if not unnoted and (not held or len(timed) == count):
                break
            time.sleep(0.005)
        held_count, stop_ms, stop_ms_clocks = 0, None, None
        if hold == "signals":
            sleeps = trace.sleeps()
            held_count, stop_ms, stop_ms_clocks, stop_problems = stop_figures(targets, sent,
                                                                              held, sleeps)
            targets.disarm()
            problems += stop_problems
        result["held_at_interrupt"] = held_count
        if held_count:
            result["stop_ms"], result["stop_ms_clocks"] = stop_ms, stop_ms_clocks
            result["stop_agrees"] = abs(stop_ms - stop_ms_clocks) <= max(
                STOP_TOLERANCE_MS, instruments.TOLERANCE * stop_ms_clocks)
            if not result["stop_agrees"] and not stop_problems:  # NaN: said already
                problems.append(f"stop {stop_ms:.1f} ms from the scheduler's trace but "
                                f"{stop_ms_clocks:.1f} ms from the targets' clocks")
        else:
            result["stop_ms"] = result["stop_ms_clocks"] = None
            result["stop_agrees"] = None
        result["exit_ms"] = (exited - sent) / 1e6
        result["held"] = held_count > 0
        result["all_held"] = held
        result["ever_held"] = held or ever_held or held_count > 0
        # The life up to the reading before the interrupt: the schedstat sum, and wait4's
        # figure for the whole life less what the process clock counted after that reading.
        result["life_wait4_s"] = sum(r["cpu_s"] for r in reaped.values())
        result["life_clock_s"] = sum(r["clock_s"] for r in reaped.values())
        result["stop_cpu_s"] = result["life_clock_s"] - clock / 1e9
        result["life_schedstat_s"] = life / 1e9
        result["life_wait4_to_interrupt_s"] = result["life_wait4_s"] - result["stop_cpu_s"]
        result["life_agrees"] = instruments.agrees(result["life_schedstat_s"],
                                                   result["life_wait4_to_interrupt_s"])
        if not result["life_agrees"]:
            problems.append(f"schedstat over the life to the interrupt "
                            f"{result['life_schedstat_s'] * 1e3:.1f} ms, wait4 over it "
                            f"{result['life_wait4_to_interrupt_s'] * 1e3:.1f} ms")
        if not instruments.agrees(result["life_clock_s"], result["life_wait4_s"]):
            problems.append(f"wait4 {result['life_wait4_s'] * 1e3:.1f} ms, process clock "
                            f"{result['life_clock_s'] * 1e3:.1f} ms")
        # wait4's peak resident set carries the pages of the Python process that started the
        # tool over its exec; the tool's own high-water mark is read before the interrupt.
        result["rss_kib"] = rss
        output.seek(0)
        text = output.read()
        for pid, r in reaped.items():
            if r["status"] != 0:
                problems.append(f"{tool} ended with status {r['status']}: {text[-300:]!r}")
        if tool == "Pacelock":
            if text.count("is resuming.") != count:
                problems.append(f"{text.count('is resuming.')} resuming lines for {count} "
                                f"targets")
        left = reader.stopped()
        if left:
            problems.append(f"{len(left)} targets left stopped")
            for pid in left:
                os.kill(pid, signal.SIGCONT)
        if hold == "freezer":
            frozen = [pid for pid in targets.pids if holding.frozen(pid)]
            if frozen:
                problems.append(f"{len(frozen)} targets left frozen")
            moved = [pid for pid in targets.pids if holding.cgroup_of(pid) != targets.cgroup]
            if moved:
                problems.append(f"{len(moved)} targets not back in their cgroup")
        result["problems"] = problems
        return result
    finally:
        reader.close()
        if namespace is not None:
            namespace.close()
        if trace is not None:
            trace.close()
        for process in processes:
            if process.pid not in reaped:
                process.kill()
                process.wait()
        output.close()


def run(pacelock, floor, helper, counts, rounds, seconds, log=print, hold="signals"):
    """{count: {"skipped": reasons or [], "rounds": {tool: [measure() results]}}}, the rounds
    interleaved (Pacelock, floor, cpulimit, Pacelock, ...)."""
    results = {}
    raise_soft_limits()
    for count in counts:
        problems = capacity_problems(count)
        if problems:
            results[count] = {"skipped": problems, "rounds": {}}
            log(f"{count:,} targets: not measured: {'; '.join(problems)}")
            continue
        targets = Targets(helper, count)
        try:
            per_tool = {tool: [] for tool in tools_for(count, hold)}
            for number in range(rounds):
                for tool in per_tool:
                    r = measure(tool, pacelock, floor, targets, seconds, hold=hold)
                    per_tool[tool].append(r)
                    log(f"{count:,} targets, round {number + 1}, {tool}: "
                        f"{r['cpu_share']:.3f} % of a core ({r['us_per_target_s']:.1f} us per "
                        f"target a second), {r['threads']} threads; life to the interrupt: "
                        f"schedstat {1e3 * r['life_schedstat_s']:.1f} ms, wait4 "
                        f"{1e3 * r['life_wait4_to_interrupt_s']:.1f} ms; whole life: wait4 "
                        f"{1e3 * r['life_wait4_s']:.1f} ms, clock {1e3 * r['life_clock_s']:.1f} "
                        f"ms (the stop {1e3 * r['stop_cpu_s']:.1f}); stop " + (f"{r['stop_ms']:.1f} ms (the targets' clocks "
                                        f"{r['stop_ms_clocks']:.1f}), "
                                        f"{r['held_at_interrupt']:,} held at the interrupt"
                                        if r["held"] else "- (none held at the interrupt)")
                        + f"; exit {r['exit_ms']:.1f} ms; peak RSS {r['rss_kib'] / 1024:.1f} MiB"
                        + "".join(f"; PROBLEM: {p}" for p in r["problems"]))
            results[count] = {"skipped": [], "rounds": per_tool}
        finally:
            targets.close()
    return results


def stop_rounds(values):
    """The rounds whose stop is taken: those that held every target at the interrupt, or
    where none did, those that held some."""
    return [r for r in values if r["all_held"]] or [r for r in values if r["held"]]


def summary(results):
    """{count: {tool: {figure: median}, "ratios": {figure: median of the per-round ratios
    Pacelock / floor}}} for the counts measured."""
    out = {}
    for count, result in results.items():
        if result["skipped"]:
            continue
        rounds = result["rounds"]
        out[count] = {}
        for tool, values in rounds.items():
            figures = {key: statistics.median(r[key] for r in values)
                       for key in ("cpu_share", "us_per_target_s", "exit_ms", "rss_kib")}
            # The stop over the rounds that held every target at the interrupt; only where
            # none did, over those that held some.
            timed = stop_rounds(values)
            figures["stop_ms"] = statistics.median(r["stop_ms"] for r in timed) if timed else None
            figures["stop_rounds"], figures["rounds"] = len(timed), len(values)
            figures["threads"] = max(r["threads"] for r in values)
            figures["processes"] = max(r["processes"] for r in values)
            figures["checks_held"] = all(not r["problems"] for r in values)
            figures["failed"] = next((p for r in values for p in r["problems"]
                                      if " ended with status " in p), None)
            figures["all_held"] = bool(timed) and timed[0]["all_held"]
            figures["held_at_interrupt"] = min((r["held_at_interrupt"] for r in timed), default=0)
            figures["ever_held"] = any(r["ever_held"] for r in values)
            figures["cpu_checked"] = all(r["life_agrees"] for r in values)
            figures["stop_checked"] = all(r["stop_agrees"] is not False for r in values)
            figures["stop_instruments"] = STOP_INSTRUMENTS
            figures["problems"] = sorted({p for r in values for p in r["problems"]})
            out[count][tool] = figures
        pairs = list(zip(rounds["Pacelock"], rounds["floor"]))
        out[count]["ratios"] = {
            "cpu": statistics.median(p["cpu_share"] / f["cpu_share"] if f["cpu_share"] else
                                     float("nan") for p, f in pairs),
            "stop": None,
        }
        timed = [(p, f) for p, f in pairs
                 if any(p is r for r in stop_rounds(rounds["Pacelock"]))
                 and any(f is r for r in stop_rounds(rounds["floor"]))]
        if timed:
            out[count]["ratios"]["stop"] = statistics.median(p["stop_ms"] / f["stop_ms"]
                                                             for p, f in timed)
            out[count]["ratios"]["stop_pairs"] = len(timed)
        if "cpulimit" in rounds:
            out[count]["ratios"]["cpulimit_cpu"] = statistics.median(
                c["cpu_share"] / p["cpu_share"] if p["cpu_share"] else float("nan")
                for p, c in zip(rounds["Pacelock"], rounds["cpulimit"]))
    return out


def main():
    parser = argparse.ArgumentParser(prog="python3 -m bench.pacelock_cost",
                                     description=__doc__.splitlines()[0])
    parser.add_argument("--pacelock", default=os.path.join(ROOT, "build/bench/Pacelock/Pacelock"))
    programs = os.path.join(ROOT, "build/bench/bench/pacelock_cost")
    parser.add_argument("--floor", default=os.path.join(programs, "pacelock_floor"))
    parser.add_argument("--targets-program",
                        help="the targets' program, pacelock_targets (default: beside --floor)")
    parser.add_argument("--targets", default="1,100,1000,10000")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=4.0)
    parser.add_argument("--json", help="write the rounds and their summary here")
    parser.add_argument("--hold", choices=holding.HOLD_WAYS, default="signals")
    args = parser.parse_args()
    counts = [int(c) for c in args.targets.split(",")]
    print(f"{os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.2f}; /C {SHARE}, "
          f"holding by {args.hold}, "
          f"{args.rounds} interleaved rounds of a {args.seconds:g} s window", flush=True)
    helper = args.targets_program or os.path.join(os.path.dirname(os.path.abspath(args.floor)),
                                                  "pacelock_targets")
    results = run(os.path.abspath(args.pacelock), os.path.abspath(args.floor),
                  os.path.abspath(helper), counts,
                  args.rounds, args.seconds, log=lambda line: print(line, flush=True),
                  hold=args.hold)
    medians = summary(results)
    print(f"load average {os.getloadavg()[0]:.2f}")
    print(f"{'targets':>8} {'tool':<9} {'CPU %':>7} {'us/target/s':>11} {'stop ms':>8} "
          f"{'exit ms':>8} {'RSS MiB':>8} checks")
    for count, by_tool in medians.items():
        for tool in tools_for(count, args.hold):
            f = by_tool[tool]
            stop = f"{f['stop_ms']:8.1f}" if f["stop_ms"] is not None else f"{'-':>8}"
            print(f"{count:>8,} {tool:<9} {f['cpu_share']:7.3f} {f['us_per_target_s']:11.2f} "
                  f"{stop} {f['exit_ms']:8.1f} {f['rss_kib'] / 1024:8.1f} "
                  + ("held" if f["checks_held"] else "FAILED: " + "; ".join(f["problems"])))
        ratios = by_tool["ratios"]
        print(f"{'':>8} Pacelock / floor: CPU {ratios['cpu']:.2f}x (goal 1.25x), stop "
              + (f"{ratios['stop']:.2f}x (goal 1.5x)" if ratios["stop"] else "-")
              + (f"; cpulimit / Pacelock CPU {ratios['cpulimit_cpu']:.1f}x"
                 if "cpulimit_cpu" in ratios else ""))
    for count, result in results.items():
        if result["skipped"]:
            print(f"{count:,} targets not measured: {'; '.join(result['skipped'])}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rounds": results, "summary": medians}, f, indent=1)
    return 0 if all(f["checks_held"] for by_tool in medians.values()
                    for tool, f in by_tool.items() if tool != "ratios") else 1

