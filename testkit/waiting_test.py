"""wait_until: it returns as soon as the condition holds, also when that takes a while, and
fails in words when it never does."""

import threading
import unittest

from testkit.waiting import wait_until


class WaitUntil(unittest.TestCase):
    def test_returns_once_the_condition_holds(self):
        done = threading.Event()
        threading.Timer(0.1, done.set).start()
        wait_until(done.is_set, 10, "the event")

    def test_fails_naming_what_never_came(self):
        calls = []
        with self.assertRaisesRegex(AssertionError, "^the event did not come within 0.05 s$"):
            wait_until(lambda: calls.append(1), 0.05, "the event")
        self.assertGreater(len(calls), 1, "the condition was asked once only")


if __name__ == "__main__":
    unittest.main()
