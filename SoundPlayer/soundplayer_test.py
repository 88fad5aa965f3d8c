#!/usr/bin/env python3
"""Black-box tests of SoundPlayer and of its audio output, with real audio.

Each test group starts what it needs: a private sound server with a null sink (PulseAudio, or
PipeWire with its PulseAudio server; ALSA's "default" device reaches either through the ALSA
pulse plugin, Wine through its pulse driver), a recording of the sink's monitor, and the
programs under test in a working directory of their own.

Usage: soundplayer_test.py GROUP --work DIR --root SOURCE_DIR --player EXE --play-raw EXE
                           --mp3dec EXE [--server KIND] [--windows] [-- EMULATOR...]
Ends with 0 when the group passes, 1 when it fails.
"""

import argparse
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

from sound_server import (FRAME, RATE, SERVERS, Server, capture_whole, environment,
                          exact_problems,
                          matched_runs, read_wav_pcm, trimmed, whole_sound_problems,
                          write_wav)

SOUND = "renderSound.mp3"
LINE = re.compile(rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n", re.S)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


class Tool:
    def __init__(self, args):
        self.args = args
        self.emulator = args.emulator

    def command(self, exe, *arguments):
        return [*self.emulator, exe, *arguments]

    def decoded(self, mp3, work):
        """The decoder's own output for `mp3`, by the decode tool."""
        # Relative names: a Windows program under Wine does not take Linux paths.
        shutil.copyfile(mp3, os.path.join(work, "reference.mp3"))
        subprocess.run(self.command(self.args.mp3dec, "reference.mp3", "reference.wav"),
                       cwd=work, env=environment(work), check=True, timeout=120,
                       stdout=subprocess.DEVNULL)
        return read_wav_pcm(os.path.join(work, "reference.wav"))

    def play_raw(self, work, name, env):
        """Plays the raw file `name` in `work` with the test helper; returns it and its time."""
        started = time.monotonic()
        result = subprocess.run(self.command(self.args.play_raw, name, str(RATE)), cwd=work,
                                env=env, capture_output=True, timeout=60)
        return result, time.monotonic() - started

    def start_player(self, folder, env):
        return subprocess.Popen(self.command(self.args.player), cwd=folder, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run_player(self, folder, env, timeout=60):
        started = time.monotonic()
        process = self.start_player(folder, env)
        out, err = process.communicate(timeout=timeout)
        return process.returncode, out, self.own(err), time.monotonic() - started

    def own(self, err):
        """Standard error without the lines of Wine's own ALSA driver, which Wine tries when
        no sound server answers and which our program cannot silence."""
        if not self.args.windows:
            return err
        return b"".join(line for line in err.splitlines(keepends=True)
                        if not line.startswith(b"ALSA lib "))


def folder_with(work, name, content=None, source=None):
    """A fresh working directory holding renderSound.mp3 (from bytes or a file), or none."""
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    if source is not None:
        shutil.copyfile(source, os.path.join(folder, SOUND))
    if content is not None:
        with open(os.path.join(folder, SOUND), "wb") as f:
            f.write(content)
    return folder


def check_fatal_line(name, status, out, err, text):
    """One time-stamped line on standard error whose text matches `text` (a regex), status 1."""
    match = LINE.fullmatch(err)
    check(status == 1, f"{name}: status {status}, want 1")
    check(out == b"", f"{name}: printed {out!r} on standard output")
    if check(match is not None, f"{name}: standard error {err!r} is not one fatal line"):
        check(re.fullmatch(text, match.group(1).decode(errors="replace")) is not None,
              f"{name}: error text {match.group(1)!r} does not match {text!r}")


def check_capture(name, capture, reference, windows):
    """What reached a sink at the sound's rate is the reference, sample for sample, whole.

    Under Wine the capture misses stretches that Wine's audio path drops, so there every
    captured stretch must be found in the reference, in order, and most of it must arrive. The
    drops are Wine's: played in turns (capture_evidence, 5 rounds per server, 2026-12-15),
    SoundPlayer.exe arrived whole in 5 rounds on PulseAudio and 3 on PipeWire, waveout_standin,
    a plain waveOut player, in 3 and 5; the other rounds of both had a stretch or two of the
    sound, at most 1,200 frames, replaced by silence.
    """
    if not windows:
        for problem in exact_problems(capture, reference):
            check(False, f"{name}: {problem}")
        return
    capture, reference = trimmed(capture), trimmed(reference)
    frames = len(reference) // FRAME
    runs, unmatched = matched_runs(capture, reference)
    in_order = all(a[1] + a[2] <= b[1] for a, b in zip(runs, runs[1:]))
    matched = sum(run[2] for run in runs)
    print(f"{name}: Wine capture {len(capture) // FRAME} of {frames} frames, "
          f"{matched} in {len(runs)} exact runs, {unmatched} unmatched", flush=True)
    check(in_order, f"{name}: captured stretches out of order: {runs[:8]}")
    check(matched >= frames // 2, f"{name}: only {matched} of {frames} frames arrived")
    check(unmatched <= frames // 10, f"{name}: {unmatched} captured frames are not the sound's")


def check_duration(name, elapsed, seconds, windows):
    slack = 12.0 if windows else 2.0  # Wine starts a process in up to several seconds
    check(elapsed >= seconds - 0.15, f"{name}: took {elapsed:.2f} s for {seconds:.2f} s of sound")
    check(elapsed <= seconds + slack,
          f"{name}: took {elapsed:.2f} s for {seconds:.2f} s of sound")


def check_played(name, server, capture, reference, windows):
    """The whole sound reached the server's sink (under Wine: as much as Wine delivers)."""
    if server.rate == RATE:
        check_capture(name, capture, reference, windows)
        return
    for problem in whole_sound_problems(server, capture, reference):
        check(False, f"{name}: {problem}")


def played_whole(tool, server, play, path, reference):
    """Plays and records; on PipeWire a play that did not arrive whole is played again, up to
    twice (see sound_server.capture_whole). Under Wine the capture checks forgive drops."""
    if tool.args.windows:
        return server.capture(play, path)
    played, capture, repeated = capture_whole(server, play, path, reference)
    for problem in repeated:
        print(f"{server.kind}: played again after a glitch of the server: {problem}",
              flush=True)
    return played, capture


def check_against_aplay(server, work, reference, name, elapsed):
    """aplay plays the same sound on the same server, and our player ends no later than it,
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
    check(result.returncode == 0,
          f"aplay: status {result.returncode}, {result.stderr!r}; {server.state()}")
    check(elapsed <= aplay_elapsed + 0.5,
          f"{server.kind}: {name} ended {elapsed - aplay_elapsed:.2f} s after aplay")


def test_capture_raw(tool, work):
    """The audio output alone: a known noise signal reaches the sink whole."""
    generator = random.Random(1)
    seconds = 1.5
    # The null sink's monitor misses the first few milliseconds of a new stream, whichever
    # program plays it (aplay and paplay too): the signal starts after some silence, as sounds do.
    pcm = bytes(int(RATE * 0.2) * FRAME) + b"".join(
        struct.pack("<hh", generator.randint(-8000, 8000), generator.randint(-8000, 8000))
        for _ in range(int(RATE * (seconds - 0.2))))
    with open(os.path.join(work, "noise.raw"), "wb") as f:
        f.write(pcm)
    server = Server(tool.args.server)
    try:
        server.warm_up()
        (result, elapsed), capture = played_whole(
            tool, server, lambda: tool.play_raw(work, "noise.raw", server.env),
            os.path.join(work, "capture.raw"), pcm)
        check(result.returncode == 0 and result.stderr == b"",
              f"play_raw: status {result.returncode}, stderr {result.stderr!r}; "
              f"{server.state()}")
        check_played("play_raw", server, capture, pcm, tool.args.windows)
        check_duration("play_raw", elapsed, seconds, tool.args.windows)
        if not tool.args.windows:
            check_against_aplay(server, work, pcm, "play_raw", elapsed)
    finally:
        server.stop()


def test_capture_demo(tool, work):
    """SoundPlayer plays the demo: the decoder's own output reaches the sink whole."""
    demo = os.path.join(tool.args.root, "testdata", "demo", SOUND)
    reference = tool.decoded(demo, work)
    folder = folder_with(work, "demo", source=demo)
    server = Server(tool.args.server)
    try:
        server.warm_up()
        played, capture = played_whole(tool, server, lambda: tool.run_player(folder, server.env),
                                       os.path.join(work, "capture.raw"), reference)
        status, out, err, elapsed = played
        check(status == 0 and out == b"" and err == b"",
              f"SoundPlayer: status {status}, stdout {out!r}, stderr {err!r}; "
              f"{server.state()}")
        check_played("SoundPlayer", server, capture, reference, tool.args.windows)
        check_duration("SoundPlayer", elapsed, len(reference) / (RATE * FRAME),
                       tool.args.windows)
        if not tool.args.windows:
            check_against_aplay(server, work, reference, "SoundPlayer", elapsed)
    finally:
        server.stop()


def first_header(data):
    """The first MPEG audio frame header word and its offset (the file has no leading tag)."""
    for offset in range(len(data) - 3):
        word = int.from_bytes(data[offset:offset + 4], "big")
        if word >> 21 == 0x7FF:
            return word, offset
    raise RuntimeError("no frame header")


def test_errors(tool, work):
    """The failures of a step, each one fatal line and status 1; edge cases that play."""
    fixtures = os.path.join(tool.args.root, "testdata", "mp3")
    with open(os.path.join(fixtures, "freeformat.mp3"), "rb") as f:
        word, offset = first_header(f.read())
    with open(os.path.join(tool.args.root, "testdata", "demo", SOUND), "rb") as f:
        demo = f.read()
    missing_text = (r"open renderSound\.mp3: \S.*" if tool.args.windows
                    else r"open renderSound\.mp3: No such file or directory")
    fatal_cases = [
        ("no file", folder_with(work, "none"), missing_text),
        ("empty file", folder_with(work, "empty", content=b""), r"EOF"),
        ("two bytes", folder_with(work, "short", content=b"\xff\xfb"), r"EOF"),
        ("no frame", folder_with(work, "noise", content=bytes(range(256)) * 8), r"EOF"),
        ("MPEG-2", folder_with(work, "mpeg2", source=os.path.join(fixtures, "mpeg2_24khz.mp3")),
         r"mp3: only MPEG version 1 \(want 3; got 2\) is supported"),
        ("free format",
         folder_with(work, "free", source=os.path.join(fixtures, "freeformat.mp3")),
         re.escape(f"mp3: free bitrate format is not supported. Header word is 0x{word:08x} "
                   f"at position {offset}")),
    ]
    if not tool.args.windows:
        unreadable = folder_with(work, "directory")
        os.makedirs(os.path.join(unreadable, SOUND))
        fatal_cases.append(("a directory", unreadable,
                            r"read renderSound\.mp3: Is a directory"))
    playing_cases = [
        ("ID3v2 tag", folder_with(work, "id3v2", source=os.path.join(fixtures, "id3v2.mp3"))),
        ("cut last frame", folder_with(work, "cut", content=demo[:-150])),
    ]
    server = Server(tool.args.server, record=True)
    try:
        for name, folder, text in fatal_cases:
            status, out, err, _ = tool.run_player(folder, server.env)
            check_fatal_line(name, status, out, err, text)
        for name, folder in playing_cases:
            status, out, err, _ = tool.run_player(folder, server.env)
            check(status == 0 and out == b"" and err == b"",
                  f"{name}: status {status}, stdout {out!r}, stderr {err!r}")
        check_broken_standard_error(tool, fatal_cases[0][1], server.env)
        check_cut_while_playing(tool, work, server, demo)
    finally:
        server.stop()


def check_cut_while_playing(tool, work, server, demo):
    """The file is cut short while it plays (after the player walked it): the sound plays up to
    the cut, then one fatal line names where the file ended and where it had ended, status 1."""
    sound = demo * 2  # 6.5 s
    cut = 100000  # past what the player has read when it starts to play (64 KiB at a time)
    folder = folder_with(work, "cut while playing", content=sound)
    process = tool.start_player(folder, server.env)
    server.wait_for_player(process)
    playing = process.poll() is None
    os.truncate(os.path.join(folder, SOUND), cut)
    out, err = process.communicate(timeout=60)
    if check(playing, "cut while playing: the player ended before the file was cut"):
        check_fatal_line("cut while playing", process.returncode, out, tool.own(err),
                         re.escape(f"read {SOUND}: the file ended at byte {cut}, before its end "
                                   f"at byte {len(sound)}"))


def run_with_stderr(tool, folder, env, stderr):
    process = subprocess.Popen(tool.command(tool.args.player), cwd=folder, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)
    return process


def check_broken_standard_error(tool, folder, env):
    """The fatal line to a standard error nobody reads, or that is full for a while."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    process = run_with_stderr(tool, folder, env, write_end)
    os.close(write_end)
    status = process.wait(timeout=60)
    check(status == 1, f"broken pipe on standard error: status {status}, want 1")
    if tool.args.windows:
        return
    # A non-blocking pipe with room for a few bytes only, read a little later: the line still
    # arrives whole, after the filler.
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    filler = 0
    try:
        while True:
            filler += os.write(write_end, b"." * 4096)
    except BlockingIOError:
        pass
    os.read(read_end, 16)  # room for 16 bytes: the line needs more
    process = run_with_stderr(tool, folder, env, write_end)
    os.close(write_end)
    time.sleep(0.5)
    with os.fdopen(read_end, "rb") as stream:
        err = stream.read()
    status = process.wait(timeout=60)
    line = err[filler - 16:]
    check(status == 1 and LINE.fullmatch(line) is not None,
          f"full non-blocking standard error: status {status}, line {line!r}")
    # An interrupt while the fatal line is being written (standard error a full pipe nobody
    # reads): the failure was decided before it, so the status stays 1 (the soak met status 2
    # after a fatal line).
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b"." * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    process = run_with_stderr(tool, folder, env, write_end)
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
    check(status == 1, f"interrupt while the fatal line waits: status {status}, want 1")


def test_no_device(tool, work):
    """No sound server and no sound card."""
    runtime = tempfile.mkdtemp(prefix="sp-nodevice-")
    os.chmod(runtime, 0o700)
    env = environment(runtime)
    try:
        demo = os.path.join(tool.args.root, "testdata", "demo", SOUND)
        status, out, err, elapsed = tool.run_player(folder_with(work, "demo", source=demo), env)
        if tool.args.windows:
            # Wine without a server has no wave device: the open fails with result 2 and the
            # last-error value 0, which is an error, not the silent sink.
            check_fatal_line("no device", status, out, err,
                             r"winmm error at waveOutOpen: MMSYSERR_BADDEVICEID")
            return
        check(status == 0 and out == b"" and err == b"",
              f"no device: status {status}, stdout {out!r}, stderr {err!r}")
        # The silent sink takes the sound at the pace of playback.
        seconds = 1.0
        raw = os.path.join(work, "silence.raw")
        with open(raw, "wb") as f:
            f.write(bytes(int(RATE * seconds) * FRAME))
        result, elapsed = tool.play_raw(work, "silence.raw", env)
        check(result.returncode == 0 and result.stderr == b"",
              f"silent sink: status {result.returncode}, stderr {result.stderr!r}")
        check_duration("silent sink", elapsed, seconds, False)
    finally:
        shutil.rmtree(runtime, ignore_errors=True)


def test_interrupt(tool, work):
    """A console interrupt while the sound plays ends the tool at once, status 2, no line."""
    demo = os.path.join(tool.args.root, "testdata", "demo", SOUND)
    folder = folder_with(work, "demo", source=demo)
    signals = [signal.SIGINT] if tool.args.windows else [signal.SIGINT, signal.SIGTERM,
                                                          signal.SIGHUP, signal.SIGQUIT]
    server = Server(tool.args.server, record=True)
    try:
        for number in signals:
            name = signal.Signals(number).name
            # Wine itself crashes now and then (SIGSEGV) while it ends an interrupted process:
            # under Wine one such crash is forgiven and the case run again. The crash is Wine's:
            # interrupted in turns under the same conditions (interrupt_evidence, 15 rounds
            # each, 2026-12-15), SoundPlayer.exe ended by SIGSEGV 3 times and waveout_standin.exe,
            # a plain waveOut player with the same console handler and none of our code, 4 times;
            # every other end of either was status 2.
            for _ in range(2 if tool.args.windows else 1):
                process = tool.start_player(folder, server.env)
                server.wait_for_player(process)
                check(process.poll() is None, f"{name}: the player ended before the signal")
                process.send_signal(number)
                sent = time.monotonic()
                out, err = process.communicate(timeout=20)
                err = tool.own(err)
                waited = time.monotonic() - sent
                if process.returncode != -signal.SIGSEGV:
                    break
                print(f"{name}: Wine crashed while the process ended", flush=True)
            check(process.returncode == 2 and out == b"" and err == b"",
                  f"{name}: status {process.returncode}, stdout {out!r}, stderr {err!r}")
            # A Wine process takes about two seconds to end, however it ends.
            limit = 5.0 if tool.args.windows else 1.0
            check(waited < limit, f"{name}: the player took {waited:.2f} s to end")
    finally:
        server.stop()


def interrupt_once(tool, command, folder, server):
    """Starts `command`, interrupts it once it plays; returns its status (negative: the signal
    that ended the Wine process), or None when it ended before the interrupt."""
    process = subprocess.Popen(command, cwd=folder, env=server.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server.wait_for_player(process)
    if process.poll() is not None:
        return None
    time.sleep(random.uniform(0.0, 0.5))
    process.send_signal(signal.SIGINT)
    try:
        return process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return "hang"


def test_interrupt_evidence(tool, work):
    """Under Wine: SoundPlayer and a plain waveOut player with the same console handler
    (waveout_standin), interrupted in turns while they play; how each ended, counted. Run by
    hand with --rounds N; the interrupt test's forgiveness rests on what it shows."""
    demo = os.path.join(tool.args.root, "testdata", "demo", SOUND)
    folder = folder_with(work, "demo", source=demo)
    ends = {"SoundPlayer": {}, "waveout_standin": {}}
    server = Server(tool.args.server, record=True)
    try:
        for _ in range(tool.args.rounds):
            for name, exe in (("SoundPlayer", tool.args.player),
                              ("waveout_standin", tool.args.standin)):
                status = interrupt_once(tool, tool.command(exe), folder, server)
                ends[name][status] = ends[name].get(status, 0) + 1
    finally:
        server.stop()
    for name, counted in ends.items():
        print(f"{name}: {tool.args.rounds} interrupts, ends {counted}", flush=True)
    check(all("hang" not in counted for counted in ends.values()), "a player hung")


def test_capture_evidence(tool, work):
    """Under Wine: SoundPlayer.exe playing the demo and waveout_standin playing the same sound
    decoded, in turns, on one server; how much of each arrived, counted. Run by hand with
    --rounds N and --server KIND; the Wine capture checks' forgiveness rests on what it shows."""
    demo = os.path.join(tool.args.root, "testdata", "demo", SOUND)
    reference = tool.decoded(demo, work)
    with open(os.path.join(work, "reference.raw"), "wb") as f:
        f.write(reference)
    folder = folder_with(work, "demo", source=demo)
    frames = len(trimmed(reference)) // FRAME
    server = Server(tool.args.server)
    try:
        server.warm_up()
        for round_number in range(tool.args.rounds):
            for name, command, cwd in (
                    ("SoundPlayer", tool.command(tool.args.player), folder),
                    ("waveout_standin", tool.command(tool.args.standin, "reference.raw"), work)):
                started = time.monotonic()
                result, capture = server.capture(
                    lambda: subprocess.run(command, cwd=cwd, env=server.env,
                                           capture_output=True, timeout=120),
                    os.path.join(work, "capture.raw"))
                check(result.returncode == 0, f"{name}: status {result.returncode}, "
                                              f"{tool.own(result.stderr)!r}")
                runs, unmatched = matched_runs(trimmed(capture), trimmed(reference))
                matched = sum(run[2] for run in runs)
                first = runs[0][1] if runs else None
                print(f"{server.kind} round {round_number} {name}: {matched} of {frames} frames "
                      f"in {len(runs)} runs from sound frame {first}, {unmatched} unmatched, "
                      f"{time.monotonic() - started:.1f} s", flush=True)
    finally:
        server.stop()


def test_device_failure(tool, work):
    """The sound server dies, or stops answering, while the sound plays: an error line and
    status 1, without hanging."""
    demo = os.path.join(tool.args.root, "testdata", "demo", SOUND)
    folder = folder_with(work, "demo", source=demo)
    for name, number in (("server dies", signal.SIGKILL), ("server stops", signal.SIGSTOP)):
        server = Server(tool.args.server, record=True)
        try:
            process = tool.start_player(folder, server.env)
            server.wait_for_player(process)
            check(process.poll() is None,
                  f"{name}: the player ended before the server failed; {server.state()}")
            os.kill(server.pid(), number)
            failed = time.monotonic()
            out, err = process.communicate(timeout=30)
            err = tool.own(err)
            waited = time.monotonic() - failed
        finally:
            server.stop()
        print(f"{name}: status {process.returncode}, stderr {err!r}, "
              f"ended {waited:.2f} s after the server failed", flush=True)
        text = r"winmm error at .*" if tool.args.windows else r"alsa error at .*"
        status = process.returncode
        if tool.args.windows and number == signal.SIGSTOP and status == -signal.SIGSEGV:
            # Wine itself crashes while the process ends, in its audio driver's clean-up
            # against the frozen server, after our line and our status 1.
            status = 1
        check_fatal_line(name, status, out, err, text)
        # Wine's audio path takes buffers for a while after its server failed, and a Wine
        # process takes about two seconds to end.
        limit = 8.0 if tool.args.windows else 2.5
        check(waited < limit, f"{name}: the player took {waited:.2f} s to end")
    if not tool.args.windows:  # ALSA's drain; WinMM has none
        check_failure_while_draining(tool, work)


def check_failure_while_draining(tool, work):
    """The server dies or freezes while the output drains its last sound (all of it handed over,
    the stream still starting): the output gives the device up instead of waiting for ever, and
    the failed close changes no status."""
    raw = os.path.join(work, "short.raw")
    with open(raw, "wb") as f:
        # Whole buffers of the output (nothing left to write when the player closes), fitting
        # in the device's buffer: 0.37 s.
        f.write(b"\x01\x02\x03\x04" * 2048 * 8)
    for name, number in (("server dies while draining", signal.SIGKILL),
                         ("server stops while draining", signal.SIGSTOP)):
        server = Server(tool.args.server, record=True)
        try:
            process = subprocess.Popen(tool.command(tool.args.play_raw, "short.raw", str(RATE)),
                                       cwd=work, env=server.env, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
            # Not when the stream appears on the server: that is before the sound is written
            # into it (tens of milliseconds before under qemu-aarch64). The helper says when
            # all of it was handed over.
            handed_over = process.stdout.readline() == b"handed over\n"
            check(handed_over and process.poll() is None,
                  f"{name}: play_raw ended before the server failed")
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
        print(f"{name}: status {process.returncode}, ended {waited:.2f} s after", flush=True)
        check(process.returncode == 0 and err == b"",
              f"{name}: status {process.returncode}, stderr {err!r}")
        # The drain waits up to the start limit (5 s) for a stream that has not started.
        check(waited < 7.0, f"{name}: play_raw took {waited:.2f} s to end")


GROUPS = {
    "capture_raw": test_capture_raw,
    "capture_demo": test_capture_demo,
    "errors": test_errors,
    "no_device": test_no_device,
    "interrupt": test_interrupt,
    "device_failure": test_device_failure,
    "interrupt_evidence": test_interrupt_evidence,
    "capture_evidence": test_capture_evidence,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=sorted(GROUPS))
    parser.add_argument("--work", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--player", required=True)
    parser.add_argument("--play-raw", required=True)
    parser.add_argument("--mp3dec", required=True)
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--standin", help="waveout_standin.exe (Windows builds)")
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--server", choices=SERVERS, default=SERVERS[0],
                        help="the sound server the group plays to")
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    args = parser.parse_args(argv[:split])
    args.emulator = argv[split + 1:]
    for name in ("player", "play_raw", "mp3dec", "standin"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    work = os.path.abspath(os.path.join(args.work, args.group))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    GROUPS[args.group](Tool(args), work)
    print(f"{args.group}: {'FAILED' if failures else 'passed'}", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
