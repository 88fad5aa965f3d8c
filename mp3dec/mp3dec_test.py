#!/usr/bin/env python3
"""Black-box tests of mp3dec.

Usage: mp3dec_test.py errors|fixtures|output|rates TESTDATA WORKDIR -- COMMAND...
COMMAND runs mp3dec (under an emulator for a Windows build). errors: the usage and the failures
before any sound; fixtures: a few fixtures of TESTDATA decoded both ways; output: WAV files
written over other files and onto the input; rates: files at different rates joined (made with
sox and lame). A missing fixture fails the test.
"""
import array
import math
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import unittest

FRAME_BYTES = 4608
COMMAND = []
TESTDATA = pathlib.Path()
WORKDIR = pathlib.Path()

# (fixture under TESTDATA, sample rate, whether it decodes to its end)
FIXTURES = [
    ("mp3/stereo44_cbr128.mp3", 44100, True),
    ("mp3/stereo48_cbr128.mp3", 48000, True),
    ("mp3/mono44.mp3", 44100, True),
    ("mp3/mpeg2_later.mp3", 48000, False),  # fails after some sound: the WAV keeps that sound
]


def run(*args):
    # Output goes through files, not pipes: Wine's first start leaves helper processes behind
    # that inherit the pipes and would keep them open long after mp3dec has ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.run([*COMMAND, *map(str, args)], stdout=out, stderr=err, timeout=60)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(process.args, process.returncode, out.read(), err.read())


def parse_wav(test, data):
    """The PCM and the sample rate of a WAV file that mp3dec wrote, its header checked."""
    test.assertGreaterEqual(len(data), 44, "WAV shorter than its header")
    riff, riff_size, wave, fmt, fmt_size = struct.unpack_from("<4sI4s4sI", data, 0)
    tag, channels, rate, byte_rate, align, bits = struct.unpack_from("<HHIIHH", data, 20)
    data_tag, data_size = struct.unpack_from("<4sI", data, 36)
    test.assertEqual((riff, wave, fmt, data_tag), (b"RIFF", b"WAVE", b"fmt ", b"data"))
    test.assertEqual(riff_size, len(data) - 8, "RIFF size")
    test.assertEqual(data_size, len(data) - 44, "data size")
    test.assertEqual((fmt_size, tag, channels, bits, align), (16, 1, 2, 16, 4), "16-bit stereo")
    test.assertEqual(byte_rate, rate * 4, "byte rate")
    return data[44:], rate


class Mp3decTest(unittest.TestCase):
    def error_line(self, result):
        """The one line on standard error, without its line break (\\r\\n on Windows)."""
        text = result.stderr.decode("utf-8", "replace")
        self.assertTrue(text.endswith("\n") and text.count("\n") == 1,
                        f"want one line on stderr, got {text!r}")
        return text.rstrip("\r\n")

    def fixture(self, name):
        path = TESTDATA / name
        self.assertTrue(path.exists(), f"fixture missing: {path}")
        return path


class Errors(Mp3decTest):
    def test_usage(self):
        for args in ([], ["a.mp3", "b.wav", "c"]):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(self.error_line(result).startswith("usage: mp3dec IN.mp3 [OUT.wav]"))

    def test_inputs_that_cannot_be_decoded(self):
        missing = WORKDIR / "missing.mp3"
        empty = WORKDIR / "empty.mp3"
        empty.write_bytes(b"")
        cases = [  # (args, the error line, or its start followed by the system's text)
            ([missing], f"open {missing}: "),
            ([missing, WORKDIR / "missing.wav"], f"open {missing}: "),
            ([empty], "EOF"),
            ([empty, WORKDIR / "empty.wav"], "EOF"),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 1)
                line = self.error_line(result)
                self.assertTrue(line == want or line.startswith(want) and len(line) > len(want),
                                f"error {line!r}, want {want!r}")
                self.assertEqual(result.stdout, b"")
        self.assertFalse((WORKDIR / "missing.wav").exists() or (WORKDIR / "empty.wav").exists(),
                         "no WAV file is created when the input cannot be decoded")


