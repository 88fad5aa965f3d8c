#!/usr/bin/env python3
"""SoundPlayer's start-up time, memory and CPU share, playing into a PulseAudio null sink.

Measures, for the three-minute 128 kbit/s file of bench/material (bench/make_material.sh makes
it) and for a file of about 1 GB made of copies of it:
  - the time from starting the tool to its first sample written to the device (the first
    snd_pcm_writei that ALSA accepts, seen by a small LD_PRELOAD library that this script
    compiles; the tool itself carries no test hook), warm cache, median of several runs;
  - the peak resident set size (the kernel's VmHWM, through /usr/bin/time);
  - for the three-minute file played to the end, the CPU time used and its share of one core.

Usage: bench/soundplayer_bench.py [--player build/bench/SoundPlayer] [--runs 5] [--no-full-play]
Linux only; needs pulseaudio, pulseaudio-utils, cc, /usr/bin/time. bench/report.py compares the
player with mpg123 and aplay through compare_players().
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MATERIAL = os.path.join(HERE, "material")
THREE_MINUTES = os.path.join(MATERIAL, "128k-joint.mp3")
ONE_GIGABYTE = os.path.join(MATERIAL, "soundplayer-1gb.mp3")

FIRST_WRITE_SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
typedef long (*writei_t)(void*, const void*, unsigned long);
static int seen;
long snd_pcm_writei(void* pcm, const void* buffer, unsigned long frames) {
  static writei_t next;
  /* A program that loads libasound with dlopen (mpg123's output module) is not reached
     through RTLD_NEXT: then look the call up in the library already loaded. */
  if (!next) next = (writei_t)dlsym(RTLD_NEXT, "snd_pcm_writei");
  if (!next) next = (writei_t)dlsym(dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD), "snd_pcm_writei");
  long written = next(pcm, buffer, frames);
  if (written > 0 && !seen) {
    seen = 1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* path = getenv("FIRST_WRITE_FILE");
    FILE* out = path ? fopen(path, "w") : NULL;
    if (out) { fprintf(out, "%lld\n", now.tv_sec * 1000000000LL + now.tv_nsec); fclose(out); }
  }
  return written;
}
"""


