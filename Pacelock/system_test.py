#!/usr/bin/env python3
"""Black-box tests of the Pacelock executable on real busy processes.

Usage: system_test.py PACELOCK BUSY_HELPER [EMULATOR...]

With an emulator (the Windows build under Wine) both executables run under it, the targets'
identifiers are the ones the helper prints, and the CPU a target gets is told by the progress
the helper reports itself; natively it is read from /proc.
"""
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

PACELOCK = ""
BUSY = ""
EMULATOR = []
UNDER_EMULATOR = False

USAGE = ("Pacelock.exe\n"
         "Usage: Pacelock.exe [<parameter>] [<value>]\n"
         "\n"
         "Throttles process(es) by percentage. Suspends and resumes processes for achieving this.\n"
         "Parameter:\n"
         "/C - throttling value from 1 to 100.\n"
         "/T - throttle process(es) PID(s).\n")

# An identifier that names no process on Linux (above any pid_max) nor under Wine.
MISSING_ID = 2147483644

STARTUP_TIMEOUT = 30.0  # a cold Wine start takes seconds
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def normalize(text):
    return text.replace("\r\n", "\n")


class BusyChild:
    """The helper spinning on the CPU; collects its progress lines on a thread."""

    def __init__(self):
        self.process = subprocess.Popen(EMULATOR + [BUSY, "120"], stdout=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, text=True)
        self.samples = []  # (helper milliseconds, units)
        self.lock = threading.Lock()
        self.id_line = threading.Event()
        self.target_id = None
        threading.Thread(target=self._read, daemon=True).start()
        if not self.id_line.wait(STARTUP_TIMEOUT):
            raise AssertionError("the busy helper did not start")

    def _read(self):
        for line in self.process.stdout:
            fields = line.split()
            if self.target_id is None:
                self.target_id = int(fields[0])
                self.id_line.set()
            elif len(fields) == 2:
                with self.lock:
                    self.samples.append((int(fields[0]), int(fields[1])))

    def latest(self):
        with self.lock:
            return self.samples[-1] if self.samples else (0, 0)

    def samples_since(self, milliseconds):
        with self.lock:
            return [s for s in self.samples if s[0] >= milliseconds]

    def cpu_seconds(self):
        """CPU time used, from /proc (native) or in work units (under the emulator)."""
        if UNDER_EMULATOR:
            return float(self.latest()[1])
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS

    def linux_state(self):
        with open(f"/proc/{self.process.pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]

    def cpu_rate(self, seconds):
        """CPU used per second of wall-clock time over the next `seconds`."""
        start_cpu, start = self.cpu_seconds(), time.monotonic()
        time.sleep(seconds)
        return (self.cpu_seconds() - start_cpu) / (time.monotonic() - start)

    def wait_for_hold(self, timeout=STARTUP_TIMEOUT):
        """Waits until the helper's reports show a pause of over 400 ms: it is being throttled."""
        deadline = time.monotonic() + timeout
        seen = len(self.samples)
        while time.monotonic() < deadline:
            time.sleep(0.05)
            with self.lock:
                recent = self.samples[max(seen - 1, 0):]
            for (earlier, _), (later, _) in zip(recent, recent[1:]):
                if later - earlier > 400:
                    return
        raise AssertionError("the target was never held")

    def assert_running_freely(self, test):
        """The helper keeps reporting progress without pauses (and is not stopped, on Linux)."""
        if not UNDER_EMULATOR:
            test.assertNotEqual(self.linux_state(), "T", "target left stopped")
        start_ms = self.latest()[0]
        time.sleep(1.0)
        samples = self.samples_since(start_ms)
        test.assertGreater(len(samples), 5, "target made no progress: left suspended")
        gaps = [b[0] - a[0] for a, b in zip(samples, samples[1:])]
        test.assertLess(max(gaps), 400, "target still paused after the tool ended")
        if not UNDER_EMULATOR:
            test.assertNotEqual(self.linux_state(), "T", "target left stopped")

    def stop(self):
        self.process.kill()
        self.process.wait()


def start_pacelock(*arguments):
    return subprocess.Popen(EMULATOR + [PACELOCK, *map(str, arguments)], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def run_pacelock(*arguments, timeout=STARTUP_TIMEOUT):
    process = start_pacelock(*arguments)
    out, err = process.communicate(timeout=timeout)
    return process.returncode, normalize(out), normalize(err)


def finish(process, timeout=STARTUP_TIMEOUT):
    out, err = process.communicate(timeout=timeout)
    return process.returncode, normalize(out), normalize(err)


class CommandLine(unittest.TestCase):
    def test_usage_and_invalid_parameters(self):
        cases = [
            ([], 2, USAGE, ""),
            (["-?"], 2, USAGE, ""),
            (["/X", "5"], 3, "", "Invalid parameter.\n"),
            (["50"], 4, "", "Invalid parameter.\n"),
            (["/C", "101", "/T", "1"], 4, "", "Invalid parameter.\n"),
        ]
        for arguments, status, out, err in cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(run_pacelock(*arguments), (status, out, err))

    def test_target_zero_cannot_be_opened(self):
        self.assertEqual(run_pacelock("/T", "0"), (1, "", "Cannot open process with ID 0.\n"))


class Throttling(unittest.TestCase):
    def setUp(self):
        self.child = BusyChild()
        self.addCleanup(self.child.stop)

    def start_throttling(self, percentage):
        tool = start_pacelock("/C", percentage, "/T", self.child.target_id)
        self.addCleanup(lambda: tool.poll() is None and tool.kill())
        self.child.wait_for_hold()
        return tool

    def test_share_then_interrupt_resumes_the_target(self):
        time.sleep(0.5)
        free_rate = self.child.cpu_rate(1.0)
        tool = self.start_throttling(25)
        held_rate = self.child.cpu_rate(3.0)
        share = 100.0 * held_rate / free_rate
        print(f"share at /C 25: {share:.1f}%", file=sys.stderr)
        self.assertTrue(15.0 <= share <= 35.0, f"share {share:.1f}% at /C 25")

        # A second interrupt during the shutdown is swallowed.
        tool.send_signal(signal.SIGINT)
        try:
            tool.send_signal(signal.SIGINT)
        except ProcessLookupError:
            pass
        target = self.child.target_id
        self.assertEqual(finish(tool), (0, f"Running for ID {target}.\n"
                                           f"Process ID {target} is throttling.\n"
                                           f"Process ID {target} is resuming.\n", ""))
        self.child.assert_running_freely(self)

    def test_missing_target_fails_and_leaves_the_earlier_one_running(self):
        target = self.child.target_id
        status, out, err = run_pacelock("/C", 10, "/T", target, MISSING_ID)
        self.assertEqual(status, 1)
        self.assertIn(out, [f"Running for ID {target}.\n",
                            f"Running for ID {target}.\nProcess ID {target} is throttling.\n"])
        self.assertEqual(err, f"Cannot open process with ID {MISSING_ID}.\n")
        self.child.assert_running_freely(self)

    @unittest.skipIf(sys.platform != "linux", "Linux signals")
    def test_termination_signals_while_held_resume_the_target(self):
        if UNDER_EMULATOR:
            self.skipTest("Windows has no SIGTERM or SIGHUP")
        for signal_number in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signal_number.name):
                tool = self.start_throttling(10)
                deadline = time.monotonic() + 5
                while self.child.linux_state() != "T" and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.assertEqual(self.child.linux_state(), "T")
                tool.send_signal(signal_number)
                status, out, _ = finish(tool)
                self.assertEqual(status, 0)
                self.assertTrue(out.endswith(f"Process ID {self.child.target_id} is resuming.\n"))
                self.child.assert_running_freely(self)


def main():
    global PACELOCK, BUSY, EMULATOR, UNDER_EMULATOR
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    PACELOCK, BUSY, EMULATOR = sys.argv[1], sys.argv[2], sys.argv[3:]
    UNDER_EMULATOR = bool(EMULATOR)
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()
