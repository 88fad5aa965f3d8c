"""Black-box tests of SoundPlayer and of its audio output, with real audio.

Each test starts what it needs: a private sound server with a null sink (PulseAudio, or
PipeWire with its PulseAudio server; ALSA's "default" device reaches either through the ALSA
pulse plugin, Wine through its pulse driver), a recording of the sink's monitor, and the
programs under test in a working directory of their own.

Each test class is a group that CTest runs on one server (SoundPlayer/CMakeLists.txt). The
settings come from the environment: SOUNDPLAYER, SOUNDPLAYER_PLAY_RAW and MP3DEC (the programs),
SOUNDPLAYER_WORK (a scratch folder, emptied), SOUNDPLAYER_SERVER (one of
sound_server.SERVERS, by default the first), SOUNDPLAYER_WINDOWS=1 for the Windows build and
TEST_EMULATOR (the command that runs the build's programs, such as cmake/wine-run.sh PREFIX).
"""

import dataclasses
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
from typing import Callable

from testkit import holding, settings
from testkit.pcm import (FRAME, RATE, matched_runs, trimmed, wine_capture_problems,
                         without_silences, write_wav)
from testkit.players import SOUND, Ended, Tool, emptied, folder_with
from testkit.sound_server import (SERVERS, Server, capture_whole, environment,
                                  whole_sound_problems)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINE = re.compile(rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n", re.S)

TOOL = None  # the programs under test, set by setUpModule
WORK = None  # the group's scratch folder, set by setUpModule
SERVER = None  # the kind of sound server the group plays to, set by setUpModule


def setUpModule():
    global TOOL, WORK, SERVER
    programs = [os.path.abspath(settings.required(name))
                for name in ("SOUNDPLAYER", "SOUNDPLAYER_PLAY_RAW", "MP3DEC")]
    TOOL = Tool(player=programs[0], play_raw=programs[1], mp3dec=programs[2], root=ROOT,
                emulator=settings.command("TEST_EMULATOR"),
                windows=settings.optional("SOUNDPLAYER_WINDOWS") == "1")
    SERVER = settings.optional("SOUNDPLAYER_SERVER", SERVERS[0])
    if SERVER not in SERVERS:
        raise settings.MissingSetting(f"SOUNDPLAYER_SERVER={SERVER} is none of {SERVERS}")
    WORK = emptied(settings.required("SOUNDPLAYER_WORK"))


def fresh_folder(name):
    """An empty folder of the group's scratch folder."""
    return folder_with(WORK, name)


class SoundTest(unittest.TestCase):
    def assertNoProblems(self, problems):
        if problems:
            self.fail("\n".join(problems))

    def skipUnderWine(self, reason):
        """Under Wine the test does not apply: the reason says why, in the log of the run."""
        if TOOL.windows:
            self.skipTest(reason)

    def ended_at_cleanup(self, process):
        """`process`, killed at the test's end if a failed check left it running."""
        self.addCleanup(end_process, process)
        return process


def end_process(process):
    if process.poll() is None:
        process.kill()
        process.communicate()


# What the checks below find wrong, each as a list of sentences: empty when all is well.

def fatal_line_problems(ended, text):
    """One time-stamped line on standard error whose text matches `text` (a regex), status 1,
    nothing on standard output."""
    problems = []
    if ended.status != 1:
        problems.append(f"status {ended.status}, want 1")
    if ended.out != b"":
        problems.append(f"printed {ended.out!r} on standard output")
    match = LINE.fullmatch(ended.err)
    if match is None:
        problems.append(f"standard error {ended.err!r} is not one fatal line")
    elif re.fullmatch(text, match.group(1).decode(errors="replace")) is None:
        problems.append(f"error text {match.group(1)!r} does not match {text!r}")
    return problems


def played_problems(server, capture, reference, windows, name):
    """The whole sound reached the server's sink (under Wine, at the sound's rate: as much as
    Wine delivers)."""
    if windows and server.rate == RATE:
        return wine_capture_problems(name, capture, reference)
    return whole_sound_problems(server, capture, reference)


def duration_problems(elapsed, seconds, windows):
    """A play took as long as its sound, give or take the program's start. A Wine process takes
    seconds to start, whichever program it runs: waveout_standin, a plain waveOut player, takes as
    long as SoundPlayer.exe from its start to the end of its sound
    (tools/soundplayer_evidence.py capture prints both)."""
    slack = 12.0 if windows else 2.0
    if seconds - 0.15 <= elapsed <= seconds + slack:
        return []
    return [f"took {elapsed:.2f} s for {seconds:.2f} s of sound"]


def aplay_problems(server, work, reference, name, elapsed):
    """aplay plays the same sound on the same server, and our program ends no later than it,
    give or take a scheduling hiccup. (The benchmark checks that aplay's sound arrives whole.)"""
    wav = os.path.join(work, "aplay.wav")
    write_wav(wav, reference)

    def play():
        started = time.monotonic()
        result = subprocess.run(["aplay", "-q", wav], env=server.env, capture_output=True,
                                timeout=60)
        return result, time.monotonic() - started
    (result, aplay_elapsed), _ = server.capture(play, os.devnull)
    print(f"{server.kind}: {name} played in {elapsed:.2f} s, aplay in {aplay_elapsed:.2f} s",
          flush=True)
    problems = []
    if result.returncode != 0:
        problems.append(f"aplay: status {result.returncode}, {result.stderr!r}; "
                        f"{server.state()}")
    if elapsed > aplay_elapsed + 0.5:
        problems.append(f"{name} ended {elapsed - aplay_elapsed:.2f} s after aplay")
    return problems


def played_whole(server, play, path, reference):
    """Plays and records; on PipeWire a play that did not arrive whole is played again, up to
    twice (see sound_server.capture_whole). Under Wine the capture checks forgive drops."""
    if TOOL.windows:
        return server.capture(play, path)
    played, capture, repeated = capture_whole(server, play, path, reference)
    for problem in repeated:
        print(f"{server.kind}: played again after a glitch of the server: {problem}",
              flush=True)
    return played, capture


# The sounds of the capture test, each with the program that plays it.

def noise_for_play_raw(work):
    """A known noise signal of 1.5 s and play_raw to play it: the audio output alone."""
    generator = random.Random(1)
    seconds = 1.5
    # The null sink's monitor misses the first few milliseconds of a new stream, whichever
    # program plays it (aplay and paplay too): the signal starts after some silence, as sounds do.
    pcm = bytes(int(RATE * 0.2) * FRAME) + b"".join(
        struct.pack("<hh", generator.randint(-8000, 8000), generator.randint(-8000, 8000))
        for _ in range(int(RATE * (seconds - 0.2))))
    with open(os.path.join(work, "noise.raw"), "wb") as f:
        f.write(pcm)
    return pcm, lambda env: TOOL.play_raw_file(work, "noise.raw", env)


def demo_for_soundplayer(work):
    """The demo and SoundPlayer to play it: the decoder's own output is what must arrive."""
    reference = TOOL.decoded(TOOL.demo(), work)
    folder = folder_with(work, "demo", source=TOOL.demo())
    return reference, lambda env: TOOL.run_player(folder, env)


# The parts of the joined file, (sample rate, tone in Hz), each one second long; the output runs
# at the first part's rate, which is the capture test's RATE.
JOINED_PARTS = [(RATE, 1000), (48000, 1500), (32000, 700)]


def joined_rates_for_soundplayer(work):
    """Files at 44.1, 48 and 32 kHz joined, made by sox and lame, and SoundPlayer to play it."""
    joined = b""
    for rate, hz in JOINED_PARTS:
        wav, mp3 = os.path.join(work, f"tone{rate}.wav"), os.path.join(work, f"tone{rate}.mp3")
        for command in (["sox", "-n", "-r", rate, "-c", 2, "-b", 16, wav, "synth", 1, "sine",
                         hz, "vol", 0.5], ["lame", "--quiet", "-b", 128, wav, mp3]):
            subprocess.run(list(map(str, command)), check=True, timeout=60)
        with open(mp3, "rb") as f:
            joined += f.read()
    path = os.path.join(work, "joined.mp3")
    with open(path, "wb") as f:
        f.write(joined)
    reference = TOOL.decoded(path, work)
    folder = folder_with(work, "joined", source=path)
    return reference, lambda env: TOOL.run_player(folder, env)


def tone_problems(capture, rate, tones):
    """The capture (at the sink's `rate`) holds the tones in their order, each at its pitch: the
    frequency of each tenth of a second, from its rising zero crossings, is one of the tones
    within 0.5 % (a tenth that spans a join, or a stretch that Wine dropped, is none), and the
    tenths that are run by run give `tones`."""
    left = memoryview(trimmed(capture)).cast("h")[0::2].tolist()
    window = rate // 10
    heard = []
    for start in range(0, len(left) - window + 1, window):
        part = left[start:start + window]
        crossings = [i + part[i] / (part[i] - part[i + 1]) for i in range(len(part) - 1)
                     if part[i] < 0 <= part[i + 1]]
        if len(crossings) < 3:
            continue
        hz = (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])
        tone = next((t for t in tones if abs(hz - t) <= t * 0.005), None)
        if tone is not None and (not heard or heard[-1][0] != tone):
            heard.append([tone, 0])
        if tone is not None:
            heard[-1][1] += 1
    if [tone for tone, _ in heard] == list(tones) and all(count >= 5 for _, count in heard):
        return []
    return [f"tones heard (Hz, tenths of a second): {heard}, want {list(tones)} a second each"]


