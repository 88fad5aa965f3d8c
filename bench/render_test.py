"""bench/render.py: it writes only between its markers, its rows say only what the data holds,
--check fails on a table that is not the data's, and a run's figures as bench/measure.py makes
them render into every table of the committed report. Needs no build products."""
import copy
import json
import os
import subprocess
import sys
import tempfile
import unittest

from bench import measure, render

HERE = os.path.dirname(os.path.abspath(__file__))


def committed_data():
    with open(render.DATA) as f:
        return json.load(f)


def committed_report():
    with open(os.path.join(HERE, "REPORT.md")) as f:
        return f.read()


def flat(rows):
    return " | ".join(" | ".join(str(cell) for cell in row) for row in rows)


class Markers(unittest.TestCase):
    def test_writing_replaces_only_what_stands_between_the_markers(self):
        begin = "<!-- begin walk: written by bench/render.py -->\n"
        text = f"# Title\n\nbefore\n{begin}old figures\n<!-- end walk -->\nafter\n"
        written = render.rendered(text, committed_data())
        self.assertTrue(written.startswith(f"# Title\n\nbefore\n{begin}| rounds |"))
        self.assertTrue(written.endswith("|\n<!-- end walk -->\nafter\n"))
        self.assertNotIn("old figures", written)
        self.assertEqual(render.rendered(written, committed_data()), written)

    def test_a_table_of_no_known_name_is_refused(self):
        text = "<!-- begin prose: x -->\n<!-- end prose -->\n"
        with self.assertRaises(SystemExit):
            render.rendered(text, committed_data())

    def test_check_names_a_table_edited_by_hand_and_passes_one_that_is_not(self):
        with tempfile.TemporaryDirectory() as folder:
            data = os.path.join(folder, "data.json")
            with open(data, "w") as f:
                json.dump(committed_data(), f)
            report = os.path.join(folder, "REPORT.md")
            with open(report, "w") as f:
                f.write(render.rendered(committed_report(), committed_data()))
            command = [sys.executable, os.path.join(HERE, "render.py"), "--check", "--data",
                       data, "--out", folder]
            self.assertEqual(subprocess.run(command, capture_output=True).returncode, 0)
            with open(report) as f:
                text = f.read()
            with open(report, "w") as f:
                f.write(text.replace("| 5 | 98 | 78 |", "| 5 | 90 | 78 |"))
            checked = subprocess.run(command, capture_output=True, text=True)
            self.assertNotEqual(checked.returncode, 0)
            self.assertIn("REPORT.md: walk", checked.stderr)


class MachineRows(unittest.TestCase):
    BASE = {"started": "2027-01-01 10:00", "cpus": 2, "load_before": 2.94, "load_after": 0.04}

    def test_the_rows_follow_what_was_measured(self):
        cases = [
            # (what the run measured, words that must be there, words that must not)
            ({}, ["2 (2)", "2.9", "0.0"], ["during", "other processes", "the most"]),
            ({"usable_cpus": 1}, ["2 (1)"], []),
            ({"load_during": [0.5, 1.25, 3.0], "load_samples": 12}, ["0.5, 1.2, 3.0 (12)"], []),
            ({"others_cores": 0.01, "others_top": [["cc1plus", 0.2]]}, ["0.010"],
             ["cc1plus", "the most"]),
            ({"others_cores": 0.8, "others_top": [["cc1plus", 41.0], ["ld", 3.2]]},
             ["0.800", "cc1plus 41 s, ld 3 s"], []),
        ]
        for extra, present, absent in cases:
            text = flat(render.run_rows(dict(self.BASE, **extra)))
            with self.subTest(extra=extra):
                for words in present:
                    self.assertIn(words, text)
                for words in absent:
                    self.assertNotIn(words, text)


