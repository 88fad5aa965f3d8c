#!/usr/bin/env python3
"""The long soak of SoundPlayer on Linux: 500 rounds (by default) of SoundPlayer/soak_test.py's
random rounds, damaged files and every ending, with the sanitizer build, several at a time.

Usage: soundplayer_soak.py [--player PATH] [--rounds N] [--jobs N] [--seed N]
"""
import argparse
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--player", default=os.path.join(ROOT, "build/linux-asan/SoundPlayer/SoundPlayer"))
    parser.add_argument("--rounds", type=int, default=500)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--work", default=os.path.join(ROOT, "build/soundplayer-soak"))
    args = parser.parse_args()
    command = [sys.executable, os.path.join(ROOT, "SoundPlayer", "soak_test.py"),
               "--player", args.player, "--root", ROOT, "--work", args.work,
               "--rounds", str(args.rounds), "--within", "1e9", "--jobs", str(args.jobs)]
    if args.seed is not None:
        command += ["--seed", str(args.seed)]
    return subprocess.call(command)


if __name__ == "__main__":
    sys.exit(main())