@dataclasses.dataclass(frozen=True)
class CaptureCase:
    program: str
    sound: Callable  # (work folder) -> (the sound's PCM, play(env) -> Ended)
    silent_stdout: bool  # play_raw says on standard output when it has handed the sound over
    tones: tuple = ()  # the tones that the capture must hold, in their order


CAPTURE_CASES = [
    CaptureCase("play_raw", noise_for_play_raw, silent_stdout=False),
    CaptureCase("SoundPlayer", demo_for_soundplayer, silent_stdout=True),
    CaptureCase("SoundPlayer-rates", joined_rates_for_soundplayer, silent_stdout=True,
                tones=tuple(hz for _, hz in JOINED_PARTS)),
]


class Capture(SoundTest):
    def test_the_whole_sound_reaches_the_sink_in_its_time(self):
        """Each program's sound reaches a fresh server's sink whole, the play takes as long as
        the sound, and (natively) ends no later than aplay's play of the same sound."""
        for case in CAPTURE_CASES:
            with self.subTest(program=case.program):
                self.assertNoProblems(self.capture_problems(case))

    def capture_problems(self, case):
        windows = TOOL.windows
        work = fresh_folder(case.program)
        reference, play = case.sound(work)
        server = Server(SERVER)
        try:
            server.warm_up()
            ended, capture = played_whole(server, lambda: play(server.env),
                                          os.path.join(work, "capture.raw"), reference)
            problems = []
            if (ended.status != 0 or ended.err != b""
                    or (case.silent_stdout and ended.out != b"")):
                problems.append(f"status {ended.status}, stdout {ended.out!r}, stderr "
                                f"{ended.err!r}; {server.state()}")
            problems += played_problems(server, capture, reference, windows, case.program)
            if case.tones:
                problems += tone_problems(capture, server.rate, case.tones)
            problems += duration_problems(ended.seconds, len(reference) / (RATE * FRAME),
                                          windows)
            if not windows:
                problems += aplay_problems(server, work, reference, case.program,
                                           ended.seconds)
        finally:
            server.stop()
        return problems


