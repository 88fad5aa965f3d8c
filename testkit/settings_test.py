"""The settings a suite reads: a missing one fails in words, a command splits as a shell would."""

import os
import unittest
from unittest import mock

from testkit import settings


class Settings(unittest.TestCase):
    def test_a_missing_or_empty_setting_fails_naming_it(self):
        for environment in ({}, {"TESTKIT_PROBE": ""}):
            with mock.patch.dict(os.environ, environment, clear=True):
                with self.assertRaisesRegex(settings.MissingSetting, "TESTKIT_PROBE"):
                    settings.required("TESTKIT_PROBE")

    def test_a_command_splits_into_shell_words(self):
        with mock.patch.dict(os.environ, {"TESTKIT_PROBE": "qemu-aarch64 -L '/a b'"}):
            self.assertEqual(settings.command("TESTKIT_PROBE"), ["qemu-aarch64", "-L", "/a b"])
        with mock.patch.dict(os.environ, {}, clear=True):
            self.assertEqual(settings.command("TESTKIT_PROBE"), [])


if __name__ == "__main__":
    unittest.main()
