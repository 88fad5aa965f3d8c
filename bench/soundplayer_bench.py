#!/usr/bin/env python3
"""SoundPlayer's start-up time, time to the end, memory, CPU share and wake-ups, beside aplay
and mpg123, on private sound servers with a null sink.

Measures, for the three-minute 128 kbit/s file of bench/material (bench/make_material.sh makes
it) and for a file of about 1 GB made of copies of it:
  - the time from starting the tool to its first sample written to the device (the first
    snd_pcm_writei that ALSA accepts, seen by a small LD_PRELOAD library,
    bench/first_write_shim.c; the tool itself carries no test hook), warm cache, median of
    several runs; also timed from the launcher's exec of the player (a second clock, without the spawn of the
    launcher), and split into phases at snd_pcm_open and snd_pcm_hw_params;
  - the peak resident set size, the CPU time and the context switches (the kernel's accounting,
    through wait4), each checked by a second instrument (VmHWM, the process CPU clock, the
    threads' counts in /proc), as the time to the end is by the process's start time in /proc
    and the 1 GB file's first sample by the clock from the exec; a figure whose two instruments
    disagree (AGREEMENT) is not printed, the disagreement is.

Run on its own, it times SoundPlayer (and, with --baseline, another build of it) beside aplay
(playing the same sound as a WAV file that mp3dec decoded) and mpg123 (-o alsa), interleaved in
every round: the start on the 3-minute file; SoundPlayer's start on the 1 GB file beside a plain
loop of 1 MiB reads over that file and its start on the 3-minute file, in rounds of their own
(the walk at creation should keep up with the kernel's copy: the large file's first sample no
later than the read loop plus the small file's first sample plus WALK_ALLOWANCE_MS); the wall
time to play a
3-second piece to its end on PulseAudio with its sink at low and at high latency and on PipeWire;
and the CPU, wake-ups and memory over a piece of --play-seconds played to its end
(--play-rounds rounds). Every play timed to its end is recorded from the sink's monitor, and a
recording that does not hold the whole sound ends the run with the player's name: a player
that drops part of the sound finishes sooner.

Usage: bench/soundplayer_bench.py [--player build/bench/SoundPlayer/SoundPlayer] [--baseline OTHER]
         [--mp3dec build/bench/mp3dec/mp3dec] [--runs 5] [--play-seconds 60] [--play-rounds 5]
         [--no-full-play] [--start-only] [--helpers build/bench/bench]
Linux only; needs pulseaudio, pulseaudio-utils, pipewire, wireplumber, pipewire-pulse,
alsa-utils, mpg123, and the bench preset's helpers (bench/CMakeLists.txt).
bench/measure.py compares the player with mpg123 and aplay through compare_players().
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
sys.path.insert(0, os.path.dirname(HERE))
from testkit.pcm import read_wav_pcm  # noqa: E402
from testkit.sound_server import Server, capture_whole, whole_sound_problems  # noqa: E402

# Where the time to the end is measured: the servers of the player's tests whose sink runs at
# the sound's rate, so that every recording can be compared sample for sample.
END_SERVERS = ("pulse-low-latency", "pulse-high-latency", "pipewire")
MATERIAL = os.path.join(HERE, "material")
# The helpers built by bench/CMakeLists.txt: set by main() or compare_players().
HELPERS = os.path.join(HERE, "..", "build", "bench", "bench")
THREE_MINUTES = os.path.join(MATERIAL, "128k-joint.mp3")
ONE_GIGABYTE = os.path.join(MATERIAL, "soundplayer-1gb.mp3")


# The start's phases as the shim stamps them: (name, from, to), the stamps in the order of its
# line, "exec" the launcher's stamp just before it started the player.
PHASE_STAMPS = ("first_write", "open_called", "open_returned", "hw_params_returned", "exec")
PHASES = (("exec to snd_pcm_open", "exec", "open_called"),
          ("snd_pcm_open", "open_called", "open_returned"),
          ("to snd_pcm_hw_params returned", "open_returned", "hw_params_returned"),
          ("to the first accepted write", "hw_params_returned", "first_write"),
          ("exec to the first accepted write", "exec", "first_write"))






def read_loop_ms(path):
    """Wall time in ms of a process that reads `path` to its end in 1 MiB reads."""
    command = [helper("read_loop"), path]
    started = time.monotonic_ns()
    subprocess.run(command, check=True)
    return (time.monotonic_ns() - started) / 1e6


def helper(name):
    """The helper program `name` that bench/CMakeLists.txt builds (the bench preset's
    build/bench/bench, or --helpers)."""
    path = os.path.join(HELPERS, name)
    if not os.path.exists(path):
        raise SystemExit(f"{path} is missing: build the bench preset (bash tools/build.sh bench)")
    return path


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
    return helper("libfirst_write_shim.so")


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def player_commands(soundplayer):
    """How each player plays the file `renderSound.<ext>` in its working directory, and the
    extension it takes: SoundPlayer and mpg123 the MP3 file, aplay its decoded WAV."""
    return {
        "SoundPlayer": ([soundplayer], "mp3"),
        "mpg123": (["mpg123", "-q", "-o", "alsa", "renderSound.mp3"], "mp3"),
        "aplay": (["aplay", "-q", "renderSound.wav"], "wav"),
    }


def play(command, sound, server, shim, stop_after=None):
    """Runs the player `command` on `sound` (linked as renderSound.<its extension>); returns
    (first write in ms, peak RSS in KiB, user+system s, wall s, context switches, process CPU
    clock s, phases, checks), the RSS, CPU and switches from the kernel's accounting of the
    finished process (wait4), the clock read before it was reaped, a second count of its CPU
    time, the shim's stamps in ms from this call ({name in PHASE_STAMPS: ms}), and the second
    instruments from /proc ({"switches", "rss_kib", "life_s"}: see bench/play_measure.c). With
    `stop_after`, interrupts it that many seconds after its first write."""
    folder = tempfile.mkdtemp(prefix="sp-bench-")
    first_file = os.path.join(folder, "first_write")
    stats_file = os.path.join(folder, "stats")
    os.symlink(sound, os.path.join(folder, "renderSound" + os.path.splitext(sound)[1]))
    env = dict(server.env, LD_PRELOAD=shim, FIRST_WRITE_FILE=first_file)
    measure = helper("play_measure")
    try:
        started = time.monotonic_ns()
        with open(stats_file, "w") as stats:
            process = subprocess.Popen([measure, *command], cwd=folder, env=env,
                                       stdout=subprocess.DEVNULL, stderr=stats)
            if stop_after is not None:
                while not os.path.exists(first_file) and process.poll() is None:
                    time.sleep(0.01)
                time.sleep(stop_after)
                process.send_signal(signal.SIGINT)
            process.wait()
        wall = (time.monotonic_ns() - started) / 1e9
        with open(stats_file) as f:
            stats_text = f.read()
        if not os.path.exists(first_file):
            raise RuntimeError(f"{command[0]} wrote no sample to the device; its standard "
                               f"error and resource use:\n{stats_text}")
        with open(first_file) as f:
            stamps = dict(zip(PHASE_STAMPS, (int(field) for field in f.read().split())))
        phases = {name: (stamp - started) / 1e6 for name, stamp in stamps.items() if stamp}
        fields = stats_text.split()[-8:]
        checks = {"switches": int(fields[4]), "rss_kib": int(fields[5]),
                  "life_s": float(fields[6])}
        return (phases["first_write"], int(fields[0]), float(fields[1]), wall, int(fields[2]),
                float(fields[3]), phases, checks)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def played_whole(name, command, sound, reference, server, shim):
    """`play` to the end while the server's sink is recorded; fails the run, naming the player,
    when the recording does not hold the whole of `reference` (on PipeWire, when it does not
    in three plays in a row: see sound_server.capture_whole)."""
    capture_path = os.path.join(tempfile.gettempdir(), f"sp-bench-capture-{os.getpid()}.raw")
    try:
        result, capture, repeated = capture_whole(
            server, lambda: play(command, sound, server, shim), capture_path, reference)
    finally:
        if os.path.exists(capture_path):
            os.remove(capture_path)
    for problem in repeated:
        print(f"  ({name} played again on {server.kind} after a glitch of the server: "
              f"{problem})", flush=True)
    problems = whole_sound_problems(server, capture, reference)
    if problems:
        raise RuntimeError(f"{name} did not play the whole sound on {server.kind}: "
                           f"{problems[0]}")
    return result


def references(commands, sounds, mp3dec):
    """What each player should deliver for its sound: the decoded WAV for ours and aplay,
    mpg123's own decoding for mpg123 (its samples may differ from ours by a step)."""
    wanted = {}
    for name, (command, extension) in commands.items():
        if name == "mpg123":
            wanted[name] = subprocess.run(["mpg123", "-q", "-s", sounds["mp3"]],
                                          capture_output=True, check=True).stdout
        else:
            wanted[name] = read_wav_pcm(wav_of(sounds["mp3"], mp3dec))
    return wanted