def first_header(data):
    """The first MPEG audio frame header word and its offset (the file has no leading tag)."""
    for offset in range(len(data) - 3):
        word = int.from_bytes(data[offset:offset + 4], "big")
        if word >> 21 == 0x7FF:
            return word, offset
    raise RuntimeError("no frame header")


def run_with_stderr(folder, env, stderr):
    return subprocess.Popen(TOOL.command(TOOL.player), cwd=folder, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)


def full_pipe(room=0):
    """A pipe whose write end is full but for `room` bytes, non-blocking; returns both ends and
    how many bytes fill it."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    filler = 0
    try:
        while True:
            filler += os.write(write_end, b"." * 4096)
    except BlockingIOError:
        pass
    if room:
        os.read(read_end, room)
    return read_end, write_end, filler


class Errors(SoundTest):
    """The failures of a step, each one fatal line and status 1; edge cases that play."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(SERVER, record=True)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def fixture(self, name):
        return os.path.join(TOOL.root, "testdata", "mp3", name)

    def test_fatal_failures(self):
        with open(self.fixture("freeformat.mp3"), "rb") as f:
            word, offset = first_header(f.read())
        missing_text = (r"open renderSound\.mp3: \S.*" if TOOL.windows
                        else r"open renderSound\.mp3: No such file or directory")
        # (case, its folder, the line's text as a regex)
        cases = [
            ("no file", folder_with(WORK, "none"), missing_text),
            ("empty file", folder_with(WORK, "empty", content=b""), r"EOF"),
            ("two bytes", folder_with(WORK, "short", content=b"\xff\xfb"), r"EOF"),
            ("no frame", folder_with(WORK, "noise", content=bytes(range(256)) * 8), r"EOF"),
            ("MPEG-2", folder_with(WORK, "mpeg2", source=self.fixture("mpeg2_24khz.mp3")),
             r"mp3: only MPEG version 1 \(want 3; got 2\) is supported"),
            ("free format", folder_with(WORK, "free", source=self.fixture("freeformat.mp3")),
             re.escape(f"mp3: free bitrate format is not supported. Header word is "
                       f"0x{word:08x} at position {offset}")),
        ]
        if not TOOL.windows:
            unreadable = folder_with(WORK, "directory")
            os.makedirs(os.path.join(unreadable, SOUND))
            cases.append(("a directory", unreadable, r"read renderSound\.mp3: Is a directory"))
        for name, folder, text in cases:
            with self.subTest(name):
                self.assertNoProblems(
                    fatal_line_problems(TOOL.run_player(folder, self.server.env), text))

    def test_edge_cases_that_play(self):
        with open(TOOL.demo(), "rb") as f:
            demo = f.read()
        cases = [
            ("ID3v2 tag", folder_with(WORK, "id3v2", source=self.fixture("id3v2.mp3"))),
            ("cut last frame", folder_with(WORK, "cut", content=demo[:-150])),
        ]
        for name, folder in cases:
            with self.subTest(name):
                ended = TOOL.run_player(folder, self.server.env)
                self.assertEqual((ended.status, ended.out, ended.err), (0, b"", b""))

    def test_broken_pipe_on_standard_error(self):
        """The fatal line to a standard error nobody reads."""
        read_end, write_end = os.pipe()
        os.close(read_end)
        process = run_with_stderr(folder_with(WORK, "none"), self.server.env, write_end)
        os.close(write_end)
        self.assertEqual(process.wait(timeout=60), 1)

    def test_full_non_blocking_standard_error(self):
        """A non-blocking pipe with room for a few bytes only, read a little later: the line
        still arrives whole, after the filler."""
        self.skipUnderWine("the wait for room on a full non-blocking standard error is the "
                           "Linux console's (console/console-linux.cpp)")
        read_end, write_end, filler = full_pipe(room=16)  # the line needs more than 16 bytes
        process = run_with_stderr(folder_with(WORK, "none"), self.server.env, write_end)
        os.close(write_end)
        time.sleep(0.5)
        with os.fdopen(read_end, "rb") as stream:
            err = stream.read()
        status = process.wait(timeout=60)
        line = err[filler - 16:]
        self.assertTrue(status == 1 and LINE.fullmatch(line) is not None,
                        f"status {status}, line {line!r}")

    def test_interrupt_while_the_fatal_line_waits(self):
        """Standard error a full pipe nobody reads: the failure was decided before the
        interrupt, so the status stays 1 (the soak met status 2 after a fatal line)."""
        self.skipUnderWine("the test finds the player waiting in its write by Linux's "
                           "/proc/PID/wchan; the Interrupt test interrupts the Wine process")
        read_end, write_end, _ = full_pipe()
        os.set_blocking(write_end, True)
        process = run_with_stderr(folder_with(WORK, "none"), self.server.env, write_end)
        os.close(write_end)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and process.poll() is None:
            with open(f"/proc/{process.pid}/wchan") as f:
                if f.read() == "pipe_write":
                    break
            time.sleep(0.01)
        process.send_signal(signal.SIGINT)
        status = process.wait(timeout=10)
        os.close(read_end)
        self.assertEqual(status, 1)

    def test_file_cut_while_playing(self):
        """The file is cut short while it plays (after the player walked it): the sound plays
        up to the cut, then one fatal line names where the file ended and where it had ended,
        status 1."""
        with open(TOOL.demo(), "rb") as f:
            sound = f.read() * 2  # 6.5 s
        cut = 100000  # past what the player has read when it starts to play (64 KiB at a time)
        folder = folder_with(WORK, "cut while playing", content=sound)
        process = TOOL.start_player(folder, self.server.env)
        self.server.wait_for_player(process)
        playing = process.poll() is None
        os.truncate(os.path.join(folder, SOUND), cut)
        out, err = process.communicate(timeout=60)
        self.assertTrue(playing, "the player ended before the file was cut")
        self.assertNoProblems(fatal_line_problems(
            Ended(process.returncode, out, TOOL.own(err), 0.0),
            re.escape(f"read {SOUND}: the file ended at byte {cut}, before its end at byte "
                      f"{len(sound)}")))


