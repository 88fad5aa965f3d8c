"""What holding reads of a real child that the test stops, continues and ends itself: its state
letter, whether and how it is held, how long it could run, and where its cgroup is."""

import os
import signal
import subprocess
import time
import unittest

from testkit import holding
from testkit.waiting import wait_until

SPIN = "while :; do :; done"


def wait_for_state(pid, wanted):
    wait_until(lambda: holding.state(pid) == wanted, 10, f"state {wanted} of process {pid}")


class Child(unittest.TestCase):
    def spawn(self, *command):
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL)
        self.addCleanup(lambda: child.poll() is None and (child.kill(), child.wait()))
        return child

    def test_stopped_continued_and_ended_by_the_test(self):
        child = self.spawn("sleep", "600")
        wait_for_state(child.pid, "S")
        # (what the test does, the state then, held, held by)
        cases = [
            ("nothing", None, "S", False, None),
            ("stops it", signal.SIGSTOP, "T", True, "signals"),
            ("continues it", signal.SIGCONT, "S", False, None),
            ("ends it, not yet reaped", signal.SIGKILL, "Z", False, None),
        ]
        for action, signal_number, letter, held, way in cases:
            with self.subTest(test=action):
                if signal_number is not None:
                    os.kill(child.pid, signal_number)
                wait_for_state(child.pid, letter)
                self.assertEqual((holding.held(child.pid), holding.held_by(child.pid)),
                                 (held, way))
        child.wait()
        with self.subTest(test="reaps it"):
            self.assertEqual((holding.held(child.pid), holding.held_by(child.pid)),
                             (False, None))
            with self.assertRaises(FileNotFoundError):
                holding.state(child.pid)

    def test_runnable_time_grows_only_while_the_child_is_not_held(self):
        child = self.spawn("sh", "-c", SPIN)

        def grown_over(seconds):
            before = holding.runnable_seconds(child.pid)
            time.sleep(seconds)
            return holding.runnable_seconds(child.pid) - before

        # Running or waiting for a CPU all the time, however loaded the machine is.
        self.assertGreater(grown_over(0.5), 0.4)
        os.kill(child.pid, signal.SIGSTOP)
        wait_for_state(child.pid, "T")
        self.assertLess(grown_over(0.5), 0.01)

    def test_the_cgroup_of_a_child_is_its_parents_and_lists_it(self):
        hierarchy = holding.unified_hierarchy()
        self.assertTrue(os.path.ismount(hierarchy), hierarchy)
        self.assertTrue(os.path.exists(os.path.join(hierarchy, "cgroup.controllers")))
        child = self.spawn("sleep", "600")
        cgroup = holding.cgroup_of(child.pid)
        self.assertEqual(cgroup, holding.cgroup_of(os.getpid()))
        self.assertTrue(cgroup.startswith("/"), cgroup)
        with open(os.path.join(holding.cgroup_directory(cgroup), "cgroup.procs")) as procs:
            self.assertIn(str(child.pid), procs.read().split())
        self.assertFalse(holding.frozen(child.pid))


if __name__ == "__main__":
    unittest.main()