WAVS_MADE = set()


def wav_of(mp3, mp3dec):
    """The decoded WAV beside `mp3`, for aplay and as the reference of our plays: made with
    mp3dec once per run, since a WAV of an earlier build may differ from this one's output."""
    wav = os.path.splitext(mp3)[0] + ".wav"
    if wav not in WAVS_MADE:
        subprocess.run([mp3dec, mp3, wav], check=True)
        WAVS_MADE.add(wav)
    return wav


def piece_after_silence(seconds, mp3dec):
    """The first `seconds` of the 3-minute piece after a quarter-second of silence, encoded as
    it was (128 kbit/s joint stereo, no info frame). A sink's monitor misses the first milliseconds of a new
    stream, whichever program plays it: with silence there, a recording can hold the whole
    sound."""
    path = os.path.join(MATERIAL, f"128k-joint-{seconds}s-after-silence.mp3")
    if not os.path.exists(path):
        wav = path + ".wav"
        subprocess.run(["sox", wav_of(THREE_MINUTES, mp3dec), wav, "trim", "0", str(seconds),
                        "pad", "0.25", "0"], check=True)
        subprocess.run(["lame", "--quiet", "-t", "-b", "128", "-m", "j", wav, path + ".part"],
                       check=True)
        os.remove(wav)
        os.rename(path + ".part", path)
    return path


