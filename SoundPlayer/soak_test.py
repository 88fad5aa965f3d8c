"""Randomised soak of SoundPlayer: rounds that end the player every way it can end, on damaged
files too, each checked for its status, its line and its time (testkit/soundplayer_rounds.py says
how).

The settings come from the environment: SOUNDPLAYER (the player), SOUNDPLAYER_WORK (a scratch
folder), SOUNDPLAYER_WINDOWS=1 for the Windows build, TEST_EMULATOR (the command that runs the
build's programs), and the rounds' budget (testkit/soak.py: SOAK_ROUNDS, by default 20,
SOAK_WITHIN 90 s, SOAK_MIN_ROUNDS, SOAK_JOBS 2, SOAK_SEED). The soak passes when every round
holds and at least SOAK_MIN_ROUNDS rounds finished within the time; a failed round is reported
with its seed, which runs it again alone.
"""
import functools
import os
import unittest

from testkit import settings, soak, soundplayer_rounds

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SETTINGS = None  # set by setUpModule


def setUpModule():
    global SETTINGS
    work = os.path.abspath(settings.required("SOUNDPLAYER_WORK"))
    os.makedirs(work, exist_ok=True)
    SETTINGS = soundplayer_rounds.Settings(
        player=os.path.abspath(settings.required("SOUNDPLAYER")), work=work,
        emulator=settings.command("TEST_EMULATOR"),
        windows=settings.optional("SOUNDPLAYER_WINDOWS") == "1")


class Soak(unittest.TestCase):
    def test_every_round_ends_as_it_should(self):
        budget = soak.budget(rounds=20, within=90.0)
        sound, other_version = soundplayer_rounds.read_sounds(ROOT)
        findings, took = soak.run(
            "SoundPlayer soak", budget,
            lambda seed: soundplayer_rounds.draw_round(seed, SETTINGS.windows, sound,
                                                       other_version),
            functools.partial(soundplayer_rounds.play, SETTINGS),
            open_lane=soundplayer_rounds.ServerLane)
        print("\n".join([soak.ended(findings, took), *soundplayer_rounds.ending_lines(findings)]),
              flush=True)
        report = soak.failures(budget, findings)
        if report:
            self.fail("\n".join(report))
