#!/usr/bin/env python3
"""Whole-process decoding speed: `mp3dec IN.mp3 > /dev/null` against peer_mpg123 and
peer_avcodec (bench/peer_*.cpp), which decode the same file to the same 16-bit stereo on standard
output with libmpg123 and libavcodec. Each process's CPU time (user + system) comes from the
kernel (wait4); the three run one after the other in every round, the rounds interleaved, and
the figure per file is the median of the per-round ratios.

Usage: bench/process_bench.py [--build build/bench] [--rounds 5] [FILE.mp3...]
(default: the four pieces of bench/make_material.sh)
"""

import argparse
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_FILES = ["128k-joint.mp3", "320k.mp3", "vbr-v0.mp3", "64k-mono.mp3"]


def cpu_seconds(command):
    """Runs `command` with its output thrown away; its user + system CPU seconds."""
    with open(os.devnull, "wb") as sink:
        process = subprocess.Popen(command, stdout=sink)
        _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command[0]} failed on {command[-1]}")
    return usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "bench"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    files = args.files or [os.path.join(HERE, "material", name) for name in DEFAULT_FILES]
    if not all(os.path.exists(f) for f in files):
        subprocess.run(["bash", os.path.join(HERE, "make_material.sh")], check=True)
    tools = {
        "ours": os.path.join(args.build, "mp3dec", "mp3dec"),
        "mpg123": os.path.join(args.build, "bench", "peer_mpg123"),
        "avcodec": os.path.join(args.build, "bench", "peer_avcodec"),
    }
    print(f"CPU seconds per whole process, median of {args.rounds} interleaved rounds; "
          "ratios are medians of the per-round ratios (above 1: ours is faster)")
    print(f"{'file':16} {'ours':>8} {'mpg123':>8} {'avcodec':>8} {'mpg123/ours':>12} "
          f"{'avcodec/ours':>13} {'faster/ours':>12}")
    for path in files:
        times = {name: [] for name in tools}
        for _ in range(args.rounds + 1):  # the first round only warms the cache
            for name, tool in tools.items():
                times[name].append(cpu_seconds([tool, path]))
        times = {name: values[1:] for name, values in times.items()}
        rounds = list(zip(times["ours"], times["mpg123"], times["avcodec"]))
        over_mpg123 = statistics.median(m / o for o, m, _ in rounds)
        over_avcodec = statistics.median(a / o for o, _, a in rounds)
        over_faster = statistics.median(min(m, a) / o for o, m, a in rounds)
        print(f"{os.path.basename(path):16} {statistics.median(times['ours']):8.3f} "
              f"{statistics.median(times['mpg123']):8.3f} "
              f"{statistics.median(times['avcodec']):8.3f} {over_mpg123:12.2f} "
              f"{over_avcodec:13.2f} {over_faster:12.2f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
