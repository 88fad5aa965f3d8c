"""The stop instruments of Pacelock's cost on real targets of targets.c, stopped and continued
by this test as a throttler would: a target is timed only when it was held at the interrupt and
continued after it, by both instruments (the scheduler's trace, which needs perf and root, and
the targets' own clocks).

Settings (environment): PACELOCK_TARGETS, the built program of targets.c."""
import os
import signal
import time
import unittest

from bench.pacelock_cost.stop import SwitchTrace, stop_figures, timed_targets
from bench.pacelock_cost.targets import StateReader, Targets
from testkit import settings
from testkit.waiting import wait_until

HELPER = None


def setUpModule():
    global HELPER
    HELPER = settings.required("PACELOCK_TARGETS")
    if not os.access(HELPER, os.X_OK):
        raise AssertionError(f"PACELOCK_TARGETS is {HELPER}, which is no program")


def wait_for(condition, what):
    wait_until(condition, 10, what, step=0.001)


class StopInstruments(unittest.TestCase):
    COUNT = 150  # two groups, the second of them partly filled

    def setUp(self):
        self.targets = Targets(HELPER, self.COUNT)
        self.reader = StateReader(self.targets.pids)
        self.addCleanup(self.targets.close)
        self.addCleanup(self.reader.close)

    def signal_all(self, signal_number, pids=None):
        for pid in pids or self.targets.pids:
            os.kill(pid, signal_number)

    def test_only_targets_held_at_the_interrupt_are_timed_and_both_instruments_time_them(self):
        pids = self.targets.pids
        self.assertEqual(len(set(pids)), self.COUNT)
        trace = SwitchTrace()
        self.addCleanup(trace.close)
        self.targets.arm()
        self.signal_all(signal.SIGSTOP)
        wait_for(lambda: len(self.reader.stopped()) == self.COUNT, "every target stopped")
        # One target runs again before the interrupt and stays running: the continue is
        # counted, and the SIGCONT it gets after the interrupt (as Pacelock's last resume of
        # every target gives) makes it neither timed nor run.
        running = pids[-1]
        self.signal_all(signal.SIGCONT, [running])
        wait_for(lambda: self.targets.reports() == 1, "the early continue reported")
        sent = time.monotonic_ns()
        self.signal_all(signal.SIGCONT)
        wait_for(lambda: timed_targets(self.targets, sent)[0].keys()
                 == set(pids[:-1]), "both records of every held target")
        time.sleep(0.05)
        ended = (time.monotonic_ns() - sent) / 1e6
        sleeps = trace.sleeps()
        held, by_trace, by_clocks, problems = stop_figures(self.targets, sent, False, sleeps)
        self.assertEqual((held, problems), (self.COUNT - 1, []))
        for figure in (by_trace, by_clocks):
            self.assertGreater(figure, 0)
            self.assertLess(figure, ended)
        # Each target notes its time just before the scheduler sees it sleep again.
        self.assertLessEqual(by_clocks, by_trace)
        self.assertLess(by_trace - by_clocks, 1.0)
        last = [self.targets.column(field)[-1] for field in (Targets.LAST_REPORT,
                                                              Targets.LAST_RUN)]
        self.assertTrue(0 < min(last) and max(last) < sent, last)
        # Held all at once, every target must be seen continuing: the one that was not is a
        # problem, and there is no figure; so is a target held that the trace never saw.
        held, by_trace, _, problems = stop_figures(self.targets, sent, True, sleeps)
        self.assertEqual(problems, [f"1 of the {self.COUNT} targets held at the interrupt were "
                                    f"not seen continuing"])
        self.assertNotEqual(by_trace, by_trace)  # NaN
        del sleeps[pids[0]]
        _, by_trace, by_clocks, problems = stop_figures(self.targets, sent, False, sleeps)
        self.assertEqual(problems, [f"1 of the {self.COUNT - 1} targets held at the interrupt "
                                    f"have no sleep after it in the scheduler's trace"])
        self.assertNotEqual(by_clocks, by_clocks)

    def test_a_stop_that_a_continue_overtook_is_not_held(self):
        # SIGSTOP and SIGCONT sent at once to a sleeping target: mostly SIGCONT drops the stop
        # before it is carried out, and the target runs again with no report of continuing.
        self.targets.arm()
        sent = time.monotonic_ns()
        for pid in self.targets.pids:
            os.kill(pid, signal.SIGSTOP)
            os.kill(pid, signal.SIGCONT)
        wait_for(lambda: not self.reader.stopped(), "every target running")
        time.sleep(0.1)
        timed, unnoted = timed_targets(self.targets, sent)
        self.assertEqual(unnoted, 0)
        reports = self.targets.column(Targets.LAST_REPORT)
        ran = self.targets.column(Targets.LAST_RUN)
        self.assertEqual(set(timed), {pid for pid, report in zip(self.targets.pids, reports)
                                      if report >= sent})
        overtaken = sum(run >= sent > report for report, run in zip(reports, ran))
        self.assertGreater(overtaken, 0)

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
    unittest.main()