class NoDevice(SoundTest):
    """No sound server and no sound card."""

    def setUp(self):
        runtime = tempfile.mkdtemp(prefix="sp-nodevice-")
        os.chmod(runtime, 0o700)
        self.addCleanup(shutil.rmtree, runtime, ignore_errors=True)
        self.env = environment(runtime)

    def test_the_player_without_a_device(self):
        ended = TOOL.run_player(folder_with(WORK, "demo", source=TOOL.demo()), self.env)
        if TOOL.windows:
            # Wine without a server has no wave device: the open fails with result 2 and the
            # last-error value 0, which is an error, not the silent sink.
            self.assertNoProblems(fatal_line_problems(
                ended, r"winmm error at waveOutOpen: MMSYSERR_BADDEVICEID"))
        else:
            self.assertEqual((ended.status, ended.out, ended.err), (0, b"", b""))

    def test_the_silent_sink_takes_the_sound_at_the_pace_of_playback(self):
        self.skipUnderWine("Wine without a server has no wave device, so no silent sink "
                           "(test_the_player_without_a_device)")
        seconds = 1.0
        with open(os.path.join(WORK, "silence.raw"), "wb") as f:
            f.write(bytes(int(RATE * seconds) * FRAME))
        ended = TOOL.play_raw_file(WORK, "silence.raw", self.env)
        self.assertEqual((ended.status, ended.err), (0, b""))
        self.assertNoProblems(duration_problems(ended.seconds, seconds, False))