def compare_players(soundplayer, mp3dec, helpers, runs, cpu_rounds, cpu_seconds=15,
                    end_rounds=3):
    """For SoundPlayer, mpg123 and aplay, the players interleaved in each round: the start
    (first sample written, interrupted 0.5 s later) on the 3-minute file, and SoundPlayer's
    walk of the 1 GB file (`walk_against_read`); the time to the end of
    a 3-second piece on each of END_SERVERS; the CPU share, wake-ups and peak memory playing a
    `cpu_seconds` cut to its end. Every play to the end is checked whole (RuntimeError naming
    the player otherwise). Returns {player: {"first_ms": [...], "rss_kib": [...],
    "cpu_share": [...], "switches_per_s": [...], "end_s": {server: [...]}}}, and for
    SoundPlayer also "walk". The second instruments: "cpu_clock_share" is the CPU share by the
    process clock, the check of "cpu_share" (wait4); "first_exec_ms" the start from the
    launcher's exec; "pairs" {"rss_kib", "switches", "end_s": [(figure, check) of each play]},
    wait4's peak RSS against VmHWM, wait4's context switches against the threads' /proc counts,
    the wall time to the end against the life from /proc's start time (see AGREEMENT).
    `helpers` is the folder of bench/CMakeLists.txt's helper programs."""
    global HELPERS
    HELPERS = helpers
    shim = prepare_material()
    short = piece_after_silence(cpu_seconds, mp3dec)
    three_seconds = piece_after_silence(3, mp3dec)
    commands = player_commands(os.path.abspath(soundplayer))
    results = {name: {"first_ms": [], "rss_kib": [], "cpu_share": [], "switches_per_s": [],
                      "cpu_clock_share": [], "first_exec_ms": [],
                      "pairs": {kind: [] for kind in ("rss_kib", "switches", "end_s")},
                      "end_s": {kind: [] for kind in END_SERVERS}} for name in commands}
    sounds = {"mp3": THREE_MINUTES, "wav": wav_of(THREE_MINUTES, mp3dec)}
    for path in sounds.values():
        warm(path)
    server = Server("pulse-low-latency", record=True)
    try:
        for _ in range(runs):
            for name, (command, extension) in commands.items():
                result = play(command, sounds[extension], server, shim, stop_after=0.5)
                results[name]["first_ms"].append(result[0])
                results[name]["first_exec_ms"].append(result[6]["first_write"] - result[6]["exec"])
                results[name]["rss_kib"].append(result[1])
                results[name]["pairs"]["rss_kib"].append(rss_pair(result))
        walk = walk_against_read(commands["SoundPlayer"][0], server, shim, runs)
        results["SoundPlayer"]["walk"] = walk
        results["SoundPlayer"]["rss_kib"] += walk["rss_kib"]
        results["SoundPlayer"]["pairs"]["rss_kib"] += walk["rss_pairs"]
    finally:
        server.stop()
    for kind, played in ends(commands, three_seconds, mp3dec, shim, end_rounds).items():
        for name, values in played.items():
            results[name]["end_s"][kind] = [r[3] for r in values]
            results[name]["pairs"]["end_s"] += [(r[3], r[7]["life_s"]) for r in values]
            results[name]["pairs"]["rss_kib"] += [rss_pair(r) for r in values]
    for name, values in costs(commands, short, mp3dec, shim, cpu_rounds).items():
        for result in values:
            _, rss, cpu, wall, switches, clock, _, checks = result
            results[name]["cpu_share"].append(100 * cpu / wall)
            results[name]["cpu_clock_share"].append(100 * clock / wall)
            results[name]["switches_per_s"].append(switches / wall)
            results[name]["rss_kib"].append(rss)
            results[name]["pairs"]["switches"].append((switches, checks["switches"]))
            results[name]["pairs"]["rss_kib"].append(rss_pair(result))
    return results


