#!/usr/bin/env python3
"""How close the decoder's conversion of a later stretch at another rate comes to sox's.

Usage: rate_change_vs_sox.py MP3DEC MUSIC.mp3 [WORKDIR]

For each of the six pairs of 32000, 44100 and 48000 Hz, and for a sine and for music (ten
seconds of MUSIC.mp3, e.g. bench/material/128k-joint.mp3 from make_material.sh), an mp3 at the
first rate is joined with one at the second (lame, 192 kbit/s), and the joined file is decoded
by MP3DEC. Its second part is compared with the second file decoded alone by MP3DEC and
converted by sox to the first rate (sox's default quality and its very high one, -v): the
signal-to-noise ratio of ours against sox's, both channels, and the largest difference in
16-bit steps. The first output frame of the second part is left out: it still holds the end of
the first part, which the decode alone does not have.
"""
import array
import math
import os
import struct
import subprocess
import sys
import tempfile

RATES = (32000, 44100, 48000)
FRAME = 1152


def run(*args):
    subprocess.run(list(map(str, args)), check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    rate = struct.unpack_from("<I", data, 24)[0]
    samples = array.array("h")
    samples.frombytes(data[44:])
    return rate, samples


def compare(ours, theirs):
    count = min(len(ours), len(theirs))
    signal = sum(theirs[i] * theirs[i] for i in range(count))
    noise = sum((ours[i] - theirs[i]) ** 2 for i in range(count))
    largest = max(abs(ours[i] - theirs[i]) for i in range(count))
    return 10 * math.log10(signal / max(noise, 1e-9)), largest


def measure(mp3dec, work, source_wav, first, second, name):
    parts = []
    for index, rate in enumerate((first, second)):
        wav = os.path.join(work, f"{name}-{index}-{rate}.wav")
        mp3 = wav[:-4] + ".mp3"
        run("sox", "-D", source_wav, "-r", rate, wav)
        run("lame", "--quiet", "-b", 192, wav, mp3)
        parts.append(mp3)
    joined = os.path.join(work, f"{name}-joined.mp3")
    with open(joined, "wb") as out:
        for mp3 in parts:
            with open(mp3, "rb") as f:
                out.write(f.read())
    run(mp3dec, joined, joined + ".wav")
    run(mp3dec, parts[0], parts[0] + ".wav")
    run(mp3dec, parts[1], parts[1] + ".wav")
    _, whole = read_wav(joined + ".wav")
    _, first_alone = read_wav(parts[0] + ".wav")
    ours = whole[len(first_alone):]
    skip = 2 * (FRAME * first // second + 1)
    figures = []
    for quality in ([], ["-v"]):
        converted = os.path.join(work, f"{name}-sox{''.join(quality)}.wav")
        run("sox", "-D", parts[1] + ".wav", converted, "rate", *quality, first)
        _, theirs = read_wav(converted)
        snr, largest = compare(ours[skip:], theirs[skip:])
        figures.append(f"{snr:6.2f} dB (max {largest:3d})")
    _, second_alone = read_wav(parts[1] + ".wav")
    length = len(ours) // 2
    want = -(-len(second_alone) // 2 * first // second)
    print(f"{name:5s} {second:5d} -> {first:5d}: against sox {figures[0]}, sox -v {figures[1]}; "
          f"length {length} for {len(second_alone) // 2} at {second} Hz (ceil: {want})",
          flush=True)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    mp3dec, music = os.path.abspath(sys.argv[1]), sys.argv[2]
    with tempfile.TemporaryDirectory() as scratch:
        work = sys.argv[3] if len(sys.argv) == 4 else scratch
        os.makedirs(work, exist_ok=True)
        sine = os.path.join(work, "sine.wav")
        run("sox", "-n", "-r", 48000, "-c", 2, "-b", 16, sine, "synth", 4, "sine", 1000,
            "vol", 0.5)
        clip = os.path.join(work, "music.wav")
        run(mp3dec, music, clip + ".full.wav")
        run("sox", clip + ".full.wav", clip, "trim", 20, 10)
        for name, source in (("sine", sine), ("music", clip)):
            for first in RATES:
                for second in RATES:
                    if first != second:
                        measure(mp3dec, work, source, first, second, name)


if __name__ == "__main__":
    main()