class Interrupt(SoundTest):
    def test_a_signal_while_the_sound_plays_ends_the_player_at_once(self):
        """Status 2, no line, within a second (under Wine: within 5 s)."""
        folder = folder_with(WORK, "demo", source=TOOL.demo())
        signals = [signal.SIGINT] if TOOL.windows else [signal.SIGINT, signal.SIGTERM,
                                                             signal.SIGHUP, signal.SIGQUIT]
        server = Server(SERVER, record=True)
        self.addCleanup(server.stop)
        for number in signals:
            with self.subTest(signal.Signals(number).name):
                self.check_interrupt(server, folder, number)

    def check_interrupt(self, server, folder, number):
        name = signal.Signals(number).name
        # Wine itself crashes now and then (SIGSEGV) while it ends an interrupted process: under
        # Wine one such crash is forgiven and the case run again. The crash is Wine's:
        # interrupted in turns under the same conditions (tools/soundplayer_evidence.py
        # interrupt, 15 rounds each), SoundPlayer.exe ended by SIGSEGV 3 times and
        # waveout_standin.exe, a plain waveOut player with the same console handler and none of
        # our code, 4 times; every other end of either was status 2.
        for _ in range(2 if TOOL.windows else 1):
            process = self.ended_at_cleanup(TOOL.start_player(folder, server.env))
            server.wait_for_player(process)
            self.assertIsNone(process.poll(), "the player ended before the signal")
            process.send_signal(number)
            sent = time.monotonic()
            out, err = process.communicate(timeout=20)
            err = TOOL.own(err)
            waited = time.monotonic() - sent
            if process.returncode != -signal.SIGSEGV:
                break
            print(f"{name}: Wine crashed while the process ended", flush=True)
        self.assertEqual((process.returncode, out, err), (2, b"", b""))
        # A Wine process takes about two seconds to end, however it ends: so does
        # waveout_standin.exe, which ends at once on the console interrupt
        # (tools/soundplayer_evidence.py interrupt prints both's times).
        limit = 5.0 if TOOL.windows else 1.0
        self.assertLess(waited, limit, f"the player took {waited:.2f} s to end")


def thread_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except FileNotFoundError:
        return 0


def wait_for_drain(server, process):
    """Waits until the player has handed over the whole sound and its output drains the last of
    it: the ALSA output drains on a thread of its own (audio/audio_output-alsa.cpp), one more
    than the player had while it played."""
    server.wait_for_player(process)
    playing = thread_count(process.pid)
    deadline = time.monotonic() + 30
    while (process.poll() is None and thread_count(process.pid) <= playing
           and time.monotonic() < deadline):
        time.sleep(0.002)


def wait_for_stream(server, process):
    """Waits until the player's stream is on the server: a sound that fits in the output's
    buffers is all handed over by then, and the output drains it."""
    server.wait_for_player(process, settle=0.0)