class Fixtures(Mp3decTest):
    def test_raw_and_wav_hold_the_same_sound(self):
        for name, rate, whole in FIXTURES:
            with self.subTest(fixture=name):
                fixture = self.fixture(name)
                raw = run(fixture)
                wav_path = WORKDIR / (fixture.stem + ".wav")
                wav_path.unlink(missing_ok=True)
                wav = run(fixture, wav_path)
                want_status = 0 if whole else 1
                self.assertEqual((raw.returncode, wav.returncode), (want_status, want_status))
                self.assertEqual(raw.stderr, wav.stderr)
                if whole:
                    self.assertEqual(raw.stderr, b"")
                else:
                    self.error_line(raw)
                self.assertTrue(len(raw.stdout) > 0 and len(raw.stdout) % FRAME_BYTES == 0,
                                f"{len(raw.stdout)} bytes of sound, want whole frames")
                pcm, wav_rate = parse_wav(self, wav_path.read_bytes())
                self.assertEqual(wav_rate, rate)
                self.assertTrue(pcm == raw.stdout, f"WAV data differs from the raw output "
                                                   f"({len(pcm)} and {len(raw.stdout)} bytes)")

    def test_unwritable_output(self):
        result = run(self.fixture(FIXTURES[0][0]), WORKDIR / "no-such-dir" / "out.wav")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(self.error_line(result).startswith("open "))


def left_channel(pcm):
    samples = array.array("h")
    samples.frombytes(pcm)
    return samples[0::2]


def frequency(left, rate):
    """The frequency of a tone from its rising zero crossings, each placed between the two
    samples around it."""
    crossings = [i + left[i] / (left[i] - left[i + 1]) for i in range(len(left) - 1)
                 if left[i] < 0 <= left[i + 1]]
    return (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])


def make_tone(work, rate, hz):
    """An mp3 of a one-second tone at `rate`, made by sox and lame, and mp3dec's decode of it
    alone (which must succeed)."""
    wav, mp3 = work / f"tone{rate}.wav", work / f"tone{rate}.mp3"
    for command in (["sox", "-n", "-r", rate, "-c", 2, "-b", 16, wav, "synth", 1, "sine", hz,
                     "vol", 0.5], ["lame", "--quiet", "-b", 128, wav, mp3]):
        subprocess.run(list(map(str, command)), check=True, timeout=60)
    alone = run(mp3)
    assert alone.returncode == 0, alone.stderr
    return mp3, alone.stdout


