#!/usr/bin/env python3
"""The stop instruments of bench/pacelock_cost.py on real targets of bench/pacelock_targets.c,
stopped and continued by this test as a throttler would: a target is timed only when it was
held at the interrupt and continued after it, by both instruments.

Usage: pacelock_cost_test.py PACELOCK_TARGETS"""
import os
import signal
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pacelock_cost  # noqa: E402
from pacelock_cost import Targets  # noqa: E402

HELPER = None


def wait_for(condition, what):
    deadline = time.monotonic() + 10
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"never: {what}")
        time.sleep(0.001)


class StopInstruments(unittest.TestCase):
    COUNT = 150  # two groups, the second of them partly filled

    def setUp(self):
        self.targets = Targets(HELPER, self.COUNT)
        self.reader = pacelock_cost.StateReader(self.targets.pids)
        self.addCleanup(self.targets.close)
        self.addCleanup(self.reader.close)

    def signal_all(self, signal_number, pids=None):
        for pid in pids or self.targets.pids:
            os.kill(pid, signal_number)

    def test_only_targets_held_at_the_interrupt_are_timed_and_both_instruments_time_them(self):
        pids = self.targets.pids
        self.assertEqual(len(set(pids)), self.COUNT)
        self.targets.arm()
        self.signal_all(signal.SIGSTOP)
        wait_for(lambda: len(self.reader.stopped()) == self.COUNT, "every target stopped")
        # One target runs again before the interrupt and stays running: the continue is
        # counted, and the SIGCONT it gets after the interrupt (as Pacelock's last resume of
        # every target gives) must not make it timed.
        running = pids[-1]
        self.signal_all(signal.SIGCONT, [running])
        wait_for(lambda: self.targets.reports() == 1, "the early continue reported")
        sent = time.monotonic_ns()
        self.targets.interrupt_at(sent)
        self.signal_all(signal.SIGCONT)
        wait_for(lambda: all(self.targets.column(Targets.RUN_AFTER)[:-1]) and
                 all(self.targets.column(Targets.REPORT_AFTER)[:-1]), "every held target timed")
        time.sleep(0.05)
        held, by_reports, by_clocks, problems = pacelock_cost.stop_figures(self.targets, sent,
                                                                          all_held=False)
        self.assertEqual((held, problems), (self.COUNT - 1, []))
        ended = (time.monotonic_ns() - sent) / 1e6
        for figure in (by_reports, by_clocks):
            self.assertGreater(figure, 0)
            self.assertLess(figure, ended)
        self.assertEqual(self.targets.column(Targets.REPORT_AFTER)[-1], 0)
        # Held all at once, every target must be reported: the one that was not is a problem.
        held, by_reports, _, problems = pacelock_cost.stop_figures(self.targets, sent,
                                                                  all_held=True)
        self.assertEqual(problems, [f"1 of the {self.COUNT} targets held at the interrupt were "
                                    f"not reported continuing"])
        self.assertNotEqual(by_reports, by_reports)  # no figure: NaN

    def test_disarmed_groups_take_no_reports_and_the_next_arming_starts_afresh(self):
        self.targets.arm()
        self.signal_all(signal.SIGSTOP)
        wait_for(lambda: len(self.reader.stopped()) == self.COUNT, "every target stopped")
        self.signal_all(signal.SIGCONT)
        wait_for(lambda: self.targets.reports() == self.COUNT, "every continue reported")
        self.targets.disarm()
        self.signal_all(signal.SIGSTOP)
        wait_for(lambda: len(self.reader.stopped()) == self.COUNT, "every target stopped")
        self.signal_all(signal.SIGCONT)
        wait_for(lambda: not self.reader.stopped(), "every target running")
        time.sleep(0.05)
        self.assertEqual(self.targets.reports(), self.COUNT)
        # The continues while disarmed are still pending for the groups: the arming drops them,
        # so that the next continue is the only one counted.
        self.targets.arm()
        self.assertEqual(self.targets.reports(), 0)
        first = self.targets.pids[0]
        self.signal_all(signal.SIGSTOP, [first])
        wait_for(lambda: self.reader.stopped() == {first}, "the first target stopped")
        self.signal_all(signal.SIGCONT, [first])
        wait_for(lambda: self.targets.reports() > 0, "its continue reported")
        time.sleep(0.05)
        self.assertEqual(self.targets.reports(), 1)

    def test_closing_ends_every_target(self):
        pids = list(self.targets.pids)
        self.targets.close()
        for pid in pids:
            self.assertFalse(os.path.exists(f"/proc/{pid}"), pid)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        sys.exit("usage: pacelock_cost_test.py PACELOCK_TARGETS (the built program)")
    HELPER = sys.argv.pop(1)
    unittest.main()