@dataclasses.dataclass(frozen=True)
class DrainCase:
    name: str
    sound: Callable  # () -> the file's bytes
    wait: Callable  # (server, player process): returns once the player's output drains
    windows: bool  # runs under Wine (else natively)


def short_sound():
    """The demo's first 0.7 s (128 kbit/s), within the buffers of either output (ALSA's 0.75 s,
    WinMM's 16 of 8192 bytes, 0.74 s)."""
    with open(TOOL.demo(), "rb") as f:
        return f.read()[:11200]


def whole_demo():
    with open(TOOL.demo(), "rb") as f:
        return f.read()


# Natively the drain is found by its thread, so the sound plays until it; the WinMM output has
# no such thread, and a sound within its buffers is all handed over once its stream is there.
# (play_raw's drain test below fails the server as the stream starts, natively.)
DRAIN_CASES = [
    DrainCase("the whole sound handed over as the stream starts", short_sound, wait_for_stream,
              windows=True),
    DrainCase("the last buffer playing", whole_demo, wait_for_drain, windows=False),
]

# How long the output waits for a device that takes nothing (kStallLimit in audio/device.h),
# and how much sound its buffers hold beyond that when it drains.
STALL_LIMIT = 5.0
BUFFERED = 0.75


class DeviceFailure(SoundTest):
    """The sound server dies, or stops answering, while the sound plays or while the output
    drains its last sound: an error line and status 1, without hanging."""

    def test_the_server_fails_while_the_sound_plays(self):
        folder = folder_with(WORK, "demo", source=TOOL.demo())
        for name, number in (("server dies", signal.SIGKILL), ("server stops", signal.SIGSTOP)):
            with self.subTest(name):
                self.check_failure_while_playing(folder, number)

    def test_the_server_fails_while_the_player_drains(self):
        """The whole sound has been handed to the output, which waits for it to be played."""
        for case in DRAIN_CASES:
            if case.windows != TOOL.windows:
                continue
            folder = folder_with(WORK, "drain", content=case.sound())
            for name, number in (("server dies", signal.SIGKILL),
                                 ("server stops", signal.SIGSTOP)):
                with self.subTest(f"{case.name}: {name}"):
                    self.check_failure_while_playing(folder, number, case.wait)

    def check_failure_while_playing(self, folder, number, wait=None):
        windows = TOOL.windows
        server = Server(SERVER, record=True)
        try:
            process = self.ended_at_cleanup(TOOL.start_player(folder, server.env))
            (wait or Server.wait_for_player)(server, process)
            self.assertIsNone(process.poll(),
                              f"the player ended before the server failed; {server.state()}")
            os.kill(server.pid(), number)
            failed = time.monotonic()
            out, err = process.communicate(timeout=30)
            err = TOOL.own(err)
            waited = time.monotonic() - failed
        finally:
            server.stop()
        print(f"status {process.returncode}, stderr {err!r}, "
              f"ended {waited:.2f} s after the server failed", flush=True)
        status = process.returncode
        if windows and number == signal.SIGSTOP and status == -signal.SIGSEGV:
            # Wine itself crashes while the process ends, in its audio driver's clean-up
            # against the frozen server, after our line and our status 1. The crash is Wine's:
            # with the server frozen in turns (tools/soundplayer_evidence.py server_failure, 5
            # rounds each), SoundPlayer.exe and waveout_give_up.exe, a plain waveOut player that
            # gives up on the device and leaves it open as our output does, both ended by
            # SIGSEGV every time, a second after the freeze.
            status = 1
        text = r"winmm error at .*" if windows else r"alsa error at .*"
        self.assertNoProblems(fatal_line_problems(Ended(status, out, err, waited), text))
        # Wine's audio path may take buffers for a while after its server failed, and a Wine
        # process takes seconds to end, whichever program it runs: the plain waveOut player of
        # tools/soundplayer_evidence.py server_failure ends as long after the failure as
        # SoundPlayer.exe does (2 rounds each, both giving up after 5 s: the server killed,
        # 16.06-16.08 s for the stand-in and 16.04-16.30 s for SoundPlayer.exe; frozen, 16.09 s
        # and 16.11-16.17 s).
        limit = STALL_LIMIT + BUFFERED + (13.0 if windows else 2.0)
        self.assertLess(waited, limit, f"the player took {waited:.2f} s to end")

    def test_the_server_fails_while_the_output_drains(self):
        """The server dies or freezes while the output drains its last sound (all of it handed
        over, the stream still starting): the output gives the device up instead of waiting for
        ever, and its close reports the failure."""
        self.skipUnderWine("the drain that waits for a stream to start is ALSA's")
        with open(os.path.join(WORK, "short.raw"), "wb") as f:
            # Whole buffers of the output (nothing left to write when the player closes),
            # fitting in the device's buffer: 0.37 s.
            f.write(b"\x01\x02\x03\x04" * 2048 * 8)
        for name, number in (("server dies while draining", signal.SIGKILL),
                             ("server stops while draining", signal.SIGSTOP)):
            with self.subTest(name):
                self.check_failure_while_draining(number)

    def check_failure_while_draining(self, number):
        server = Server(SERVER, record=True)
        try:
            process = self.ended_at_cleanup(subprocess.Popen(
                TOOL.command(TOOL.play_raw, "short.raw", str(RATE)), cwd=WORK,
                env=server.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE))
            # Not when the stream appears on the server: that is before the sound is written
            # into it (tens of milliseconds before under qemu-aarch64). The helper says when
            # all of it was handed over.
            handed_over = process.stdout.readline() == b"handed over\n"
            self.assertTrue(handed_over and process.poll() is None,
                            "play_raw ended before the server failed")
            os.kill(server.pid(), number)
            failed = time.monotonic()
            try:
                _, err = process.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                _, err = process.communicate()
            waited = time.monotonic() - failed
        finally:
            server.stop()
        print(f"status {process.returncode}, stderr {err!r}, ended {waited:.2f} s after", flush=True)
        self.assertEqual(process.returncode, 1)
        self.assertRegex(err.decode(errors="replace"), r"\Aalsa error at [a-z_]+: [^\n]+\n\Z")
        # The drain waits up to the stall limit past the sound's time.
        self.assertLess(waited, STALL_LIMIT + 2.0, f"play_raw took {waited:.2f} s to end")