class RateChange(Mp3decTest):
    """Files at other rates joined to one at 44100 Hz: the WAV is at 44100 Hz, and each part is
    heard at its own pitch and lasts as long as it does."""

    def test_each_part_at_its_pitch(self):
        parts = [(44100, 1000), (48000, 1500), (32000, 700), (44100, 1000)]
        joined = WORKDIR / "joined.mp3"
        tones = {rate: make_tone(WORKDIR, rate, hz) for rate, hz in set(parts)}
        joined.write_bytes(b"".join(tones[rate][0].read_bytes() for rate, _ in parts))
        wav = WORKDIR / "joined.wav"
        result = run(joined, wav)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        pcm, rate = parse_wav(self, wav.read_bytes())
        self.assertEqual(rate, 44100)
        self.assertTrue(pcm == run(joined).stdout, "WAV data differs from the raw output")
        left = left_channel(pcm)
        start = 0
        for part_rate, hz in parts:
            frames = len(tones[part_rate][1]) // 4
            length = -(-frames * rate // part_rate)  # rounded up
            # The tone, away from the encoder's delay and padding at the part's ends.
            found = frequency(left[start + rate * 15 // 100:start + rate * 85 // 100], rate)
            self.assertAlmostEqual(found, hz, delta=hz * 0.002,
                                   msg=f"the part at {part_rate} Hz from frame {start}")
            start += length
        self.assertEqual(len(left), start, "the length of the whole")

    def test_against_sox(self):
        """sox as a yardstick: the converted part is sox's undithered conversion of the part
        decoded alone, within 16-bit rounding (104 dB measured; the first frame, which holds the
        end of the part before, aside)."""
        first, _ = make_tone(WORKDIR, 44100, 1000)
        second, alone = make_tone(WORKDIR, 48000, 1500)
        joined = WORKDIR / "joined2.mp3"
        joined.write_bytes(first.read_bytes() + second.read_bytes())
        decoded = run(joined)
        self.assertEqual(decoded.returncode, 0)
        converted = subprocess.run(
            ["sox", "-D", "-t", "raw", "-e", "signed", "-b", "16", "-c", "2", "-r", "48000", "-",
             "-t", "raw", "-r", "44100", "-"], input=alone, capture_output=True, check=True,
            timeout=60).stdout
        ours = left_channel(decoded.stdout[len(run(first).stdout):])
        theirs = left_channel(converted)
        skip = 1152 * 44100 // 48000 + 1
        pairs = list(zip(ours[skip:], theirs[skip:]))
        self.assertGreater(len(pairs), 40000)
        noise = sum((a - b) ** 2 for a, b in pairs) or 1e-9
        snr = 10 * math.log10(sum(b * b for _, b in pairs) / noise)
        self.assertGreater(snr, 90, f"SNR against sox {snr:.1f} dB")


class Output(Mp3decTest):
    """A WAV file is written whole or not at all, and never over the input."""

    def setUp(self):
        for old in WORKDIR.iterdir():
            old.unlink()
        self.mp3 = self.fixture("mp3/stereo48_cbr128.mp3").read_bytes()
        self.song = WORKDIR / "song.mp3"
        self.song.write_bytes(self.mp3)

    def test_never_onto_the_input(self):
        link = WORKDIR / "link.mp3"
        os.link(self.song, link)
        for name, target in (("same path", self.song), ("hard link", link)):
            with self.subTest(name):
                result = run(self.song, target)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(self.error_line(result), f"write {target}: it is the input file "
                                                          f"{self.song}; nothing was written")
                self.assertEqual(self.song.read_bytes(), self.mp3, "the input changed")

    def test_a_failed_decode_leaves_an_older_file(self):
        empty = WORKDIR / "empty.mp3"
        empty.write_bytes(b"")
        kept = WORKDIR / "kept.wav"
        kept.write_bytes(b"an older file")
        result = run(empty, kept)
        self.assertEqual((result.returncode, self.error_line(result)), (1, "EOF"))
        self.assertEqual(kept.read_bytes(), b"an older file")

    def test_a_whole_wav_replaces_an_older_file(self):
        replaced = WORKDIR / "replaced.wav"
        replaced.write_bytes(b"x" * 1000000)
        result = run(self.song, replaced)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        pcm, rate = parse_wav(self, replaced.read_bytes())
        self.assertEqual(rate, 48000)
        self.assertTrue(pcm == run(self.song).stdout, "the replaced file is not the whole WAV")
        left = sorted(p.name for p in WORKDIR.iterdir() if p.name.endswith(".tmp"))
        self.assertEqual(left, [], "temporary files left behind")


def main():
    global COMMAND, TESTDATA, WORKDIR
    if "--" not in sys.argv or len(sys.argv) < 5:
        sys.exit(__doc__)
    group, TESTDATA, WORKDIR = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    COMMAND = sys.argv[sys.argv.index("--") + 1:]
    WORKDIR.mkdir(parents=True, exist_ok=True)
    classes = {"errors": "Errors", "fixtures": "Fixtures", "output": "Output",
               "rates": "RateChange"}
    unittest.main(argv=[sys.argv[0], "-v", classes[group]])


if __name__ == "__main__":
    main()
