"""The checks that decide every capture test, on sound made here: noise whose every stretch of
200 frames is found in one place only, so that each fault a sink could make (a frame dropped or
changed, a block moved, the end lost, silence inserted) is known to the frame."""

import os
import random
import struct
import tempfile
import unittest

from testkit import pcm

SECOND = pcm.RATE


def noise(frames, seed=1):
    generator = random.Random(seed)
    return b"".join(struct.pack("<hh", generator.randint(-8000, 8000),
                                generator.randint(-8000, 8000)) for _ in range(frames))


def silence(frames):
    return bytes(frames * pcm.FRAME)


def frames(sound, start, end=None):
    return sound[start * pcm.FRAME:None if end is None else end * pcm.FRAME]


SOUND = noise(SECOND)


def changed_sample(sound, frame):
    at = frame * pcm.FRAME
    return sound[:at] + bytes([sound[at] ^ 1]) + sound[at + 1:]


def moved_block(sound, start, end, to):
    """The frames start..end moved to before frame `to` (to < start)."""
    return (frames(sound, 0, to) + frames(sound, start, end) + frames(sound, to, start)
            + frames(sound, end))


def dropped(sound, start, end):
    return frames(sound, 0, start) + frames(sound, end)


class Exact(unittest.TestCase):
    def test_the_sound_with_silence_around_it_is_whole(self):
        for name, capture in (("as played", SOUND),
                              ("silence around", silence(3000) + SOUND + silence(500)),
                              ("a part frame at the end", SOUND + b"\0\0")):
            with self.subTest(name):
                self.assertEqual(pcm.exact_problems(capture, silence(10) + SOUND), [])

    def test_any_change_to_the_sound_is_found(self):
        cases = [
            ("a frame dropped", dropped(SOUND, 20000, 20001)),
            ("a sample changed", changed_sample(SOUND, 30000)),
            ("a block moved", moved_block(SOUND, 30000, 31000, 10000)),
            ("the end lost", frames(SOUND, 0, SECOND - 1000)),
            ("the start lost", frames(SOUND, 5)),
            ("silence inserted", frames(SOUND, 0, 9000) + silence(512) + frames(SOUND, 9000)),
            ("nothing captured", b""),
        ]
        for name, capture in cases:
            with self.subTest(name):
                problems = pcm.exact_problems(capture, SOUND)
                self.assertEqual(len(problems), 1)
                self.assertIn("differs from the 44100 frames played", problems[0])

    def test_the_runs_found_show_where_the_capture_went_wrong(self):
        capture = moved_block(SOUND, 30000, 31000, 10000)
        self.assertEqual(pcm.matched_runs(capture, SOUND),
                         ([(0, 0, 10000), (10000, 30000, 1000), (11000, 10000, 20000),
                           (31000, 31000, 13100)], 0))
        foreign = frames(SOUND, 0, 1000) + noise(600, seed=2) + frames(SOUND, 1000, 2000)
        self.assertEqual(pcm.matched_runs(foreign, SOUND),
                         ([(0, 0, 1000), (1600, 1000, 1000)], 600))


class Silences(unittest.TestCase):
    def test_trimmed_keeps_the_silence_within_the_sound(self):
        inside = frames(SOUND, 0, 100) + silence(2000) + frames(SOUND, 100, 200)
        self.assertEqual(pcm.trimmed(silence(7) + inside + silence(3) + b"\0"), inside)
        self.assertEqual(pcm.trimmed(silence(50)), b"")

    def test_without_silences_takes_out_the_long_stretches_only(self):
        short_gap = frames(SOUND, 0, 100) + silence(999) + frames(SOUND, 100, 200)
        self.assertEqual(pcm.without_silences(short_gap), short_gap)
        long_gap = frames(SOUND, 0, 100) + silence(1000) + frames(SOUND, 100, 200)
        self.assertEqual(pcm.without_silences(long_gap + silence(5000)), frames(SOUND, 0, 200))


class UnderWine(unittest.TestCase):
    """What the check of a Wine capture forgives: stretches dropped (replaced by silence or
    left out), in order, as long as half the sound arrives and a tenth at most is not its."""

    def problems(self, capture):
        return pcm.wine_capture_problems("made-up", capture, SOUND)

    def test_stretches_dropped_in_order_are_forgiven(self):
        for name, capture in (
                ("whole", SOUND),
                ("1,200 frames silenced", frames(SOUND, 0, 8000) + silence(1200)
                 + frames(SOUND, 9200)),
                ("half left out", dropped(SOUND, 0, SECOND // 2 - 200))):
            with self.subTest(name):
                self.assertEqual(self.problems(capture), [])

    def test_disorder_loss_and_foreign_sound_are_not(self):
        cases = [
            ("a block moved", moved_block(SOUND, 30000, 31000, 10000),
             "captured stretches out of order"),
            ("most of it lost", frames(SOUND, 0, SECOND // 3), "only 14700 of 44100 frames"),
            ("foreign sound", SOUND + noise(SECOND // 5, seed=3),
             "8820 captured frames are not the sound's"),
        ]
        for name, capture, text in cases:
            with self.subTest(name):
                self.assertIn(text, "\n".join(self.problems(capture)))


class Resampled(unittest.TestCase):
    """A sink at 48 kHz: the capture is sox's resampling of the sound (another resampler's
    would differ in its last bits, which the check smooths away)."""

    RATE = 48000

    @classmethod
    def setUpClass(cls):
        cls.sound = noise(SECOND * 3 // 4, seed=4)
        cls.expected = pcm.resampled(cls.sound, cls.RATE)

    def test_the_resampled_sound_is_whole_after_a_small_shift(self):
        shifted = silence(100) + frames(self.expected, 30)
        self.assertEqual(pcm.resampled_problems(shifted, self.sound, self.RATE), [])

    def test_a_lost_end_or_a_foreign_start_is_found(self):
        frame_count = len(self.expected) // pcm.FRAME
        lost_end = frames(self.expected, 0, frame_count * 9 // 10)
        problems = pcm.resampled_problems(lost_end, self.sound, self.RATE)
        self.assertIn(f"at {self.RATE} Hz for the sound's {frame_count}", problems[0])
        self.assertIn("the sound's end is not in the capture", problems[1])
        foreign_start = noise(self.RATE // 2, seed=5) + frames(self.expected, self.RATE // 2)
        self.assertEqual([p.split(" (")[0] for p in
                          pcm.resampled_problems(foreign_start, self.sound, self.RATE)],
                         ["the sound's start is not in the capture"])


class WavFiles(unittest.TestCase):
    def test_a_written_file_reads_back_past_other_chunks(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "sound.wav")
            pcm.write_wav(path, SOUND)
            self.assertEqual(pcm.read_wav_pcm(path), SOUND)
            with open(path, "rb") as f:
                data = f.read()
            with open(path, "wb") as f:  # an odd-sized LIST chunk, padded, before the data
                f.write(data[:36] + b"LIST\x03\0\0\0abc\0" + data[36:])
            self.assertEqual(pcm.read_wav_pcm(path), SOUND)
            with open(path, "wb") as f:
                f.write(data[:36])
            with self.assertRaisesRegex(RuntimeError, "no data chunk"):
                pcm.read_wav_pcm(path)


if __name__ == "__main__":
    unittest.main()