# Ways to hold a play, each (server, pid, seconds): the player, or the sink it plays to, stopped
# for that long, then let go.

def hold_by_signal(server, pid, seconds):
    """SIGSTOP and SIGCONT, as job control (Ctrl+Z, then fg) and throttlers stop a process."""
    os.kill(pid, signal.SIGSTOP)
    time.sleep(seconds)
    os.kill(pid, signal.SIGCONT)


def hold_by_freezer(server, pid, seconds):
    """The cgroup v2 freezer, which sends the process no signal: a cgroup beneath the process's
    own, frozen and thawed. Needs root."""
    group = os.path.join(holding.cgroup_directory(holding.cgroup_of(pid)), f"sp-hold-{pid}")
    os.mkdir(group)
    try:
        with open(os.path.join(group, "cgroup.procs"), "w") as f:
            f.write(str(pid))
        with open(os.path.join(group, "cgroup.freeze"), "w") as f:
            f.write("1")
        time.sleep(seconds)
        with open(os.path.join(group, "cgroup.freeze"), "w") as f:
            f.write("0")
        with open(os.path.join(group, "..", "cgroup.procs"), "w") as f:
            f.write(str(pid))
    finally:
        os.rmdir(group)


def hold_by_suspending_the_sink(server, pid, seconds):
    """`pactl suspend-sink`: the server takes nothing from the player meanwhile (a PulseAudio
    sink suspended for 2 s took nothing for 2.04-2.19 s; PipeWire's null sink takes on)."""
    subprocess.run(["pactl", "suspend-sink", "test", "1"], env=server.env, check=True,
                   timeout=15)
    time.sleep(seconds)
    subprocess.run(["pactl", "suspend-sink", "test", "0"], env=server.env, check=True,
                   timeout=15)


@dataclasses.dataclass(frozen=True)
class HoldCase:
    name: str
    hold: Callable  # (server, pid, seconds)
    seconds: float
    servers: tuple  # the server kinds it runs on


# The long holds would end the play if the time the player was held counted toward the stall.
LONG_HOLD = STALL_LIMIT + 1.5
HOLD_CASES = [
    HoldCase("SIGSTOP for 1.5 s", hold_by_signal, 1.5, SERVERS),
    HoldCase("SIGSTOP beyond the stall limit", hold_by_signal, LONG_HOLD,
             ("pulse-low-latency",)),
    HoldCase("frozen cgroup beyond the stall limit", hold_by_freezer, LONG_HOLD,
             ("pulse-low-latency",)),
    # Under Wine the sound played on past a suspended sink is lost in part, whichever program
    # plays: suspended for 2 s, 88,655 and 88,879 of the demo's 142,029 frames arrived from
    # SoundPlayer.exe, 88,865 and 88,660 from waveout_standin.exe (tools/wine-standins), a plain
    # waveOut player given the decoded demo; the rest of each arrived in order, sample for
    # sample. The Wine capture check forgives such a loss (at most half of the sound).
    HoldCase("the sink suspended for 2 s", hold_by_suspending_the_sink, 2.0,
             ("pulse-low-latency",)),
]


