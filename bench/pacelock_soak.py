#!/usr/bin/env python3
"""The long soak of Pacelock, and its scale case, on Linux.

soak   2,000 rounds (by default) of Pacelock/soak_test.py's random rounds
       (testkit/pacelock_rounds.py, run by the soaks' engine, testkit/soak.py), several at a time,
       each holding every invariant of that test (targets left stopped, statuses, texts, the
       100 ms stop limit); reports the failed rounds with their seeds and the distribution of
       the stop time (signal to every target running) and of the exit time (signal to the
       tool's end): median, 99th percentile, maximum.
scale  1,000 sleeping targets at /C 50: all started, stopped and let go together, then SIGINT
       while they are held; reports the stop time, the exit time, the tool's CPU time, as a
       share of a core and per target, and its peak resident set size.

Usage: pacelock_soak.py [soak|scale|both] [--pacelock PATH] [--busy PATH] [--rounds N]
                        [--jobs N] [--seed N] [--targets N]
"""
import argparse
import functools
import os
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
from testkit import holding  # noqa: E402
from bench import instruments  # noqa: E402
from testkit import pacelock_rounds, soak  # noqa: E402


def states(pids):
    """Each process's state letter, with T for a process held either way: stopped or frozen."""
    letters = []
    for pid in pids:
        try:
            letters.append("T" if holding.held(pid) else holding.state(pid))
        except FileNotFoundError:
            letters.append("gone")
    return letters


def cpu_ns(pid):
    """The process's CPU time so far by two instruments: its process CPU clock (every thread it
    ever had) and the sum of /proc/PID/task/*/schedstat (its live threads; Pacelock's workers
    live through the window). /proc/PID/stat counts clock ticks, too coarse for a tool that
    sleeps nearly all the time."""
    return instruments.process_clock_ns(pid), instruments.schedstat_ns([pid])


def soak_rounds(args):
    settings = pacelock_rounds.Settings(args.pacelock, args.busy, [], 100.0)
    seed = args.seed if args.seed is not None else soak.random_seed()
    budget = soak.Budget(rounds=args.rounds, within=float("inf"), min_rounds=args.rounds,
                         jobs=args.jobs, seed=seed)
    print(f"{os.cpu_count()} CPUs", flush=True)
    done = [0]

    def report(finding):
        done[0] += 1
        if finding.problems:
            print(f"round seed {finding.seed}: FAILED", flush=True)
            for problem in finding.problems:
                print(f"  {problem}", flush=True)
        if done[0] % 250 == 0:
            print(f"  {done[0]} rounds, load average {os.getloadavg()[0]:.2f}", flush=True)

    findings, took = soak.run("soak", budget,
                              lambda seed: pacelock_rounds.draw_round(seed, settings.windows),
                              functools.partial(pacelock_rounds.play, settings),
                              on_result=report)
    results = [f.facts for f in findings]
    failed = [f for f in findings if f.problems]
    stops = [r["stop_ms"] for r in results if r.get("stop_ms") is not None]
    exits = [r["exit_ms"] for r in results if r.get("exit_ms") is not None]
    print(f"{len(findings)} rounds in {took:.0f} s, {len(failed)} broke an invariant; "
          f"load average {os.getloadavg()[0]:.2f}")
    print(f"stop time (signal to every target running), ms: {soak.summary(stops)}")
    held = [r["stop_ms"] for r in results if r.get("stop_ms") is not None and r["held"]]
    print(f"  rounds with a target held at the signal, ms: {soak.summary(held)}")
    print(f"exit time (signal to the tool's end), ms:       {soak.summary(exits)}")
    for ending in sorted({r["ending"] for r in results if "ending" in r}):
        mine = [r["stop_ms"] for r in results if r.get("ending") == ending and r["stop_ms"]]
        print(f"  {ending:<9} stop ms: {soak.summary(mine)}")
    return 1 if failed else 0