# How much later the first sample of the 1 GB file may come than a read loop over that file
# plus the 3-minute file's first sample.
WALK_ALLOWANCE_MS = 15


def walk_against_read(command, server, shim, runs):
    """The player's start on the 3-minute and the 1 GB file and a plain read loop over the
    1 GB file (warm cache), interleaved in `runs` rounds: {"small_ms", "large_ms", "read_ms",
    "rss_kib": [...], "margin_ms": median of the rounds' read + small + WALK_ALLOWANCE_MS -
    large, >= 0 when the walk keeps up with the kernel's copy}; "large_exec_ms" (the large
    file's first sample from the launcher's exec) and "rss_pairs" ((wait4, VmHWM) KiB) are the
    second instruments."""
    for path in (THREE_MINUTES, ONE_GIGABYTE):
        warm(path)
    walk = {"small_ms": [], "large_ms": [], "read_ms": [], "rss_kib": [], "large_exec_ms": [],
            "rss_pairs": []}
    for _ in range(runs):
        walk["read_ms"].append(read_loop_ms(ONE_GIGABYTE))
        for key, sound in (("large_ms", ONE_GIGABYTE), ("small_ms", THREE_MINUTES)):
            result = play(command, sound, server, shim, stop_after=0.3)
            walk[key].append(result[0])
            walk["rss_kib"].append(result[1])
            walk["rss_pairs"].append(rss_pair(result))
            if key == "large_ms":
                walk["large_exec_ms"].append(result[6]["first_write"] - result[6]["exec"])
    walk["margin_ms"] = statistics.median(
        read + small + WALK_ALLOWANCE_MS - large
        for read, small, large in zip(walk["read_ms"], walk["small_ms"], walk["large_ms"]))
    return walk


def ends(commands, mp3, mp3dec, shim, rounds):
    """{server: {player: [play results]}}: `mp3` played to its end on each of END_SERVERS,
    interleaved rounds after an untimed play, each checked whole."""
    sounds = {"mp3": mp3, "wav": wav_of(mp3, mp3dec)}
    wanted = references(commands, sounds, mp3dec)
    walls = {}
    for kind in END_SERVERS:
        server = Server(kind)
        try:
            server.warm_up()
            walls[kind] = interleaved(commands, list(commands), sounds, rounds,
                                      lambda name, command, sound: played_whole(
                                          name, command, sound, wanted[name], server, shim))
        finally:
            server.stop()
    return walls


def costs(commands, mp3, mp3dec, shim, rounds):
    """{player: [play results]}: `mp3` played to its end on a PulseAudio sink at low latency,
    interleaved rounds, each checked whole."""
    sounds = {"mp3": mp3, "wav": wav_of(mp3, mp3dec)}
    wanted = references(commands, sounds, mp3dec)
    server = Server("pulse-low-latency")
    try:
        return interleaved(commands, list(commands), sounds, rounds,
                           lambda name, command, sound: played_whole(
                               name, command, sound, wanted[name], server, shim))
    finally:
        server.stop()


# How far a figure and its second instrument may differ and still agree: the larger of an
# absolute and a relative allowance, each the blind spot of the second instrument. Context
# switches: a thread that ended between two readings of /proc lacks those of its last
# milliseconds (the audio library's threads end at the device's close, which is busy; seen: 3
# to 8% short). Peak RSS: the kernel counts resident pages per processor and folds them into
# the process's total in batches, so two readings of one peak differ by some hundred KiB (seen:
# up to 400, either way). CPU: the two clocks' resolutions. Time to the end: /proc's start time
# counts in clock ticks (10 ms), and the spawn of the launcher lies before it.
AGREEMENT = {"switches": (16, 0.10), "rss_kib": (512, 0.02), "cpu_s": (0.004, 0.02),
             "end_s": (0.03, 0.0)}


