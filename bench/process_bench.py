#!/usr/bin/env python3
"""Whole-process decoding speed: `mp3dec IN.mp3 > /dev/null` against peer_mpg123 and
peer_avcodec (bench/peer_*.cpp), which decode the same file to the same 16-bit stereo on standard
output with libmpg123 and libavcodec. Each process's CPU time (user + system, every thread)
comes from the kernel (wait4), checked against its process CPU clock read after it ended and
before it was reaped (bench/instruments.py); the three run one after the other in every round,
the rounds interleaved, and the figure per file is the median of the per-round ratios.

Usage: bench/process_bench.py [--build build/bench] [--rounds 5] [FILE.mp3...]
(default: the four pieces of bench/make_material.sh)
"""

import argparse
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from bench import instruments  # noqa: E402
DEFAULT_FILES = ["128k-joint.mp3", "320k.mp3", "vbr-v0.mp3", "64k-mono.mp3"]


# The largest relative difference seen between wait4's CPU time and the process clock's.
LARGEST_DIFFERENCE = [0.0]


def cpu_seconds(command):
    """Runs `command` with its output thrown away; its user + system CPU seconds (wait4)."""
    with open(os.devnull, "wb") as sink:
        process = subprocess.Popen(command, stdout=sink)
        ended = instruments.reap(process.pid)
        process.returncode = ended["status"]
    if ended["status"] != 0:
        sys.exit(f"{command[0]} failed on {command[-1]}")
    LARGEST_DIFFERENCE[0] = max(LARGEST_DIFFERENCE[0],
                                abs(ended["clock_s"] - ended["cpu_s"]) / ended["cpu_s"])
    return ended["cpu_s"]


def measure(build, files, rounds):
    """Yields per file its name and {"seconds": {tool: median CPU seconds}, "over": {peer: median
    of the per-round ratios peer/ours}, "faster_range": (lowest, highest) per-round ratio of the
    faster peer to ours}, the peers "mpg123", "avcodec" and "faster" (the faster of the two in
    each round). LARGEST_DIFFERENCE then holds the largest relative difference
    between wait4's figure and the process clock's over every run."""
    tools = {
        "ours": os.path.join(build, "mp3dec", "mp3dec"),
        "mpg123": os.path.join(build, "bench", "peer_mpg123"),
        "avcodec": os.path.join(build, "bench", "peer_avcodec"),
    }
    for path in files:
        times = {name: [] for name in tools}
        for _ in range(rounds + 1):  # the first round only warms the cache
            for name, tool in tools.items():
                times[name].append(cpu_seconds([tool, path]))
        times = {name: values[1:] for name, values in times.items()}
        rounds_of = list(zip(times["ours"], times["mpg123"], times["avcodec"]))
        yield os.path.basename(path), {
            "seconds": {name: statistics.median(values) for name, values in times.items()},
            "over": {"mpg123": statistics.median(m / o for o, m, _ in rounds_of),
                     "avcodec": statistics.median(a / o for o, _, a in rounds_of),
                     "faster": statistics.median(min(m, a) / o for o, m, a in rounds_of)},
            "faster_range": (min(min(m, a) / o for o, m, a in rounds_of),
                             max(min(m, a) / o for o, m, a in rounds_of)),
        }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "bench"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    files = args.files or [os.path.join(HERE, "material", name) for name in DEFAULT_FILES]
    if not all(os.path.exists(f) for f in files):
        subprocess.run(["bash", os.path.join(HERE, "make_material.sh")], check=True)
    print(f"CPU seconds per whole process, median of {args.rounds} interleaved rounds; "
          "ratios are medians of the per-round ratios (above 1: ours is faster)")
    print(f"{'file':16} {'ours':>8} {'mpg123':>8} {'avcodec':>8} {'mpg123/ours':>12} "
          f"{'avcodec/ours':>13} {'faster/ours':>12}")
    for name, result in measure(args.build, files, args.rounds):
        seconds, over = result["seconds"], result["over"]
        print(f"{name:16} {seconds['ours']:8.3f} {seconds['mpg123']:8.3f} "
              f"{seconds['avcodec']:8.3f} {over['mpg123']:12.2f} {over['avcodec']:13.2f} "
              f"{over['faster']:12.2f}", flush=True)
    print(f"check: wait4's CPU time and the process clock's differ by at most "
          f"{100 * LARGEST_DIFFERENCE[0]:.2f} %")
    return 0


if __name__ == "__main__":
    sys.exit(main())
