#!/usr/bin/env python3
"""Throttling accuracy of Pacelock against cpulimit, on Linux.

For each requested share (10, 25, 50, 75, 90 %) and each tool, a fresh busy process is
throttled for a measuring window (10 s by default), and the script reports:
  share     CPU time the target got, as a share of the window (its run time from /proc)
  allowed   share of the window in which the target could run (on a CPU or waiting for one):
            what a time-slicing throttler controls, whatever else the machine is doing
  spread    standard deviation, min and max of the share in each second of the window
  stop      latency from the interrupt (SIGINT, sent while the target is held) until the
            target is no longer stopped, and until the tool has exited
  own CPU   the tool's own CPU time over the window, as a share of one core: the sum of
            /proc/PID/task/*/schedstat over its threads, checked against wait4 over the same
            life (bench/instruments.py)

On Linux Pacelock holds through a cgroup v2 freezer where it can (as root, the default here);
--hold signals runs it where the v2 hierarchy is read-only, so that it holds with SIGSTOP.
A held target is either stopped or frozen (testkit/holding.py).

Usage: pacelock_bench.py [--pacelock PATH] [--busy PATH] [--seconds N] [--shares 10,25,...]
                         [--hold freezer|signals]
The defaults use build/bench (cmake --preset bench). bench/measure.py also uses measure() and
trace() (the target's CPU use in short steps) for bench/REPORT.md. The machine should be otherwise idle: the share a busy target
gets is also what the other processes leave it.
"""
import argparse
import contextlib
import os
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SETTLE_SECONDS = 1.0
sys.path.insert(0, ROOT)
from bench import instruments  # noqa: E402
from testkit import holding  # noqa: E402


def run_ns(pid):
    """CPU time of every live thread of the process so far, in nanoseconds."""
    return instruments.schedstat_ns([pid])