def prepare_material():
    if not os.path.exists(THREE_MINUTES):
        subprocess.run(["bash", os.path.join(HERE, "make_material.sh")], check=True)
    if not os.path.exists(ONE_GIGABYTE):
        with open(THREE_MINUTES, "rb") as f:
            one = f.read()
        copies = -(-1_000_000_000 // len(one))
        with open(ONE_GIGABYTE + ".part", "wb") as f:
            for _ in range(copies):
                f.write(one)
        os.rename(ONE_GIGABYTE + ".part", ONE_GIGABYTE)
    shim = os.path.join(MATERIAL, "first_write.so")
    source = os.path.join(MATERIAL, "first_write.c")
    if not os.path.exists(shim) or open(source).read() != FIRST_WRITE_SOURCE:
        with open(source, "w") as f:
            f.write(FIRST_WRITE_SOURCE)
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", shim, source, "-ldl"], check=True)
    return shim


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


class Pulse:
    """A private PulseAudio server with a null sink, kept awake by a low-latency recorder."""

    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="sp-bench-pulse-")
        os.chmod(self.runtime, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        self.env.pop("PULSE_SERVER", None)
        subprocess.run(["pulseaudio", "-n", "--daemonize=yes", "--exit-idle-time=-1",
                        "--system=no", "--load=module-null-sink sink_name=bench rate=44100",
                        "--load=module-native-protocol-unix auth-anonymous=1"],
                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        while subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode:
            time.sleep(0.1)
        self.recorder = subprocess.Popen(
            ["parecord", "--device=bench.monitor", "--raw", "--latency-msec=20", os.devnull],
            env=self.env, stderr=subprocess.DEVNULL)
        time.sleep(2.0)

    def stop(self):
        self.recorder.kill()
        self.recorder.wait()
        subprocess.run(["pulseaudio", "--kill"], env=self.env, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.runtime, ignore_errors=True)


def player_commands(soundplayer):
    """How each player plays the file `renderSound.<ext>` in its working directory, and the
    extension it takes: SoundPlayer and mpg123 the MP3 file, aplay its decoded WAV."""
    return {
        "SoundPlayer": ([soundplayer], "mp3"),
        "mpg123": (["mpg123", "-q", "-o", "alsa", "renderSound.mp3"], "mp3"),
        "aplay": (["aplay", "-q", "renderSound.wav"], "wav"),
    }


def play(command, sound, pulse, shim, stop_after=None):
    """Runs the player `command` on `sound` (linked as renderSound.<its extension>); returns
    (first write in ms, peak RSS in KiB, user+system s, wall s). With `stop_after`, interrupts
    it that many seconds after its first write."""
    folder = tempfile.mkdtemp(prefix="sp-bench-")
    first_file = os.path.join(folder, "first_write")
    stats_file = os.path.join(folder, "stats")
    os.symlink(sound, os.path.join(folder, "renderSound" + os.path.splitext(sound)[1]))
    env = dict(pulse.env, LD_PRELOAD=shim, FIRST_WRITE_FILE=first_file)
    try:
        started = time.monotonic_ns()
        process = subprocess.Popen(["/usr/bin/time", "-o", stats_file, "-f", "%M %U %S %e",
                                    *command], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        if stop_after is not None:
            while not os.path.exists(first_file) and process.poll() is None:
                time.sleep(0.01)
            time.sleep(stop_after)
            # /usr/bin/time passes no signal on; the player is its only child.
            child = int(subprocess.run(["pgrep", "-P", str(process.pid)], capture_output=True,
                                       text=True).stdout.split()[0])
            os.kill(child, signal.SIGINT)
        process.wait()
        with open(first_file) as f:
            first_ms = (int(f.read()) - started) / 1e6
        with open(stats_file) as f:
            fields = f.read().split()[-4:]
        rss, user, system, wall = int(fields[0]), float(fields[1]), float(fields[2]), float(
            fields[3])
        return first_ms, rss, user + system, wall
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def wav_of(mp3, mp3dec):
    """The decoded WAV beside `mp3` (made once with mp3dec), for aplay."""
    wav = os.path.splitext(mp3)[0] + ".wav"
    if not os.path.exists(wav):
        subprocess.run([mp3dec, mp3, wav], check=True)
    return wav


def cut(mp3, seconds, name):
    """The first `seconds` of a constant-bit-rate file, cut at a byte count (the decoders end
    cleanly at a frame cut short)."""
    path = os.path.join(MATERIAL, name)
    if not os.path.exists(path):
        with open(mp3, "rb") as f:
            data = f.read(int(seconds * 128000 / 8))
        with open(path, "wb") as f:
            f.write(data)
    return path


def compare_players(soundplayer, mp3dec, runs, cpu_rounds, cpu_seconds=15):
    """Start-up (first sample written, interrupted 0.5 s later) on the 3-minute file, then CPU
    share and peak memory playing a `cpu_seconds` cut to its end, for SoundPlayer, mpg123 and
    aplay, the players interleaved in each round. Returns {player: {"first_ms": [...],
    "rss_kib": [...], "cpu_share": [...]}} with one value per run."""
    shim = prepare_material()
    short = cut(THREE_MINUTES, cpu_seconds, f"128k-joint-{cpu_seconds}s.mp3")
    sounds = {"mp3": (THREE_MINUTES, short),
              "wav": (wav_of(THREE_MINUTES, mp3dec), wav_of(short, mp3dec))}
    commands = player_commands(os.path.abspath(soundplayer))
    results = {name: {"first_ms": [], "rss_kib": [], "cpu_share": []} for name in commands}
    pulse = Pulse()
    try:
        for extension in sounds:
            for sound in sounds[extension]:
                warm(sound)
        for _ in range(runs):
            for name, (command, extension) in commands.items():
                first, rss, _, _ = play(command, sounds[extension][0], pulse, shim, stop_after=0.5)
                results[name]["first_ms"].append(first)
                results[name]["rss_kib"].append(rss)
        for _ in range(cpu_rounds):
            for name, (command, extension) in commands.items():
                _, rss, cpu, wall = play(command, sounds[extension][1], pulse, shim)
                results[name]["cpu_share"].append(100 * cpu / wall)
                results[name]["rss_kib"].append(rss)
    finally:
        pulse.stop()
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--player", default=os.path.join(HERE, "..", "build", "bench",
                                                         "SoundPlayer"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--no-full-play", action="store_true",
                        help="skip the CPU measurement, which plays three minutes")
    args = parser.parse_args()
    player = os.path.abspath(args.player)
    shim = prepare_material()
    pulse = Pulse()
    try:
        for name, sound in (("3-minute file", THREE_MINUTES), ("1 GB file", ONE_GIGABYTE)):
            warm(sound)
            results = [play([player], sound, pulse, shim, stop_after=0.5)
                       for _ in range(args.runs)]
            firsts = sorted(r[0] for r in results)
            print(f"{name} ({os.path.getsize(sound) / 1e6:.1f} MB): first sample written after "
                  f"{statistics.median(firsts):.1f} ms median, {firsts[0]:.1f} ms min, "
                  f"{firsts[-1]:.1f} ms max over {args.runs} runs; peak RSS "
                  f"{max(r[1] for r in results) / 1024:.2f} MiB", flush=True)
        if not args.no_full_play:
            first, rss, cpu, wall = play([player], THREE_MINUTES, pulse, shim)
            print(f"3-minute file played to the end: {wall:.1f} s, CPU {cpu:.2f} s "
                  f"(user+system) = {100 * cpu / wall:.2f}% of one core; peak RSS "
                  f"{rss / 1024:.2f} MiB", flush=True)
    finally:
        pulse.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
