#!/usr/bin/env python3
"""The README's "Measured" section is the one the committed report made: bench/report.py writes
it from bench/report-data.json, and the words about the machine and Pacelock's cost say only
what the data holds. Needs no build products."""
import copy
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import report  # noqa: E402


def committed_data():
    with open(os.path.join(HERE, "report-data.json")) as f:
        return json.load(f)


class CommittedSection(unittest.TestCase):
    def test_readme_and_report_hold_the_section_written_from_the_data(self):
        wanted = report.readme_section(committed_data())
        for path in (os.path.join(os.path.dirname(HERE), "README.md"),
                     os.path.join(HERE, "REPORT.md")):
            with self.subTest(path=path), open(path) as f:
                self.assertEqual(report.between_markers(f.read()), wanted,
                                 "run python3 bench/report.py --readme, or the whole report")

    def test_writing_replaces_only_what_stands_between_the_markers(self):
        text = ("# Title\n\nbefore\n" + report.MEASURED_BEGIN + "\nold figures\n"
                + report.MEASURED_END + "\nafter\n")
        written = report.replace_between_markers(text, "new figures")
        self.assertEqual(written, "# Title\n\nbefore\n" + report.MEASURED_BEGIN
                         + "\nnew figures\n" + report.MEASURED_END + "\nafter\n")
        self.assertEqual(report.between_markers(written), "new figures")


class MachineWords(unittest.TestCase):
    BASE = {"cpus": 2, "load_before": 2.94, "load_after": 0.04}

    def test_the_words_follow_what_was_measured(self):
        cases = [
            # (what the run measured, words that must be there, words that must not)
            ({}, ["2 CPUs", "2.9 before the run", "0.0 after"],
             ["during", "Other processes", "Nothing else"]),
            ({"cpus": 4}, ["4 CPUs"], ["2 CPUs"]),
            ({"usable_cpus": 1}, ["of which this run could use 1"], []),
            ({"load_during": [0.5, 1.25, 3.0], "load_samples": 12},
             ["0.5 to 3.0 during it (median 1.2 over 12 samples)"], []),
            ({"others_cores": 0.01, "others_top": [["cc1plus", 0.2]]},
             ["Nothing else ran to speak of", "0.010 of a core"], ["cc1plus", "ran beside"]),
            ({"others_cores": 0.8, "others_top": [["cc1plus", 41.0], ["ld", 3.2]]},
             ["Other processes ran beside it", "0.80 of a core", "cc1plus 41 s, ld 3 s"],
             ["Nothing else"]),
        ]
        for extra, present, absent in cases:
            text = report.noise_text(dict(self.BASE, **extra))
            with self.subTest(extra=extra):
                for words in present:
                    self.assertIn(words, text)
                for words in absent:
                    self.assertNotIn(words, text)


class PacelockCostWords(unittest.TestCase):
    def cost_text(self, ours_extra=None, skipped=None):
        data = copy.deepcopy(committed_data())
        ours = dict({"cpu_share": 6.2, "us_per_target_s": 62.0, "stop_ms": 55.0},
                    **(ours_extra or {}))
        floor = {"cpu_share": 5.0, "us_per_target_s": 50.0, "stop_ms": 50.0}
        data["pacelock_cost"] = {"1000": {"Pacelock": ours, "floor": floor,
                                          "ratios": {"cpu": 1.24, "stop": 1.1}}}
        data["pacelock_cost_skipped"] = skipped or {}
        return " ".join(report.readme_section(data).split())

    def test_figures_are_stated_as_far_as_their_checks_held(self):
        cpu = ("1,000 targets: 6.200 % of a core (62.0 \u00b5s per target a second), 1.24 times "
               "the floor's 5.000 %")
        stop = "every target running 55.0 ms after Ctrl+C, 1.10 times the floor's 50.0 ms"
        cases = [
            # (Pacelock's checks, words that must be there, words that must not)
            ({"cpu_checked": True, "stop_checked": True}, [cpu, stop], ["unchecked", "no CPU"]),
            ({"cpu_checked": False, "stop_checked": True},
             ["no CPU figure (its schedstat sum did not agree with wait4", stop], ["6.200"]),
            ({"cpu_checked": True, "stop_checked": False}, [cpu, stop + " (unchecked"], []),
        ]
        for checks, present, absent in cases:
            text = self.cost_text(checks)
            with self.subTest(checks=checks):
                for words in present:
                    self.assertIn(words, text)
                for words in absent:
                    self.assertNotIn(words, text)

    def test_a_count_not_measured_gives_its_reason(self):
        text = self.cost_text(skipped={"10000": ["pid_max is 32,768 and 15,000 tasks run"]})
        self.assertIn("10,000 targets were not measured: pid_max is 32,768 and 15,000 tasks run",
                      text)

    def test_without_cost_figures_the_section_claims_none(self):
        data = copy.deepcopy(committed_data())
        data["pacelock_cost"], data["pacelock_cost_skipped"] = {}, {}
        text = report.readme_section(data)
        self.assertNotIn("sleeping targets", text)
        self.assertNotIn("Ctrl+C", text)


if __name__ == "__main__":
    unittest.main()
