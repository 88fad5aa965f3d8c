"""The parts of Pacelock's soak rounds that decide without a process: the lines the tool may
print, and the rounds drawn from their seeds."""

import unittest

from testkit import pacelock_rounds as rounds


class Lines(unittest.TestCase):
    def test_each_line_is_counted_by_its_text_or_reported(self):
        # (stream, text, counts, problems' texts)
        cases = [
            ("out", "Running for ID 5.\nProcess ID 5 is throttling.\nProcess ID 5 is resuming.\n",
             {"running": 1, "throttling": 1, "resuming": 1}, []),
            ("err", "Cannot open process with ID 7.\n", {"cannot_open": 1}, []),
            ("err", "Cannot start a thread for process ID 5.\n", {"no_thread": 1}, []),
            ("out", "Running for ID 9.\n", {"running": 1}, ["names an id not listed"]),
            ("out", "Running for ID 5\n", {}, ["is none of the tool's texts"]),
            ("out", "Cannot open process with ID 7.\n", {}, ["is none of the tool's texts"]),
            ("out", "", {}, []),
        ]
        for stream, text, counts, texts in cases:
            with self.subTest(text):
                problems = []
                self.assertEqual(dict(rounds.check_lines(text, stream, {5, 7}, problems)),
                                 counts)
                self.assertEqual(len(problems), len(texts), problems)
                for problem, wanted in zip(problems, texts):
                    self.assertIn(wanted, problem)


class Draws(unittest.TestCase):
    def test_rounds_are_their_seeds_and_keep_to_their_rules(self):
        native = [rounds.draw_round(seed, False) for seed in range(300)]
        self.assertEqual(native, [rounds.draw_round(seed, False) for seed in range(300)])
        for plan in native:
            kinds = plan["kinds"]
            self.assertLessEqual(kinds.count("busy"), 2)  # two cores, shared
            self.assertLessEqual(kinds.count("missing"), 1)
            for at, kind in enumerate(kinds):
                if kind == "twice":  # a second listing of a target listed before it
                    self.assertTrue(any(k not in ("twice", "missing") for k in kinds[:at]))
            self.assertTrue(0 <= plan["percentage"] <= 100)
            self.assertTrue(0 <= plan["end_after"] <= rounds.MAX_END_SECONDS)
        self.assertEqual({p["ending"] for p in native},
                         {"int", "int-twice", "term", "hup", "quit", "usr1", "alrm",
                          "pause-then-int"})
        self.assertTrue(any("missing" in p["kinds"] for p in native))
        self.assertEqual({rounds.draw_round(seed, True)["ending"] for seed in range(100)},
                         {"int", "int-twice"})


if __name__ == "__main__":
    unittest.main()
