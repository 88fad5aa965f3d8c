#!/usr/bin/env python3
"""The long soak of SoundPlayer on Linux: 500 rounds (by default) of SoundPlayer/soak_test.py's
random rounds, damaged files and every ending (testkit/soundplayer_rounds.py, run by the soaks'
engine, testkit/soak.py), with the sanitizer build, several at a time.

Usage: soundplayer_soak.py [--player PATH] [--rounds N] [--jobs N] [--seed N] [--work DIR]
Ends with 0 when every round holds.
"""
import argparse
import functools
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
from testkit import soak, soundplayer_rounds  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--player", default=os.path.join(ROOT, "build/linux-asan/SoundPlayer/SoundPlayer"))
    parser.add_argument("--rounds", type=int, default=500)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--work", default=os.path.join(ROOT, "build/soundplayer-soak"))
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    settings = soundplayer_rounds.Settings(player=os.path.abspath(args.player),
                                           work=os.path.abspath(args.work), emulator=[],
                                           windows=False)
    budget = soak.Budget(rounds=args.rounds, within=float("inf"), min_rounds=args.rounds,
                         jobs=args.jobs,
                         seed=args.seed if args.seed is not None else soak.random_seed())
    sound, other_version = soundplayer_rounds.read_sounds(ROOT)
    findings, took = soak.run(
        "SoundPlayer soak", budget,
        lambda seed: soundplayer_rounds.draw_round(seed, False, sound, other_version),
        functools.partial(soundplayer_rounds.play, settings),
        open_lane=soundplayer_rounds.ServerLane)
    report = soak.failures(budget, findings)
    print("\n".join([*report, soak.ended(findings, took),
                     *soundplayer_rounds.ending_lines(findings)]))
    return 1 if report else 0


if __name__ == "__main__":
    sys.exit(main())