def rss_pair(result):
    return result[1], result[7]["rss_kib"]


def disagreeing(kind, pairs):
    """The (figure, check) pairs of `pairs` that differ by more than AGREEMENT[kind] allows."""
    absolute, relative = AGREEMENT[kind]
    return [(a, b) for a, b in pairs if abs(a - b) > max(absolute, relative * abs(a))]


def checked(kind, label, pairs, text):
    """`text` when every round's two instruments agree; else, instead of the figure, how many
    rounds disagree (the first of them: figure against check)."""
    wrong = disagreeing(kind, pairs)
    if not wrong:
        return text
    return (f"{label} not reported, its two instruments disagree in {len(wrong)} of "
            f"{len(pairs)} rounds (first {wrong[0][0]:g} against {wrong[0][1]:g})")


def summary(values, unit, digits=1):
    values = sorted(values)
    return (f"median {statistics.median(values):.{digits}f} {unit} "
            f"(min {values[0]:.{digits}f}, max {values[-1]:.{digits}f})")


def report_ratio(results, name, peer, what):
    if name in results and peer in results:
        ratios = [a / b for a, b in zip(results[name], results[peer])]
        print(f"    {name}/{peer} {what}: median of per-round ratios "
              f"{statistics.median(ratios):.3f}")


def report_phases(stamps):
    """The start's phases per player, medians of the rounds ({player: [phases of a round]});
    the first sample timed from the launcher's exec as well, beside the time from the spawn
    above, a second clock for the start."""
    print("  phases, medians in ms (a phase the player has not: -):")
    print("    " + " " * 34 + "".join(f"{name:>13}" for name in stamps))
    for label, begin, end in PHASES:
        cells = []
        for rounds in stamps.values():
            spans = [r[end] - r[begin] for r in rounds if begin in r and end in r]
            cells.append(f"{statistics.median(spans):13.2f}" if spans else f"{'-':>13}")
        print(f"    {label:34}" + "".join(cells))
    exec_firsts = {name: [r["first_write"] - r["exec"] for r in rounds]
                   for name, rounds in stamps.items()}
    report_ratio(exec_firsts, "SoundPlayer", "aplay", "start from the exec")
    report_ratio(exec_firsts, "SoundPlayer", "baseline", "start from the exec")


def interleaved(commands, names, sounds, runs, measure):
    """`measure(name, command, sound)` for each named player on its sound, round after round."""
    results = {name: [] for name in names}
    for _ in range(runs):
        for name in names:
            command, extension = commands[name]
            results[name].append(measure(name, command, sounds[extension]))
    return results


