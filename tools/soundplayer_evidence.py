#!/usr/bin/env python3
"""Evidence for SoundPlayer's tests under Wine, run by hand: SoundPlayer.exe beside a plain
waveOut program with none of our code, in turns under the same conditions, and what each did.
The tests forgive Wine what these rounds show the plain program does as well.

interrupt       SoundPlayer.exe and waveout_standin.exe (the same console handler) interrupted
                while they play: how each ended, and how long after the interrupt.
capture         SoundPlayer.exe playing the demo and waveout_standin.exe playing the same sound
                decoded, recorded at the null sink: how much of each arrived, and how long each
                took from its start to its end.
server_failure  SoundPlayer.exe and waveout_give_up.exe while the sound server is killed or
                frozen: how each ended, and how long after the failure.

The stand-ins are tools/wine-standins/*.cpp, which the windows presets build
(build/windows/tools/wine-standins, or --standins DIR).

Usage: soundplayer_evidence.py GROUP --rounds N --work DIR --root SOURCE_DIR --player EXE
                               --mp3dec EXE [--server KIND] [--standins DIR] -- EMULATOR...
for example, from the source folder after `bash tools/build.sh windows`:
  python3 tools/soundplayer_evidence.py interrupt --rounds 15 --work build/evidence --root . \\
    --player build/windows/SoundPlayer/SoundPlayer.exe --mp3dec build/windows/mp3dec/mp3dec.exe \\
    -- cmake/wine-run.sh build/windows/wineprefix
Ends with 1 when a program hung, else 0: the counts are for a reader to judge.
"""
import argparse
import collections
import os
import random
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
from testkit.pcm import FRAME, RATE, matched_runs, trimmed  # noqa: E402
from testkit.players import Tool, emptied, folder_with  # noqa: E402
from testkit.sound_server import SERVERS, Server  # noqa: E402


class Tally:
    """How each program ended, counted, and the seconds each took to end."""

    def __init__(self):
        self.ends = collections.defaultdict(collections.Counter)
        self.seconds = collections.defaultdict(list)

    def add(self, program, end, seconds=None):
        self.ends[program][end] += 1
        if seconds is not None:
            self.seconds[program].append(seconds)

    def report(self, what):
        for program, ends in self.ends.items():
            times = self.seconds[program]
            timing = (f"; {what} median {statistics.median(times):.2f} s, "
                      f"max {max(times):.2f} s" if times else "")
            print(f"{program}: ends {dict(ends)}{timing}", flush=True)

    def hung(self):
        return any("hang" in ends for ends in self.ends.values())


