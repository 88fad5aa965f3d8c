"""Sound as the tests hold it, s16le stereo at RATE: WAV files of it, and the checks that a
recording of a sink holds the whole of what was played.

Each check returns its findings as sentences, empty when all is well, so that a test reports
every fault of a play at once.
"""

import math
import operator
import struct
import subprocess

RATE = 44100
FRAME = 4  # bytes per sample frame: two 16-bit channels


def read_wav_pcm(path):
    with open(path, "rb") as f:
        data = f.read()
    position = 12
    while position + 8 <= len(data):
        chunk, size = struct.unpack_from("<4sI", data, position)
        if chunk == b"data":
            return data[position + 8:position + 8 + size]
        position += 8 + size + (size & 1)
    raise RuntimeError(f"{path}: no data chunk")


def write_wav(path, pcm):
    with open(path, "wb") as f:
        f.write(struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(pcm), b"WAVE", b"fmt ", 16,
                            1, 2, RATE, RATE * FRAME, FRAME, 16, b"data", len(pcm)))
        f.write(pcm)


def trimmed(pcm):
    """The whole sample frames of `pcm` without its leading and trailing all-zero frames."""
    pcm = pcm[: len(pcm) // FRAME * FRAME]
    frames = memoryview(pcm).cast("I")
    start, end = 0, len(frames)
    while start < end and frames[start] == 0:
        start += 1
    while end > start and frames[end - 1] == 0:
        end -= 1
    return pcm[start * FRAME:end * FRAME]


def without_silences(pcm, frames=1000):
    """`pcm` without its stretches of `frames` or more all-zero sample frames: the silence a
    sink plays while a player that was stopped gives it nothing. (The demo's longest run of zero
    frames within its sound is 11.)"""
    pcm = pcm[: len(pcm) // FRAME * FRAME]
    samples = memoryview(pcm).cast("I")
    kept, start, position = [], 0, 0
    while position < len(samples):
        if samples[position] != 0:
            position += 1
            continue
        end = position
        while end < len(samples) and samples[end] == 0:
            end += 1
        if end - position >= frames:
            kept.append(pcm[start * FRAME:position * FRAME])
            start = end
        position = end
    kept.append(pcm[start * FRAME:])
    return b"".join(kept)


def matched_runs(capture, reference, piece_frames=200):
    """Splits the capture into runs found, sample for sample, in the reference.

    Returns (capture offset, reference offset, length) in frames for each run, in capture
    order, and the count of capture frames in no run.
    """
    runs, unmatched = [], 0
    captured, total = 0, len(capture) // FRAME
    while captured + piece_frames <= total:
        piece = capture[captured * FRAME:(captured + piece_frames) * FRAME]
        found = reference.find(piece)
        while found >= 0 and found % FRAME:
            found = reference.find(piece, found + 1)
        if found < 0:
            captured += piece_frames
            unmatched += piece_frames
            continue
        length = piece_frames * FRAME
        while (captured * FRAME + length < len(capture) and found + length < len(reference)
               and capture[captured * FRAME + length:captured * FRAME + length + FRAME]
               == reference[found + length:found + length + FRAME]):
            length += FRAME
        runs.append((captured, found // FRAME, length // FRAME))
        captured += length // FRAME
    return runs, unmatched + total - captured


def exact_problems(capture, reference):
    """A sink at the sound's rate: the capture must be the reference, sample for sample, from
    its first frame to its last (the silence around it aside)."""
    capture, reference = trimmed(capture), trimmed(reference)
    if capture == reference:
        return []
    runs, unmatched = matched_runs(capture, reference)
    return [f"capture of {len(capture) // FRAME} frames differs from the "
            f"{len(reference) // FRAME} frames played; matched runs (capture frame, sound frame, "
            f"length) {runs[:8]}, unmatched {unmatched}"]


def wine_capture_problems(name, capture, reference):
    """A capture under Wine, at the sound's rate: every captured stretch is found in the
    reference, in order, and most of the sound arrives.

    Wine's audio path drops stretches of a sound, so the capture is not the reference sample for
    sample. The drops are Wine's: played in turns on one server (tools/soundplayer_evidence.py
    capture, 5 rounds on PulseAudio and 5 on PipeWire), SoundPlayer.exe arrived whole in 5 rounds
    on PulseAudio and 3 on PipeWire, and waveout_standin, a plain waveOut player with none of
    our code, in 3 and 5; in the other rounds of both, a stretch or two of the sound, at most
    1,200 frames, was replaced by silence.
    """
    capture, reference = trimmed(capture), trimmed(reference)
    frames = len(reference) // FRAME
    runs, unmatched = matched_runs(capture, reference)
    in_order = all(a[1] + a[2] <= b[1] for a, b in zip(runs, runs[1:]))
    matched = sum(run[2] for run in runs)
    print(f"{name}: Wine capture {len(capture) // FRAME} of {frames} frames, "
          f"{matched} in {len(runs)} exact runs, {unmatched} unmatched", flush=True)
    problems = []
    if not in_order:
        problems.append(f"captured stretches out of order: {runs[:8]}")
    if matched < frames // 2:
        problems.append(f"only {matched} of {frames} frames arrived")
    if unmatched > frames // 10:
        problems.append(f"{unmatched} captured frames are not the sound's")
    return problems


def resampled_problems(capture, reference, rate):
    """A sink that runs at `rate` resamples: the capture must be as long as the resampled
    reference, within 1%, and hold its first and last quarter-second within 10 ms of their
    places."""
    problems = []
    capture, expected = trimmed(capture), trimmed(resampled(trimmed(reference), rate))
    if abs(len(capture) - len(expected)) > len(expected) // 100:
        problems.append(f"captured {len(capture) // FRAME} frames at {rate} Hz for the sound's "
                        f"{len(expected) // FRAME}")
    capture, expected = smoothed_left(capture), smoothed_left(expected)
    window, slack = rate // 4, rate // 100
    for where, wanted, found in (
            ("start", expected[slack:slack + window], capture[:window + 2 * slack]),
            ("end", expected[-window - slack:-slack], capture[-window - 2 * slack:])):
        lag, similarity = best_match(wanted, found)
        if similarity <= 0.9:
            problems.append(f"the sound's {where} is not in the capture (best match "
                            f"{similarity:.2f} at {lag - slack} frames from its place)")
    return problems


def smoothed_left(pcm, width=8):
    """The left channel of s16le stereo `pcm`, each sample the sum of `width` from it on: two
    resamplers differ most near the top of the band, which this takes away."""
    left = memoryview(pcm).cast("h")[0::2].tolist()
    sums, running = [], sum(left[:width])
    for i in range(len(left) - width):
        sums.append(running)
        running += left[i + width] - left[i]
    return sums


def resampled(pcm, rate):
    return subprocess.run(
        ["sox", "-D", "-t", "raw", "-e", "signed", "-b", "16", "-c", "2", "-r", str(RATE), "-",
         "-t", "raw", "-r", str(rate), "-"], input=pcm, capture_output=True, check=True).stdout


def best_match(wanted, found):
    """The lag at which `wanted` best matches a stretch of the longer `found`, and how well
    (normalised correlation: 1 for the same shape)."""
    length = len(wanted)
    wanted_energy = sum(x * x for x in wanted) or 1
    energy = sum(x * x for x in found[:length])
    best = (0, -1.0)
    for lag in range(len(found) - length + 1):
        if lag:
            energy += found[lag + length - 1] ** 2 - found[lag - 1] ** 2
        correlation = sum(map(operator.mul, wanted, found[lag:lag + length]))
        similarity = correlation / math.sqrt(max(energy, 1) * wanted_energy)
        if similarity > best[1]:
            best = (lag, similarity)
    return best
