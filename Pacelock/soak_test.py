"""Randomised soak of the Pacelock executable: rounds that end the tool every way it can end,
each checked for targets left stopped, statuses, texts and stop times (testkit/pacelock_rounds.py
says how).

The settings come from the environment: PACELOCK and PACELOCK_BUSY (the tool and the helper
that its targets run), TEST_EMULATOR (the command that runs the build's programs),
PACELOCK_STOP_LIMIT_MS (100 by default), PACELOCK_HOLD, and the rounds' budget (testkit/soak.py:
SOAK_ROUNDS, by default 40, SOAK_WITHIN 60 s, SOAK_JOBS 2, SOAK_SEED). On Linux,
PACELOCK_HOLD=signals runs the tool where the cgroup v2 hierarchy is read-only, so that it holds
with SIGSTOP instead of its freezer (Pacelock/holding.py); a held target is either. A failed
round is reported with its seed, which runs it again alone.
"""
import collections
import functools
import os
import unittest

from testkit import holding
from testkit import pacelock_rounds, settings, soak

SETTINGS = None  # set by setUpModule


def setUpModule():
    global SETTINGS
    hold = settings.optional("PACELOCK_HOLD", "freezer")
    if hold not in holding.HOLD_WAYS:
        raise settings.MissingSetting(f"PACELOCK_HOLD={hold} is none of {holding.HOLD_WAYS}")
    SETTINGS = pacelock_rounds.Settings(
        os.path.abspath(settings.required("PACELOCK")),
        os.path.abspath(settings.required("PACELOCK_BUSY")), settings.command("TEST_EMULATOR"),
        float(settings.optional("PACELOCK_STOP_LIMIT_MS", "100")), hold)


class Soak(unittest.TestCase):
    def test_every_round_holds_every_invariant(self):
        budget = soak.budget(rounds=40, within=60.0)
        findings, took = soak.run(
            f"Pacelock soak ({SETTINGS.hold})", budget,
            lambda seed: pacelock_rounds.draw_round(seed, SETTINGS.windows),
            functools.partial(pacelock_rounds.play, SETTINGS))
        results = [f.facts for f in findings]
        stops = [r["stop_ms"] for r in results if r.get("stop_ms") is not None]
        exits = [r["exit_ms"] for r in results if r.get("exit_ms") is not None]
        print(soak.ended(findings, took))
        print(f"stop (signal to every target running), ms: {soak.summary(stops)}")
        print(f"exit (signal to the tool's end), ms: {soak.summary(exits)}")
        print(f"statuses: {dict(collections.Counter(r.get('status') for r in results))}",
              flush=True)
        report = soak.failures(budget, findings)
        if report:
            self.fail("\n".join(report))