def wait_for_hold(pid, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if holding.held(pid):
            return True
        time.sleep(0.0005)
    return False


def tool_command(tool, pacelock, pid, share, prefix=()):
    if tool == "Pacelock":
        return [*prefix, pacelock, "/C", str(share), "/T", str(pid)]
    return ["cpulimit", "-q", "-p", str(pid), "-l", str(share)]


@contextlib.contextmanager
def throttled(tool, pacelock, busy, share, seconds, hold="freezer"):
    """A busy target of `seconds` and more, held at `share` by `tool` after it settled; both
    processes are ended afterwards. Yields (target, throttler)."""
    target = subprocess.Popen([busy, str(int(seconds + 30))], stdout=subprocess.DEVNULL)
    # The SIGSTOP way: the tool entered into a namespace by nsenter, which starts no child, so
    # that wait4's figures are the tool's own.
    namespace = holding.SignalsOnlyNamespace() if hold == "signals" else None
    try:
        time.sleep(0.2)
        prefix = namespace.prefix() if namespace else ()
        throttler = subprocess.Popen(tool_command(tool, pacelock, target.pid, share, prefix),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(SETTLE_SECONDS)
            yield target, throttler
        finally:
            if throttler.poll() is None:
                throttler.kill()
                throttler.wait()
    finally:
        if namespace:
            namespace.close()
        target.kill()
        target.wait()


def measure(tool, pacelock, busy, share, seconds, hold="freezer"):
    with throttled(tool, pacelock, busy, share, seconds, hold) as (target, throttler):
        per_second = []
        start_runnable = holding.runnable_seconds(target.pid)
        start_target, start_tool, start = run_ns(target.pid), run_ns(throttler.pid), time.monotonic()
        start_target_clock = end_target_clock = instruments.process_clock_ns(target.pid)
        previous_target, previous = start_target, start
        for second in range(1, int(seconds) + 1):
            time.sleep(max(0.0, start + second - time.monotonic()))
            now_target, now = run_ns(target.pid), time.monotonic()
            end_target_clock = instruments.process_clock_ns(target.pid)
            per_second.append(100.0 * (now_target - previous_target) / 1e9 / (now - previous))
            previous_target, previous = now_target, now
        end_tool, end_runnable = run_ns(throttler.pid), holding.runnable_seconds(target.pid)
        end_clock = instruments.process_clock_ns(throttler.pid)
        wall = previous - start
        result = {
            "share": 100.0 * (previous_target - start_target) / 1e9 / wall,
            "allowed": 100.0 * (end_runnable - start_runnable) / wall,
            "spread": statistics.pstdev(per_second),
            "min": min(per_second),
            "max": max(per_second),
            "own": 100.0 * (end_tool - start_tool) / 1e9 / wall,
        }
        # The stop: sent while the target is held, timed until it runs and the tool is gone.
        held = wait_for_hold(target.pid, 3.0)
        sent = time.monotonic()
        throttler.send_signal(signal.SIGINT)
        while holding.held(target.pid) and time.monotonic() - sent < 5.0:
            pass
        result["resume_ms"] = 1000.0 * (time.monotonic() - sent) if held else float("nan")
        ended = instruments.reap(throttler.pid)
        throttler.returncode = ended["status"]
        result["exit_ms"] = 1000.0 * (time.monotonic() - sent)
        result["left_stopped"] = holding.held(target.pid)
        # The check of "own": the schedstat sum over the throttler's life up to the window's
        # end against wait4's figure for the whole life less what the process clock counted
        # after that (bench/instruments.py).
        to_window_end = ended["cpu_s"] - (ended["clock_s"] - end_clock / 1e9)
        result["own_life_schedstat_s"] = end_tool / 1e9
        result["own_life_wait4_s"] = to_window_end
        result["own_agrees"] = instruments.agrees(end_tool / 1e9, to_window_end)
        # The check of "share": the target's schedstat sum against its process CPU clock.
        result["share_clock"] = 100.0 * (end_target_clock - start_target_clock) / 1e9 / wall
        result["share_agrees"] = instruments.agrees(result["share"], result["share_clock"])
        return result


def trace(tool, pacelock, busy, share, seconds=5.0, step=0.05):
    """The target's CPU use in each `step` of `seconds` while `tool` holds it at `share`: a
    list of (time in s, share of one core in %)."""
    with throttled(tool, pacelock, busy, share, seconds) as (target, throttler):
        points = []
        start = previous = time.monotonic()
        previous_run = run_ns(target.pid)
        for i in range(1, int(round(seconds / step)) + 1):
            time.sleep(max(0.0, start + i * step - time.monotonic()))
            now, now_run = time.monotonic(), run_ns(target.pid)
            points.append((now - start, 100.0 * (now_run - previous_run) / 1e9 / (now - previous)))
            previous, previous_run = now, now_run
        throttler.send_signal(signal.SIGINT)
        throttler.wait(10)
        return points


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pacelock", default=os.path.join(ROOT, "build/bench/Pacelock/Pacelock"))
    parser.add_argument("--busy", default=os.path.join(ROOT, "build/bench/Pacelock/pacelock_busy"))
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--shares", default="10,25,50,75,90")
    parser.add_argument("--hold", choices=holding.HOLD_WAYS, default="freezer")
    arguments = parser.parse_args()

    print(f"Pacelock holding by {arguments.hold}; {arguments.seconds:g} s per run, "
          f"{os.cpu_count()} CPUs, "
          f"load average before: {os.getloadavg()[0]:.2f}")
    header = (f"{'tool':<9} {'asked':>5} {'got %':>6} {'error':>6} {'allowed':>7} {'sd/s':>5} {'min':>5} "
              f"{'max':>5} {'resume ms':>9} {'exit ms':>8} {'own CPU %':>9}")
    print(header)
    print("-" * len(header))
    for share in map(int, arguments.shares.split(",")):
        for tool in ("Pacelock", "cpulimit"):
            # An absolute path: nsenter starts the tool in the root directory.
            r = measure(tool, os.path.abspath(arguments.pacelock), arguments.busy, share,
                        arguments.seconds, arguments.hold)
            note = "  TARGET LEFT STOPPED" if r["left_stopped"] else ""
            print(f"{tool:<9} {share:>5} {r['share']:>6.2f} {r['share'] - share:>+6.2f} {r['allowed']:>7.2f} "
                  f"{r['spread']:>5.2f} {r['min']:>5.1f} {r['max']:>5.1f} {r['resume_ms']:>9.2f} "
                  f"{r['exit_ms']:>8.1f} {r['own']:>9.3f}{note}"
                  + ("" if r["own_agrees"] else
                     f"  OWN CPU UNCHECKED: schedstat {r['own_life_schedstat_s'] * 1e3:.2f} ms, "
                     f"wait4 {r['own_life_wait4_s'] * 1e3:.2f} ms")
                  + ("" if r["share_agrees"] else
                     f"  SHARE UNCHECKED: process clock {r['share_clock']:.2f} %"), flush=True)
    print(f"load average after: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    sys.exit(main())