class PacelockCostRows(unittest.TestCase):
    def cost_text(self, ours_extra=None, skipped=None):
        data = copy.deepcopy(committed_data())
        ours = dict({"cpu_share": 6.2, "us_per_target_s": 62.0, "stop_ms": 55.0},
                    **(ours_extra or {}))
        floor = {"cpu_share": 5.0, "us_per_target_s": 50.0, "stop_ms": 50.0, "stop_rounds": 3,
                 "rounds": 3}
        data["pacelock_cost"] = {"1000": {"Pacelock": ours, "floor": floor,
                                          "ratios": {"cpu": 1.24, "stop": 1.1}}}
        data["pacelock_cost_skipped"] = skipped or {}
        return flat(render.cost_rows(data))

    def test_figures_are_stated_as_far_as_their_checks_held(self):
        cpu = ("1,000 targets asleep: CPU of all its threads, % of a core (\u00b5s per target a "
               "second) | 6.200 (62.0 \u00b5s) | floor 5.000 (1.24 times)")
        stop = "every target running again after Ctrl+C, ms | 55.0 | floor 50.0 (1.10 times)"
        cases = [
            # (Pacelock's checks, words that must be there, words that must not)
            ({"cpu_checked": True, "stop_checked": True}, [cpu, stop], ["unchecked"]),
            ({"cpu_checked": False, "stop_checked": True}, ["| unchecked |", stop], ["6.200"]),
            ({"cpu_checked": True, "stop_checked": False}, [cpu, stop + "; unchecked"], []),
            ({"all_held": False}, [stop + "; timed for the targets held at Ctrl+C"], []),
            ({"stop_rounds": 2, "rounds": 3},
             [stop + "; rounds holding every target: 2 of 3, floor 3 of 3"], []),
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
        self.assertIn("10,000 targets | not measured | pid_max is 32,768 and 15,000 tasks run",
                      text)

    def test_without_cost_figures_there_are_no_cost_rows(self):
        data = copy.deepcopy(committed_data())
        data["pacelock_cost"], data["pacelock_cost_skipped"] = {}, {}
        text = render.measured(data)
        self.assertNotIn("asleep", text)
        self.assertNotIn("Ctrl+C", text)


def sweep_run(share, tool):
    """One round of bench/pacelock_bench.measure's result, made up."""
    allowed = share + (0.05 if tool == "Pacelock" else 4.0)
    return {"allowed": allowed, "share": allowed - 0.1, "own": 0.01, "left_stopped": False,
            "own_agrees": True, "own_life_schedstat_s": 1.0, "own_life_wait4_s": 1.0}


def player_run(first):
    """One player's result of bench/soundplayer_bench.compare_players, made up."""
    result = {"first_ms": [first, first + 1], "first_exec_ms": [first - 1, first],
              "rss_kib": [7000, 7100], "cpu_share": [0.25, 0.3], "cpu_clock_share": [0.25, 0.3],
              "switches_per_s": [20.0, 24.0],
              "end_s": {kind: [3.3, 3.4] for kind in measure.soundplayer_bench.END_SERVERS},
              "pairs": {"rss_kib": [(7000, 7010)], "switches": [(100, 101)],
                        "end_s": [(3.3, 3.31)]}}
    return result


class MeasuredRun(unittest.TestCase):
    """A run's raw results as the instruments give them, made up, through bench/measure.py's
    figures into every table of the committed report."""

    def data(self):
        sets = ["portable", "SSE2"]
        decoders = [f"ours-{name}" for name in sets] + list(measure.PEERS)
        speed = {(f, d): [100.0 + i, 110.0 + i] for f in measure.FILES
                 for i, d in enumerate(decoders)}
        generic = {(f, d): [90.0, 95.0] for f in measure.FILES for d in ("ours", "libmpg123")}
        decoder = (sets, speed, generic, [[0.02, 140], [0.01, 84]])
        process = ({f: {"seconds": {"ours": 0.06, "mpg123": 0.15, "avcodec": 0.22},
                        "over": {"mpg123": 2.5, "avcodec": 3.6, "faster": 2.5},
                        "faster_range": (2.4, 2.6)} for f in measure.FILES}, 0.0001)
        streams = [("(l3-si, \"portable\")", 0.01, 1, True), ("(l3-si, \"SSE2\")", 0.02, 1, True)]
        sweep = {(tool, share): [sweep_run(share, tool)] * 2
                 for tool in measure.TOOLS for share in measure.SHARES}
        traces = {tool: [(0.0, 100.0), (0.05, 0.0)] for tool in measure.TOOLS}
        players = {"SoundPlayer": player_run(9.0), "mpg123": player_run(11.0),
                   "aplay": player_run(8.5)}
        players["SoundPlayer"]["walk"] = {"large_ms": [97.0, 99.0], "read_ms": [78.0, 79.0],
                                          "small_ms": [9.0, 9.5], "margin_ms": 4.4,
                                          "rss_kib": [6800]}
        committed = committed_data()
        cost = ({}, {int(count): by_tool for count, by_tool in committed["pacelock_cost"].items()})
        info = {"machine": "a machine", "started": "2027-01-01 10:00", "ended": "10:16",
                "minutes": 16.0, "run": committed["run"]}
        rounds = {"decoder": 2, "process": 2, "pacelock": 2, "window": 4.0, "runs": 2, "cpu": 2,
                  "cost": 3, "cost_window": 4.0, "cost_targets": (1, 100)}
        data = measure.readme_figures(info, decoder, process, cost, streams, sweep, players)
        data["report"] = measure.report_tables(info, rounds, decoder, process, streams,
                                               [("free format", True)], traces, sweep, players)
        return json.loads(json.dumps(data))  # as bench/report-data.json holds it

    def test_every_table_of_the_report_is_written(self):
        written = render.rendered(committed_report(), self.data())
        for name in render.TABLES:
            with self.subTest(table=name):
                self.assertIn(f"<!-- begin {name}:", written)
        for cells in ("| SSE2 / faster peer |", "| 1 | 1.05 (1.05\u20131.05) | 5.00",
                      "| SoundPlayer | 9.5 (9.0\u201310.0) | 8.5 |",
                      "| 2 | 98 | 78 | 9.2 | 4.4 | 6.6 |",
                      "| streams of kinds the decoder refuses |", "| 1 | 1 of 1 |",
                      "speed with the SSE2 kernels"):
            self.assertIn(cells, written)

    def test_figures_the_readme_states_come_from_the_run(self):
        data = self.data()
        for tool, error in (("Pacelock", 0.05), ("cpulimit", 4.0)):
            self.assertAlmostEqual(data["pacelock"]["max_error"][tool], error)
        ratio = (101 / 103 + 111 / 113) / 2  # the median of the two rounds' ratios
        self.assertEqual(data["decoder"]["over_faster"]["SSE2"], [ratio, ratio])
        self.assertEqual(data["soundplayer"]["players"]["SoundPlayer"]["rss_mib"], 7100 / 1024)


if __name__ == "__main__":
    unittest.main()
