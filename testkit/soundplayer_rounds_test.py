"""The judge of SoundPlayer's soak rounds on made-up ends: what it lets pass and what it fails,
natively and under Wine, and rounds drawn again from their seeds."""

import os
import signal
import unittest

from testkit import soundplayer_rounds as rounds

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINE = b"2027/01/03 12:00:00 EOF\n"


def plan(ending):
    return rounds.Plan(seed=1, data=bytes(20000), damage="valid", ending=ending, end_after=0.5)


def outcome(status, err=b"", signal_at=None, waited=None, took=1.5):
    return rounds.Outcome(status=status, err=err, signal_at=signal_at, waited=waited, took=took)


# (name, ending, outcome, under Wine, the problems' texts: empty when the round holds)
CASES = [
    ("played to its end", "none", outcome(0), False, []),
    ("a damaged file's line", "none", outcome(1, LINE), False, []),
    ("interrupted", "int", outcome(2, signal_at=0.8, waited=0.1), False, []),
    ("interrupted after its failure", "term", outcome(1, LINE, signal_at=0.8, waited=0.1),
     False, []),
    ("interrupted after its sound", "quit", outcome(0, signal_at=1.3, waited=0.1), False, []),
    ("status 0 for an interrupt mid-sound", "int", outcome(0, signal_at=0.8, waited=0.1), False,
     ["status 0 after ending int"]),
    ("a line and status 2", "int", outcome(2, LINE, signal_at=0.8, waited=0.1), False,
     ["a line with status 2", "a line after an interrupt"]),
    ("status 1 without a line", "none", outcome(1), False, ["status 1 without a line"]),
    ("a sanitizer's report", "none", outcome(1, b"==12==ERROR: AddressSanitizer\n"), False,
     ["standard error is not one fatal line"]),
    ("a line of no text of the tool's", "none",
     outcome(1, b"2027/01/03 12:00:00 mp3: something else\n"), False,
     ["not one of the tool's texts"]),
    ("slow after a signal", "int", outcome(2, signal_at=0.8, waited=2.5), False,
     ["ended 2.50 s after the signal"]),
    ("slow after the server failed", "server-kill", outcome(1, b"2027/01/03 12:00:00 alsa "
     b"error at snd_pcm_writei: gone\n", signal_at=0.8, waited=7.5), False,
     ["ended 7.50 s after the server failed"]),
    ("too long a play", "none", outcome(0, took=6.0), False, ["took 6.00 s for 1.25 s"]),
    ("Wine's ALSA lines and a crash after an interrupt", "int",
     outcome(-signal.SIGSEGV, b"ALSA lib pcm.c:1: oops\n", signal_at=0.8, waited=4.0), True,
     []),
    ("the crash natively", "int", outcome(-signal.SIGSEGV, signal_at=0.8, waited=0.1), False,
     [f"status {-signal.SIGSEGV} after ending int"]),
    ("a Wine start", "none", outcome(0, took=15.0), True, []),
]


class Judge(unittest.TestCase):
    def test_each_end_passes_or_fails_as_it_should(self):
        for name, ending, end, windows, texts in CASES:
            with self.subTest(name):
                problems = rounds.check_round(plan(ending), end, windows)
                self.assertEqual(len(problems), len(texts), problems)
                for problem, text in zip(problems, texts):
                    self.assertIn(text, problem)


class Draws(unittest.TestCase):
    def test_a_seed_draws_the_same_round_and_wine_only_its_endings(self):
        sound, other_version = rounds.read_sounds(ROOT)
        self.assertEqual(len(sound), rounds.SOUND_BYTES)
        native = [rounds.draw_round(seed, False, sound, other_version) for seed in range(60)]
        self.assertEqual(native, [rounds.draw_round(seed, False, sound, other_version)
                                  for seed in range(60)])
        self.assertEqual({p.damage for p in native},
                         {"valid", "flipped", "zeroed", "cut", "spliced"})
        self.assertTrue(all(p.data == sound for p in native if p.damage == "valid"))
        wine = {rounds.draw_round(seed, True, sound, other_version).ending for seed in range(60)}
        self.assertEqual(wine, {"none", "int", "server-kill", "server-stop"})


if __name__ == "__main__":
    unittest.main()