def measure_scale(pacelock, count):
    """Pacelock at /C 50 over `count` sleeping targets: {"stop_ms": SIGINT, sent while every
    target is held, to every target running again; "exit_ms": SIGINT to the tool's end;
    "cpu_share": the tool's CPU time over three cycles, % of a core; "rss_kib": its peak resident
    set size; "problems": broken invariants}."""
    sleepers = [subprocess.Popen(["sleep", "600"]) for _ in range(count)]
    pids = [p.pid for p in sleepers]
    problems = []
    tool = None
    try:
        # Files, not pipes: a thousand targets' lines overflow a pipe that is read only at the end.
        out_file, err_file = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        tool = subprocess.Popen([pacelock, "/C", "50", "/T", *map(str, pids)],
                                stdout=out_file, stderr=err_file)
        time.sleep(1.0)
        cpu_start, wall_start = cpu_ns(tool.pid), time.monotonic()
        # Over three cycles: moments with every target held, and with every target free.
        all_held = all_free = False
        deadline = time.monotonic() + 3.0
        while time.monotonic() < deadline:
            letters = states(pids)
            all_held |= all(s == "T" for s in letters)
            all_free |= not any(s == "T" for s in letters)
            time.sleep(0.05)
        clock_used, sched_used = (end - start for end, start in zip(cpu_ns(tool.pid), cpu_start))
        wall = time.monotonic() - wall_start
        if not instruments.agrees(sched_used, clock_used):
            problems.append(f"the tool's CPU: {sched_used / 1e6:.2f} ms by schedstat, "
                            f"{clock_used / 1e6:.2f} ms by its process clock")
        if not all_held:
            problems.append("never saw every target held at once")
        if not all_free:
            problems.append("never saw every target free at once")
        # The stop, sent while the targets are held.
        while not all(s == "T" for s in states(pids)) and time.monotonic() - deadline < 3:
            time.sleep(0.005)
        rss = instruments.peak_rss_kib(tool.pid)
        sent = time.monotonic()
        tool.send_signal(signal.SIGINT)
        while any(s == "T" for s in states(pids)) and time.monotonic() - sent < 10:
            pass
        stop_ms = 1000 * (time.monotonic() - sent)
        reaped = instruments.reap(tool.pid)
        tool.returncode = reaped["status"]
        exit_ms = 1000 * (time.monotonic() - sent)
        out, err = (f.seek(0) or f.read().decode() for f in (out_file, err_file))
        left = sum(s == "T" for s in states(pids))
        if reaped["status"] != 0 or err:
            problems.append(f"status {reaped['status']}, stderr {err[:200]!r}")
        if not rss <= reaped["maxrss_kib"]:
            problems.append(f"peak RSS {rss} KiB in /proc against wait4's {reaped['maxrss_kib']}")
        if out.count("is resuming.") != count:
            problems.append(f"{out.count('is resuming.')} resuming lines for {count} targets")
        if left:
            problems.append(f"{left} targets left stopped")
        return {"stop_ms": stop_ms, "exit_ms": exit_ms, "cpu_share": 100 * clock_used / 1e9 / wall,
                "rss_kib": rss, "problems": problems}
    finally:
        if tool is not None and tool.poll() is None:
            tool.kill()
            tool.wait()
        for sleeper in sleepers:
            os.kill(sleeper.pid, signal.SIGCONT)
            sleeper.kill()
            sleeper.wait()


def scale(args):
    count = args.targets
    print(f"scale: {count} sleeping targets at /C 50, load average {os.getloadavg()[0]:.2f}",
          flush=True)
    result = measure_scale(args.pacelock, count)
    print(f"stop time (SIGINT to every target running): {result['stop_ms']:.1f} ms "
          f"(reading {count} /proc entries takes part of it)")
    print(f"exit time (SIGINT to the tool's end): {result['exit_ms']:.1f} ms")
    print(f"tool's CPU while throttling: {result['cpu_share']:.2f}% of a core, "
          f"{1e4 * result['cpu_share'] / count:.1f} us of CPU per target per second; "
          f"peak RSS {result['rss_kib'] / 1024:.1f} MiB")
    print(f"load average {os.getloadavg()[0]:.2f}")
    for problem in result["problems"]:
        print(f"FAIL: {problem}")
    return 1 if result["problems"] else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("what", nargs="?", default="both", choices=["soak", "scale", "both"])
    parser.add_argument("--pacelock", default=os.path.join(ROOT, "build/linux/Pacelock/Pacelock"))
    parser.add_argument("--busy", default=os.path.join(ROOT, "build/linux/Pacelock/pacelock_busy"))
    parser.add_argument("--rounds", type=int, default=2000)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--targets", type=int, default=1000)
    args = parser.parse_args()
    args.pacelock, args.busy = os.path.abspath(args.pacelock), os.path.abspath(args.busy)
    status = 0
    if args.what in ("soak", "both"):
        status |= soak_rounds(args)
    if args.what in ("scale", "both"):
        status |= scale(args)
    return status


if __name__ == "__main__":
    sys.exit(main())
