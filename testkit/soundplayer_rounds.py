"""The rounds of SoundPlayer's randomised soak (SoundPlayer/soak_test.py and the long one,
bench/soundplayer_soak.py): rounds that end the player every way it can end.

Each round plays, into a private PulseAudio null sink, a short valid sound or one with random
damage (bytes flipped, a stretch zeroed, cut at a random offset, frames of another MPEG version
spliced in), and ends it at a random moment: not at all, SIGINT, SIGTERM, SIGQUIT, the sound
server killed, or the sound server stopped (SIGSTOP). Under Wine the endings are none, the
console interrupt and the server's two failures.

After every round: the status is 0, 1 or 2 and fits the ending; at most one line, in the fatal
format, with one of the tool's texts (so no sanitizer report either); the player ended within
its time: 2 s after a signal, the device's stall limits after a server failure, and 2 s past the
sound's length plus the null sink's stream start when it plays to the end.

`play(settings, plan, lane)` runs a round for the soak's engine (testkit/soak.py) on the lane's
server (ServerLane), and `draw_round` makes a round's plan of the sounds of `read_sounds`.
"""
import dataclasses
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import time
from typing import NamedTuple, Optional

from testkit.players import without_wine_alsa_lines
from testkit.sound_server import Server

LINE = re.compile(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n", re.S)
TEXTS = [re.compile(text) for text in (
    r"EOF",
    r"mp3: only MPEG version 1 \(want 3; got [02]\) is supported",
    r"mp3: only layer3 \(want 1; got [23]\) is supported",
    r"mp3: free bitrate format is not supported\. Header word is 0x[0-9a-f]{8} at position \d+",
    r"mp3: illegal Huff code in data\. bleft = -?\d+, point = -?\d+\. tab = \d+\.",
    r"mp3: readHuffman failed: invalid index j: \d+",
    r"mp3: is_pos was too big: \d+",
    r"alsa error at [a-z_]+: .+",
    r"winmm error at [A-Za-z]+: .+",
)]
SOUND = "renderSound.mp3"
SOUND_BYTES = 20000  # the first 1.25 s of the demo (128 kbit/s)
SIGNAL_LIMIT = 2.0
STREAM_START = 2.0   # a fresh stream on the null sink takes over a second to start
ALSA_START_LIMIT = 5.0  # the output waits this long for a device that takes nothing




@dataclasses.dataclass
class Plan:
    """A round: the file it plays, its kind of damage, how the round ends and when."""
    seed: int
    data: bytes
    damage: str
    ending: str  # none, int, term, quit, server-kill or server-stop
    end_after: float  # seconds past the player's start-up

    @property
    def seconds(self):
        return len(self.data) * 8 / 128000


@dataclasses.dataclass
class Outcome:
    """How the player ended in a round."""
    status: int
    err: bytes
    signal_at: Optional[float]  # seconds from the start to the ending, when it came
    waited: Optional[float]  # seconds from the ending to the player's end, when it came
    took: float  # seconds from the start to the player's end


class RoundEnd(NamedTuple):
    problems: list
    server_usable: bool
    waited: Optional[float]


def damaged(rng, sound, other_version):
    """`sound` with one kind of random damage, and the kind's name."""
    data = bytearray(sound)
    kind = rng.choice(["valid", "flipped", "zeroed", "cut", "spliced"])
    if kind == "flipped":
        for _ in range(rng.randint(1, 40)):
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
    elif kind == "zeroed":
        start = rng.randrange(len(data))
        data[start:start + rng.randint(1, 2000)] = bytes(min(len(data) - start, 2000))
    elif kind == "cut":
        del data[rng.randrange(len(data)):]
    elif kind == "spliced":
        at = rng.randrange(len(data))
        data[at:at] = other_version
    return bytes(data), kind


def draw_round(seed, windows, sound, other_version):
    rng = random.Random(seed)
    data, damage = damaged(rng, sound, other_version)
    endings = (["none", "int", "server-kill", "server-stop"] if windows else
               ["none", "int", "term", "quit", "server-kill", "server-stop"])
    return Plan(seed=seed, data=data, damage=damage, ending=rng.choice(endings),
                end_after=rng.uniform(0.0, 3.0))


def check_round(plan, outcome, windows):
    """What is wrong with how the player ended the round: empty when nothing is."""
    problems = []
    ending, status, waited, took = plan.ending, outcome.status, outcome.waited, outcome.took
    signalled = waited is not None and ending in ("int", "term", "quit")
    failed_server = waited is not None and ending.startswith("server")
    allowed = {0, 1}
    if signalled:
        # Under Wine a crash while the interrupted process ends is Wine's own: a plain waveOut
        # player with the same console handler crashes as often (see the Interrupt test in
        # soundplayer_test.py, and tools/soundplayer_evidence.py interrupt).
        # A signal that comes after the player has decided its end (a failure, or the whole
        # sound played) ends it with that status instead of 2.
        allowed = {2, 1} | ({-signal.SIGSEGV} if windows else set())
        if outcome.signal_at >= plan.seconds:
            allowed.add(0)
    if status not in allowed:
        problems.append(f"status {status} after ending {ending}"
                        f"{'' if waited is not None else ' (came after the end)'}")
    err = without_wine_alsa_lines(outcome.err) if windows else outcome.err
    text = err.decode(errors="replace").replace("\r\n", "\n")
    if text:
        match = LINE.fullmatch(text)
        if not match:
            problems.append(f"standard error is not one fatal line: {text[:400]!r}")
        elif not any(t.fullmatch(match.group(1)) for t in TEXTS):
            problems.append(f"not one of the tool's texts: {match.group(1)!r}")
        if status != 1:
            problems.append(f"a line with status {status}")
    elif status == 1:
        problems.append("status 1 without a line")
    if signalled and text and status != 1:
        problems.append("a line after an interrupt")
    # A Wine process takes about two seconds to end however it ends, and seconds to start,
    # whichever program it runs: so do the plain waveOut programs of
    # tools/soundplayer_evidence.py, which prints their times beside SoundPlayer.exe's.
    slack = 3.0 if windows else 0.0
    start_slack = 12.0 if windows else 0.0
    if signalled and waited > SIGNAL_LIMIT + slack:
        problems.append(f"ended {waited:.2f} s after the signal")
    if failed_server and waited > ALSA_START_LIMIT + SIGNAL_LIMIT + slack:
        problems.append(f"ended {waited:.2f} s after the server failed")
    if waited is None and took > plan.seconds + STREAM_START + SIGNAL_LIMIT + start_slack:
        problems.append(f"took {took:.2f} s for {plan.seconds:.2f} s of sound")
    return problems


def run_round(settings, plan, server):
    """Plays the round's file and ends the round as planned."""
    folder = tempfile.mkdtemp(prefix="sp-round-", dir=settings.work)
    with open(os.path.join(folder, SOUND), "wb") as f:
        f.write(plan.data)
    started = time.monotonic()
    process = subprocess.Popen(settings.emulator + [settings.player], cwd=folder,
                               env=server.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    waited, signal_at, usable = None, None, True
    ending = plan.ending
    try:
        if ending != "none":
            try:
                process.wait(timeout=(4.0 if settings.windows else 0.3) + plan.end_after)
            except subprocess.TimeoutExpired:
                sent = time.monotonic()
                signal_at = sent - started
                if ending == "server-kill":
                    os.kill(server.pid(), signal.SIGKILL)
                    usable = False
                elif ending == "server-stop":
                    os.kill(server.pid(), signal.SIGSTOP)
                    usable = False
                else:
                    process.send_signal({"int": signal.SIGINT, "term": signal.SIGTERM,
                                         "quit": signal.SIGQUIT}[ending])
                try:
                    process.wait(timeout=30)
                finally:
                    waited = time.monotonic() - sent
        out, err = process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        return RoundEnd(["hung: killed after the time limit"], usable, None)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    outcome = Outcome(status=process.returncode, err=err, signal_at=signal_at, waited=waited,
                      took=time.monotonic() - started)
    problems = check_round(plan, outcome, settings.windows)
    if out:
        problems.append(f"printed {out[:200]!r} on standard output")
    return RoundEnd(problems, usable, waited)


@dataclasses.dataclass
class Settings:
    player: str
    work: str
    emulator: list
    windows: bool


class ServerLane:
    """A lane's sound server: started for its first round, and again after a round killed or
    stopped it."""

    def __init__(self):
        self.server = None

    def usable(self):
        if self.server is None:
            self.server = Server("pulse-low-latency")
        return self.server

    def spoiled(self):
        if self.server is not None:
            self.server.stop()
        self.server = None

    def close(self):
        if self.server is not None:
            self.server.stop()


def play(settings, plan, lane):
    """A round for the soak's engine: its problems, and how long the player took to end after
    the round's ending."""
    try:
        end = run_round(settings, plan, lane.usable())
    except Exception as error:  # the server spoilt too, as far as anyone knows
        end = RoundEnd([f"round failed: {error!r}"], False, None)
    if not end.server_usable:
        lane.spoiled()
    problems = end.problems
    if problems:
        problems.append(f"file: {plan.damage}, {len(plan.data)} bytes; ending "
                        f"{plan.ending} {plan.end_after:.2f} s after the start")
    return problems, {"waited": end.waited, "ending": plan.ending}


def read_sounds(root):
    """The sound the rounds damage, and frames of another MPEG version to splice in."""
    with open(os.path.join(root, "testdata", "demo", SOUND), "rb") as f:
        sound = f.read()[:SOUND_BYTES]
    with open(os.path.join(root, "testdata", "mp3", "mpeg2_24khz.mp3"), "rb") as f:
        return sound, f.read()


def ending_lines(findings):
    """For the soak's summary: how long the player took to end after each kind of ending."""
    by_ending = {}
    for f in findings:
        if f.facts.get("waited") is not None:
            by_ending.setdefault(f.facts["ending"], []).append(f.facts["waited"])
    return [f"  {ending}: ended after the ending in median {statistics.median(waits):.2f} s, "
            f"max {max(waits):.2f} s (n={len(waits)})"
            for ending, waits in sorted(by_ending.items())]