def main():
    global HELPERS
    parser = argparse.ArgumentParser()
    parser.add_argument("--player", default=os.path.join(HERE, "..", "build", "bench",
                                                         "SoundPlayer", "SoundPlayer"))
    parser.add_argument("--baseline", help="another SoundPlayer build to run beside it")
    parser.add_argument("--mp3dec", default=os.path.join(HERE, "..", "build", "bench",
                                                         "mp3dec", "mp3dec"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--play-seconds", type=int, default=60,
                        help="length of the piece played to its end for the CPU measurement")
    parser.add_argument("--play-rounds", type=int, default=5,
                        help="interleaved rounds of the piece played to its end")
    parser.add_argument("--no-full-play", action="store_true",
                        help="skip the CPU measurement, which plays the piece once per player")
    parser.add_argument("--start-only", action="store_true",
                        help="only the start on the 3-minute file: no walk, ends or CPU")
    parser.add_argument("--helpers", default=HELPERS,
                        help="the folder of the helper programs of bench/CMakeLists.txt")
    args = parser.parse_args()
    HELPERS = os.path.abspath(args.helpers)
    shim = prepare_material()
    mp3dec = os.path.abspath(args.mp3dec)
    commands = player_commands(os.path.abspath(args.player))
    if args.baseline:
        commands["baseline"] = ([os.path.abspath(args.baseline)], "mp3")
    server = Server("pulse-low-latency", record=True)
    try:
        sounds = {"mp3": THREE_MINUTES, "wav": wav_of(THREE_MINUTES, mp3dec)}
        for path in sounds.values():
            warm(path)
        runs = interleaved(commands, list(commands), sounds, args.runs,
                           lambda _, command, sound: play(command, sound, server, shim,
                                                          stop_after=0.3))
        print(f"start, 3-minute file ({os.path.getsize(THREE_MINUTES) / 1e6:.1f} MB): first "
              f"sample accepted by ALSA, {args.runs} interleaved rounds; peak RSS and CPU of "
              f"the whole run, stopped 0.3 s after that sample:")
        firsts = {name: [r[0] for r in values] for name, values in runs.items()}
        for name, values in runs.items():
            rss = checked("rss_kib", "peak RSS", [rss_pair(r) for r in values],
                          f"peak RSS {max(r[1] for r in values) / 1024:.2f} MiB")
            cpu = checked("cpu_s", "CPU", [(r[2], r[5]) for r in values],
                          f"CPU {summary([r[2] * 1000 for r in values], 'ms', 0)}")
            print(f"  {name:12} {summary(firsts[name], 'ms')}; {rss}; {cpu}", flush=True)
        report_ratio(firsts, "SoundPlayer", "aplay", "start")
        report_ratio(firsts, "SoundPlayer", "baseline", "start")
        report_phases({name: [r[6] for r in values] for name, values in runs.items()})
        if args.start_only:
            return 0
        walk = walk_against_read(commands["SoundPlayer"][0], server, shim, args.runs)
        print(f"walk, SoundPlayer's first sample of the 1 GB file "
              f"({os.path.getsize(ONE_GIGABYTE) / 1e9:.2f} GB) beside a read loop over it "
              f"(1 MiB reads) and its first sample of the 3-minute file, {args.runs} "
              f"interleaved rounds:")
        for key in ("large_ms", "read_ms", "small_ms"):
            print(f"  {key:12} {summary(walk[key], 'ms')}")
        print(f"  large_ms from the launcher's exec (the second clock): "
              f"{summary(walk['large_exec_ms'], 'ms')}")
        rss = checked("rss_kib", "peak RSS", walk["rss_pairs"],
                      f"peak RSS {max(walk['rss_kib']) / 1024:.2f} MiB")
        print(f"  {rss}; read + small + "
              f"{WALK_ALLOWANCE_MS} ms - large: median {walk['margin_ms']:.1f} ms "
              f"({'kept' if walk['margin_ms'] >= 0 else 'NOT kept'})", flush=True)
    finally:
        server.stop()

    three_seconds = piece_after_silence(3, mp3dec)
    for kind, played in ends(commands, three_seconds, mp3dec, shim, args.runs).items():
        print(f"end, a 3-second piece played to its end on {kind}, {args.runs} interleaved "
              f"rounds, every one recorded whole (checked against the process's life from its "
              f"start time in /proc):")
        walls = {name: [r[3] for r in values] for name, values in played.items()}
        for name, values in played.items():
            print("  " + checked("end_s", f"{name:12}", [(r[3], r[7]["life_s"]) for r in values],
                                 f"{name:12} {summary(walls[name], 's', 2)}"))
        report_ratio(walls, "SoundPlayer", "aplay", "time to the end")

    if not args.no_full_play:
        piece = piece_after_silence(args.play_seconds, mp3dec)
        played = costs(commands, piece, mp3dec, shim, args.play_rounds)
        print(f"cost, a {args.play_seconds}-second piece played to its end on a PulseAudio sink "
              f"at low latency, {args.play_rounds} interleaved rounds, every one recorded whole "
              f"(CPU: user+system of the process; wake-ups: its context switches):")
        cpus = {name: [r[2] for r in values] for name, values in played.items()}
        for name, values in played.items():
            cpu = checked("cpu_s", "CPU", [(r[2], r[5]) for r in values],
                          f"CPU {summary(cpus[name], 's', 3)} = "
                          f"{100 * statistics.median(cpus[name]) / args.play_seconds:.2f}% of "
                          f"one core")
            wakes = checked("switches", "wake-ups", [(r[4], r[7]["switches"]) for r in values],
                            summary([r[4] / r[3] for r in values], 'wake-ups/s'))
            rss = checked("rss_kib", "peak RSS", [rss_pair(r) for r in values],
                          f"peak RSS {summary([r[1] / 1024 for r in values], 'MiB', 2)}")
            print(f"  {name:12} {cpu}; {wakes}; {rss}", flush=True)
        report_ratio(cpus, "SoundPlayer", "aplay", "CPU")
        report_ratio(cpus, "SoundPlayer", "mpg123", "CPU")
        report_ratio(cpus, "SoundPlayer", "baseline", "CPU")
    return 0


if __name__ == "__main__":
    sys.exit(main())