# PulseAudio drops up to its sink's latency of a stream at the place where the stream ran dry or
# the sink was suspended, whichever program plays. Held 1.5 s mid-play: at low latency (20 ms,
# 882 frames) aplay lost 845 and 840 frames there, SoundPlayer 845 to 853 in every play; at high
# latency (up to the null sink's 2 s) aplay lost 2,517 and 2,412 frames in 2 plays of 3,
# SoundPlayer 7,590 in 1 of 4. The sink suspended for 2 s at low latency: both lost 882 frames
# in each of 2 plays. Everything else arrived sample for sample; on PipeWire both arrived whole.
PAUSE_DROP_FRAMES = {"pulse-low-latency": RATE * 20 // 1000, "pulse-high-latency": RATE * 2}


def pause_drop_problems(capture, reference, most):
    """The capture is the sound sample for sample, but for at most one stretch of at most
    `most` frames left out."""
    capture, reference = trimmed(capture), trimmed(reference)
    if capture == reference:
        return []
    runs, unmatched = matched_runs(capture, reference)
    frames = len(reference) // FRAME
    if unmatched == 0 and len(runs) == 2 and runs[0][:2] == (0, 0):
        (_, _, first), (at, resumed, rest) = runs
        if at == first and 0 < resumed - first <= most and resumed + rest == frames:
            print(f"{resumed - first} frames dropped by the server where the play paused",
                  flush=True)
            return []
    return [f"capture of {len(capture) // FRAME} frames is not the {frames} frames played with "
            f"at most {most} left out at one place; matched runs (capture frame, sound frame, "
            f"length) {runs[:8]}, unmatched {unmatched}"]


def paused_sound_problems(server, capture, reference):
    """The whole sound reached the sink, the silence of the pause aside."""
    capture = without_silences(capture)
    if TOOL.windows and server.rate == RATE:
        return wine_capture_problems("SoundPlayer", capture, reference)
    if server.kind in PAUSE_DROP_FRAMES:
        return pause_drop_problems(capture, reference, PAUSE_DROP_FRAMES[server.kind])
    return whole_sound_problems(server, capture, reference)


class Pause(SoundTest):
    """The player is stopped while it plays and then let go, or its sink is suspended for a
    while: it plays on to the end of the sound and ends with status 0, however long the player
    was held."""

    def test_a_held_player_plays_on(self):
        for case in HOLD_CASES:
            if SERVER in case.servers:
                with self.subTest(case.name):
                    self.assertNoProblems(self.held_play_problems(case))

    def held_play_problems(self, case):
        work = fresh_folder("held")
        reference = TOOL.decoded(TOOL.demo(), work)
        folder = folder_with(work, "demo", source=TOOL.demo())
        server = Server(SERVER)
        try:
            server.warm_up()

            def play():
                process = self.ended_at_cleanup(TOOL.start_player(folder, server.env))
                server.wait_for_player(process)
                playing = process.poll() is None
                if playing:
                    case.hold(server, process.pid, case.seconds)
                out, err = process.communicate(timeout=60)
                return playing, Ended(process.returncode, out, TOOL.own(err), 0.0)
            if TOOL.windows:
                (playing, ended), capture = server.capture(play, os.path.join(work, "cap.raw"))
            else:
                (playing, ended), capture, repeated = capture_whole(
                    server, play, os.path.join(work, "cap.raw"), reference,
                    paused_sound_problems)
                for problem in repeated:
                    print(f"{server.kind}: played again after a glitch of the server: "
                          f"{problem}", flush=True)
            if not playing:
                return [f"the player ended before it was held; {server.state()}"]
            problems = []
            if (ended.status, ended.out, ended.err) != (0, b"", b""):
                problems.append(f"status {ended.status}, stdout {ended.out!r}, stderr "
                                f"{ended.err!r}; {server.state()}")
            return problems + paused_sound_problems(server, capture, reference)
        finally:
            server.stop()
