#!/usr/bin/env python3
"""A zero-filled tail: mp3dec on 5 KB of sound followed by gigabytes of zeros (an interrupted
download, a preallocated file), against a plain read of the same file.

Usage: zero_tail_bench.py [--gb 2.2] [--rounds 3] [--filled] [--work DIR] MP3DEC [MP3DEC...]

Each MP3DEC (a build of mp3dec; several are timed in interleaved rounds) decodes the file to
standard output, which goes to /dev/null; the plain read is `dd bs=1M` of the file to /dev/null.
The tail is a hole of a sparse file unless --filled writes real zeros (that many gigabytes of
disk). Prints the median wall and CPU seconds of each, and each decode's ratio to the read.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOUND_BYTES = 5000  # at least this much of the demo's sound, in whole frames
BIT_RATES = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]


def whole_frames(mp3, at_least):
    """The first frames of `mp3` (44.1 kHz Layer III, no tag) that hold `at_least` bytes."""
    end = 0
    while end < at_least:
        word = int.from_bytes(mp3[end:end + 4], "big")
        end += 144000 * BIT_RATES[(word >> 12) & 15] // 44100 + ((word >> 9) & 1)
    return mp3[:end]


def make_file(path, gb, filled):
    with open(os.path.join(ROOT, "testdata", "demo", "renderSound.mp3"), "rb") as f:
        sound = whole_frames(f.read(), SOUND_BYTES)
    total = int(gb * 1e9)
    with open(path, "wb") as f:
        f.write(sound)
        if filled:
            block = bytes(1 << 20)
            left = total - len(sound)
            while left > 0:
                left -= f.write(block[:min(left, len(block))])
        else:
            f.truncate(total)


def timed(command):
    """Wall and CPU seconds (user + system) of one run of `command` and its status."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    status = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    wall = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, status


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gb", type=float, default=2.2)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--filled", action="store_true")
    parser.add_argument("--work", default=None)
    parser.add_argument("mp3dec", nargs="+")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        path = os.path.join(work, "zero_tail.mp3")
        make_file(path, args.gb, args.filled)
        runs = {"plain read (dd bs=1M)": ["dd", f"if={path}", "of=/dev/null", "bs=1M"]}
        for exe in args.mp3dec:
            runs[f"mp3dec {exe}"] = [exe, path]
        times = {name: [] for name in runs}
        for _ in range(args.rounds):
            for name, command in runs.items():
                wall, cpu, status = timed(command)
                if status != 0:
                    print(f"{name}: status {status}", file=sys.stderr)
                    return 1
                times[name].append((wall, cpu))
    kind = "zero-filled" if args.filled else "sparse"
    print(f"{SOUND_BYTES}+ bytes of sound, then a {kind} tail to {args.gb} GB; "
          f"medians of {args.rounds} interleaved rounds")
    read_wall = statistics.median(w for w, _ in times["plain read (dd bs=1M)"])
    for name, values in times.items():
        wall = statistics.median(w for w, _ in values)
        cpu = statistics.median(c for _, c in values)
        print(f"{name:60s} wall {wall:7.3f} s  cpu {cpu:7.3f} s  {wall / read_wall:6.2f}x the read")
    return 0


if __name__ == "__main__":
    sys.exit(main())
