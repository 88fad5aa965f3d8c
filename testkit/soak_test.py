"""The soaks' round engine on rounds made up here: every seed played once, lanes kept and
closed, the time budget, a round that raises, and the report that names each failed seed."""

import os
import tempfile
import time
import unittest
from unittest import mock

from testkit import settings, soak


def budget(**fields):
    values = dict(rounds=12, within=60.0, min_rounds=12, jobs=3, seed=1000)
    values.update(fields)
    return soak.Budget(**values)


def quiet_run(*arguments, **keywords):
    with mock.patch("builtins.print"):
        return soak.run("made-up soak", *arguments, **keywords)


def play_by_seed(plan, lane):
    """Fails the rounds whose plan is divisible by 5; reports the lane's process."""
    problems = [f"plan {plan} divisible by 5"] if plan % 5 == 0 else []
    return problems, {"plan": plan, "pid": os.getpid()}


class CountingLane:
    """Notes its opening and closing in a folder shared with the test."""
    folder = None

    def __init__(self):
        self.name = os.path.join(self.folder, f"lane-{os.getpid()}")
        open(self.name + ".opened", "w").close()

    def close(self):
        open(self.name + ".closed", "w").close()


class Engine(unittest.TestCase):
    def test_each_round_is_played_once_from_its_own_seed_by_the_lanes(self):
        findings, _ = quiet_run(budget(), lambda seed: seed * 10, play_by_seed)
        self.assertEqual(sorted(f.seed for f in findings), list(range(1000, 1012)))
        self.assertTrue(all(f.facts["plan"] == f.seed * 10 for f in findings))
        self.assertLessEqual(len({f.facts["pid"] for f in findings}), 3)
        self.assertNotIn(os.getpid(), {f.facts["pid"] for f in findings})

    def test_a_seed_given_again_plays_the_same_round_alone(self):
        findings, _ = quiet_run(budget(), lambda seed: seed * 10, play_by_seed)
        failed = next(f for f in findings if f.problems)
        again, _ = quiet_run(budget(rounds=1, min_rounds=1, jobs=1, seed=failed.seed),
                             lambda seed: seed * 10, play_by_seed)
        self.assertEqual([(f.seed, f.problems) for f in again],
                         [(failed.seed, failed.problems)])

    def test_the_report_names_every_failed_round_by_its_seed(self):
        findings, _ = quiet_run(budget(), lambda seed: seed, play_by_seed)
        report = "\n".join(soak.failures(budget(), findings))
        for seed in (1000, 1005, 1010):
            self.assertIn(f"round seed {seed}: FAILED\n  plan {seed} divisible by 5", report)
        self.assertNotIn("round seed 1001", report)
        self.assertIn("SOAK_ROUNDS=1 SOAK_SEED=", report)
        self.assertEqual(soak.failures(budget(), [f for f in findings if not f.problems]
                                       + [soak.Finding(1, [], {})] * 3), [])

    def test_a_round_that_raises_is_a_finding_and_the_others_go_on(self):
        def play(plan, lane):
            if plan == 1003:
                raise ValueError("broken round")
            return [], {}
        findings, _ = quiet_run(budget(), lambda seed: seed, play)
        self.assertEqual(len(findings), 12)
        broken = [f for f in findings if f.problems]
        self.assertEqual([f.seed for f in broken], [1003])
        self.assertIn("round failed: ValueError('broken round')", broken[0].problems[0])

    def test_no_round_starts_after_the_time_and_too_few_rounds_fail(self):
        def slow(plan, lane):
            time.sleep(0.3)
            return [], {}
        started = time.monotonic()
        findings, _ = quiet_run(budget(within=0.5, jobs=2), lambda seed: seed, slow)
        self.assertLess(time.monotonic() - started, 2.0)
        self.assertIn(len(findings), (4, 6))  # two lanes, each finishing what it started
        self.assertEqual(soak.failures(budget(within=0.5, min_rounds=12), findings),
                         [f"only {len(findings)} rounds within 0.5 s"])
        self.assertEqual(soak.failures(budget(min_rounds=len(findings)), findings), [])

    def test_each_lane_opens_its_state_once_and_closes_it_however_its_rounds_end(self):
        with tempfile.TemporaryDirectory() as folder:
            CountingLane.folder = folder

            def play(plan, lane):
                if plan % 4 == 0:
                    raise RuntimeError("spoilt")
                return [], {"lane": lane.name}
            findings, _ = quiet_run(budget(), lambda seed: seed, play, open_lane=CountingLane)
            names = sorted(os.listdir(folder))
        opened = [n for n in names if n.endswith(".opened")]
        self.assertEqual(len(opened), 3)
        self.assertEqual(sorted(n.replace(".opened", ".closed") for n in opened),
                         [n for n in names if n.endswith(".closed")])
        self.assertEqual(len(findings), 12)

    def test_a_lane_that_dies_fails_the_soak_instead_of_hanging_it(self):
        def dies(plan, lane):
            os._exit(3)
        findings, _ = quiet_run(budget(jobs=1), lambda seed: seed, dies)
        self.assertEqual(soak.failures(budget(jobs=1), findings),
                         ["1 of the lanes ended without finishing: exit statuses [3]",
                          "only 0 rounds within 60 s"])


class Budgets(unittest.TestCase):
    def test_the_environment_overrides_the_soak_s_defaults(self):
        with mock.patch.dict(os.environ, {"SOAK_ROUNDS": "7", "SOAK_WITHIN": "12.5",
                                          "SOAK_JOBS": "4", "SOAK_SEED": "99"}, clear=True):
            self.assertEqual(soak.budget(rounds=40, within=60.0),
                             soak.Budget(rounds=7, within=12.5, min_rounds=7, jobs=4, seed=99))
        with mock.patch.dict(os.environ, {"SOAK_MIN_ROUNDS": "3"}, clear=True):
            drawn = soak.budget(rounds=40, within=60.0, min_rounds=30)
            self.assertEqual((drawn.rounds, drawn.within, drawn.min_rounds, drawn.jobs),
                             (40, 60.0, 3, 2))
        with mock.patch.dict(os.environ, {}, clear=True):
            self.assertEqual(soak.budget(rounds=40, within=60.0, min_rounds=30).min_rounds, 30)

    def test_a_setting_that_is_no_number_fails_naming_it(self):
        with mock.patch.dict(os.environ, {"SOAK_ROUNDS": "many"}, clear=True):
            with self.assertRaisesRegex(settings.MissingSetting, "SOAK_ROUNDS"):
                soak.budget(rounds=40, within=60.0)


if __name__ == "__main__":
    unittest.main()