def start(command, folder, env):
    """Starts `command` with its output read as the tests read it: through pipes, to their end."""
    return subprocess.Popen(command, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def ended_within(process, timeout):
    """The process's status (negative: the signal that ended it) once its output has ended, or
    "hang" after killing it."""
    try:
        process.communicate(timeout=timeout)
        return process.returncode
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        return "hang"


def interrupt_once(command, folder, server):
    """Starts `command`, interrupts it once it plays; returns how it ended (None: before the
    interrupt) and the seconds from the interrupt to its end."""
    process = start(command, folder, server.env)
    server.wait_for_player(process)
    if process.poll() is not None:
        return None, None
    time.sleep(random.uniform(0.0, 0.5))
    process.send_signal(signal.SIGINT)
    sent = time.monotonic()
    end = ended_within(process, 20)
    return end, time.monotonic() - sent


def interrupt_evidence(tool, work, rounds):
    folder = folder_with(work, "demo", source=tool.demo())
    standin = standin_exe("waveout_standin")
    tally = Tally()
    server = Server(SERVER, record=True)
    try:
        for _ in range(rounds):
            for program, exe in (("SoundPlayer", tool.player),
                                 ("waveout_standin", standin)):
                end, seconds = interrupt_once(tool.command(exe), folder, server)
                tally.add(program, end, seconds)
    finally:
        server.stop()
    print(f"{rounds} interrupts each on {SERVER}:")
    tally.report("from the interrupt to the end")
    return tally


def capture_evidence(tool, work, rounds):
    reference = tool.decoded(tool.demo(), work)
    with open(os.path.join(work, "reference.raw"), "wb") as f:
        f.write(reference)
    folder = folder_with(work, "demo", source=tool.demo())
    standin = standin_exe("waveout_standin")
    frames = len(trimmed(reference)) // FRAME
    sound_seconds = len(reference) / (RATE * FRAME)
    tally = Tally()
    server = Server(SERVER)
    try:
        server.warm_up()
        for round_number in range(rounds):
            for program, command, cwd in (
                    ("SoundPlayer", tool.command(tool.player), folder),
                    ("waveout_standin", tool.command(standin, "reference.raw"), work)):
                def play():
                    started = time.monotonic()
                    result = subprocess.run(command, cwd=cwd, env=server.env,
                                            capture_output=True, timeout=120)
                    return result, time.monotonic() - started
                (result, seconds), capture = server.capture(play,
                                                            os.path.join(work, "capture.raw"))
                runs, unmatched = matched_runs(trimmed(capture), trimmed(reference))
                matched = sum(run[2] for run in runs)
                whole = trimmed(capture) == trimmed(reference)
                tally.add(program, f"status {result.returncode}, {'whole' if whole else 'part'}",
                          seconds - sound_seconds)
                print(f"round {round_number} {program}: status {result.returncode}, "
                      f"{matched} of {frames} frames in {len(runs)} runs from sound frame "
                      f"{runs[0][1] if runs else None}, {unmatched} unmatched, "
                      f"{seconds:.1f} s for {sound_seconds:.1f} s of sound", flush=True)
    finally:
        server.stop()
    print(f"{rounds} plays each on {SERVER}:")
    tally.report("beyond the sound's length")
    return tally


def standin_exe(name):
    """tools/wine-standins/NAME.cpp as the windows preset built it."""
    exe = os.path.join(STANDINS, f"{name}.exe")
    if not os.path.exists(exe):
        sys.exit(f"{exe} is missing: bash tools/build.sh windows")
    return exe


def fail_server_once(command, folder, kind, number):
    """Starts `command` on a server of its own, kills or freezes the server once it plays;
    returns how the program ended (None: before the failure) and the seconds from the failure
    to its end."""
    server = Server(kind, record=True)
    try:
        process = start(command, folder, server.env)
        server.wait_for_player(process)
        if process.poll() is not None:
            return None, None
        os.kill(server.pid(), number)
        failed = time.monotonic()
        end = ended_within(process, 30)
        return end, time.monotonic() - failed
    finally:
        server.stop()


def server_failure_evidence(tool, work, rounds):
    folder = folder_with(work, "demo", source=tool.demo())
    give_up = standin_exe("waveout_give_up")
    tallies = {}
    for failure, number in (("server killed", signal.SIGKILL), ("server frozen", signal.SIGSTOP)):
        tally = tallies[failure] = Tally()
        for _ in range(rounds):
            for program, exe in (("SoundPlayer", tool.player),
                                 ("waveout_give_up", give_up)):
                end, seconds = fail_server_once(tool.command(exe), folder, SERVER,
                                                number)
                tally.add(program, end, seconds)
        print(f"{rounds} rounds each, {failure} on {SERVER}:")
        tally.report("from the failure to the end")
    return tallies


GROUPS = {"interrupt": interrupt_evidence, "capture": capture_evidence,
          "server_failure": server_failure_evidence}


SERVER = STANDINS = None  # the sound server's kind and the stand-ins' folder, set by main()


def parse_arguments(argv):
    """The options before "--", and the emulator command after it as args.emulator."""
    split = argv.index("--") if "--" in argv else len(argv)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("group", choices=sorted(GROUPS))
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--work", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--player", required=True)
    parser.add_argument("--mp3dec", required=True)
    parser.add_argument("--server", choices=SERVERS, default=SERVERS[0],
                        help="the sound server the programs play to")
    parser.add_argument("--standins", default=os.path.join(ROOT, "build", "windows", "tools",
                                                           "wine-standins"),
                        help="the folder of the stand-ins that the windows preset built")
    args = parser.parse_args(argv[:split])
    args.emulator = argv[split + 1:]
    return args


def main():
    global SERVER, STANDINS
    args = parse_arguments(sys.argv[1:])
    SERVER, STANDINS = args.server, os.path.abspath(args.standins)
    # The programs run in folders of their own: the emulator's script and prefix, given
    # relative to the current folder, are made absolute.
    emulator = [os.path.abspath(part) if os.path.exists(part) else part
                for part in args.emulator]
    tool = Tool(player=os.path.abspath(args.player), mp3dec=os.path.abspath(args.mp3dec),
                root=os.path.abspath(args.root), emulator=emulator, windows=True)
    work = emptied(os.path.join(args.work, args.group))
    result = GROUPS[args.group](tool, work, args.rounds)
    tallies = result.values() if isinstance(result, dict) else [result]
    return 1 if any(tally.hung() for tally in tallies) else 0


if __name__ == "__main__":
    sys.exit(main())
