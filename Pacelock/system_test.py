"""Black-box tests of the Pacelock executable on real busy processes.

Settings (environment): PACELOCK, the tool; PACELOCK_BUSY, the busy helper; PACELOCK_HOLD,
freezer (the default) or signals; TEST_EMULATOR, the emulator that runs both executables, if
any.

On Linux the tool holds its targets through a cgroup v2 freezer where it can (the default
here, and the tests check that it does), or with SIGSTOP; PACELOCK_HOLD=signals runs it where
the v2 hierarchy is read-only (holding.signals_only), so that the same tests run on the second
way.

With an emulator both executables run under it. Under Wine (the Windows build) the targets'
identifiers are the ones the helper prints, and the CPU a target gets is told by the progress
the helper reports itself. Natively and under qemu-aarch64 (the arm64 build; the emulated
program is the host process, with the host's process ids and signals) it is read from /proc,
and every signal, job control, a pid that changes hands and closed standard streams are tested
too. QEMU runs the arm64 threads with the x86-64 host's
stronger memory ordering (see tools/qemu-standins/message_passing.cpp): a missing barrier
between the tool's threads would pass here and show only on a real ARM machine.
"""
import dataclasses
import os
import select
import signal
import subprocess
import sys
import threading
import tempfile
import time
import unittest

from testkit import holding, settings

PACELOCK = ""
BUSY = ""
EMULATOR = []
UNDER_WINE = False
HOLD = "freezer"
TOOL_PREFIX = []  # runs the tool (by exec, with the same pid) where it must use HOLD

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


def setUpModule():
    global PACELOCK, BUSY, EMULATOR, UNDER_WINE, HOLD, TOOL_PREFIX
    PACELOCK, BUSY = settings.required("PACELOCK"), settings.required("PACELOCK_BUSY")
    EMULATOR = settings.command("TEST_EMULATOR")
    HOLD = settings.optional("PACELOCK_HOLD", "freezer")
    if HOLD not in holding.HOLD_WAYS:
        raise AssertionError(f"PACELOCK_HOLD is {HOLD!r}: it is one of {holding.HOLD_WAYS}")
    UNDER_WINE = any("wine" in os.path.basename(part) for part in EMULATOR)
    TOOL_PREFIX = holding.signals_only() if HOLD == "signals" and not UNDER_WINE else []


def normalize(text):
    return text.replace("\r\n", "\n")


@dataclasses.dataclass(frozen=True)
class Sample:
    """One progress line of the helper: its clock and the work done so far."""
    milliseconds: int
    units: int


@dataclasses.dataclass(frozen=True)
class Reading:
    """The clock, the helper's runnable time and its progress, read at one moment."""
    wall_seconds: float
    runnable_seconds: float
    progress: float


class BusyChild:
    """The helper spinning on the CPU; collects its progress lines on a thread."""

    def __init__(self):
        self.process = subprocess.Popen(EMULATOR + [BUSY, "120"], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        self.samples = []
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
                    self.samples.append(Sample(int(fields[0]), int(fields[1])))

    def latest(self):
        with self.lock:
            return self.samples[-1] if self.samples else Sample(0, 0)

    def samples_since(self, milliseconds):
        with self.lock:
            return [s for s in self.samples if s.milliseconds >= milliseconds]

    def progress(self):
        return float(self.latest().units)

    def rates(self, seconds):
        """Runnable time and helper progress per second of wall-clock time over `seconds`."""
        start = self.reading()
        time.sleep(seconds)
        end = self.reading()
        wall = end.wall_seconds - start.wall_seconds
        return ((end.runnable_seconds - start.runnable_seconds) / wall,
                (end.progress - start.progress) / wall)

    def reading(self):
        return Reading(time.monotonic(), holding.runnable_seconds(self.process.pid),
                       self.progress())

    def wait_for_hold(self, timeout=STARTUP_TIMEOUT):
        """Waits until the helper's reports show a pause of over 400 ms: it is being throttled."""
        deadline = time.monotonic() + timeout
        seen = len(self.samples)
        while time.monotonic() < deadline:
            time.sleep(0.05)
            with self.lock:
                recent = self.samples[max(seen - 1, 0):]
            for earlier, later in zip(recent, recent[1:]):
                if later.milliseconds - earlier.milliseconds > 400:
                    return
        raise AssertionError("the target was never held")

    def assert_running_freely(self, test):
        """The helper keeps reporting progress without pauses (and is not held, on Linux)."""
        if not UNDER_WINE:
            test.assertFalse(holding.held(self.process.pid), "target left held")
        start_ms = self.latest().milliseconds
        time.sleep(1.0)
        samples = self.samples_since(start_ms)
        test.assertGreater(len(samples), 5, "target made no progress: left suspended")
        gaps = [b.milliseconds - a.milliseconds for a, b in zip(samples, samples[1:])]
        test.assertLess(max(gaps), 400, "target still paused after the tool ended")
        if not UNDER_WINE:
            test.assertFalse(holding.held(self.process.pid), "target left held")

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


class Pacelock:
    """The tool, its output going to files: a Wine process may hand pipes on to Wine's own
    services, which keep them open long after the tool has ended."""

    def __init__(self, *arguments):
        self.out = tempfile.TemporaryFile("w+b")
        self.err = tempfile.TemporaryFile("w+b")
        self.process = subprocess.Popen(TOOL_PREFIX + EMULATOR + [PACELOCK, *map(str, arguments)],
                                        stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err)

    def send_signal(self, signal_number):
        self.process.send_signal(signal_number)

    def finish(self, timeout=STARTUP_TIMEOUT):
        """Waits for the end; returns the status and the two outputs."""
        try:
            status = self.process.wait(timeout)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        assert_nothing_left(self.process.pid)
        return status, self._read(self.out), self._read(self.err)

    @staticmethod
    def _read(stream):
        stream.seek(0)
        text = normalize(stream.read().decode())
        stream.close()
        return text


def assert_nothing_left(tool_pid):
    """No cgroup that the ended tool made is left (Linux)."""
    if UNDER_WINE:
        return
    left = holding.made_cgroups(tool_pid)
    if left:
        raise AssertionError(f"cgroups left behind: {left}")


def run_pacelock(*arguments):
    return Pacelock(*arguments).finish()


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

    def test_targets_that_name_no_single_process_cannot_be_opened(self):
        for argument, printed in (("0", "0"), (" -1", "-1")):
            with self.subTest(argument=argument):
                self.assertEqual(run_pacelock("/T", argument),
                                 (1, "", f"Cannot open process with ID {printed}.\n"))


class WithBusyChild(unittest.TestCase):
    def setUp(self):
        self.child = BusyChild()
        self.addCleanup(self.child.stop)

    def start_throttling(self, percentage):
        tool = Pacelock("/C", percentage, "/T", self.child.target_id)
        self.addCleanup(lambda: tool.process.poll() is None and tool.process.kill())
        self.child.wait_for_hold()
        return tool


class Throttling(WithBusyChild):
    def test_share_then_interrupt_resumes_the_target(self):
        time.sleep(0.5)
        _, free_progress = self.child.rates(1.0)
        tool = self.start_throttling(25)
        runnable, held_progress = self.child.rates(3.0)
        share = 100.0 * runnable
        progress_share = 100.0 * held_progress / free_progress
        print(f"/C 25: runnable {share:.1f}% of the time, progress {progress_share:.1f}% of free",
              file=sys.stderr)
        self.assertTrue(15.0 <= share <= 35.0, f"runnable {share:.1f}% at /C 25")
        # The helper's own count only shows that it is slowed: it also depends on the load.
        self.assertLess(progress_share, 60.0)

        # A second interrupt during the shutdown is swallowed.
        tool.send_signal(signal.SIGINT)
        try:
            tool.send_signal(signal.SIGINT)
        except ProcessLookupError:
            pass
        target = self.child.target_id
        self.assertEqual(tool.finish(), (0, f"Running for ID {target}.\n"
                                           f"Process ID {target} is throttling.\n"
                                           f"Process ID {target} is resuming.\n", ""))
        self.child.assert_running_freely(self)

    def test_missing_target_fails_and_leaves_the_earlier_ones_running(self):
        # Several workers on the target, so that some are surely holding it when the start fails.
        target = self.child.target_id
        repeats = 8
        status, out, err = run_pacelock("/C", 10, "/T", *[target] * repeats, MISSING_ID)
        self.assertEqual(status, 1)
        self.assertEqual(out.count(f"Running for ID {target}.\n"), repeats)
        self.assertEqual(out.replace(f"Process ID {target} is throttling.\n", ""),
                         f"Running for ID {target}.\n" * repeats)
        self.assertEqual(err, f"Cannot open process with ID {MISSING_ID}.\n")
        self.child.assert_running_freely(self)


def run_busy(*arguments):
    """The helper's `suspend ID` or `resume ID`: one suspension or resume, as an owner's."""
    done = subprocess.run(EMULATOR + [BUSY, *map(str, arguments)], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=STARTUP_TIMEOUT)
    if done.returncode != 0 or normalize(done.stdout) != "done\n":
        raise AssertionError(f"busy helper {arguments}: {done.returncode} {done.stdout!r}")


class OthersHolds(WithBusyChild):
    """Holds that are not the tool's own: the tool's final pass leaves them in place (on Linux
    the freezer's way; SIGCONT would undo them)."""

    def setUp(self):
        if HOLD == "signals" and not UNDER_WINE:
            self.skipTest("one SIGCONT undoes every stop")
        super().setUp()

    def assert_no_progress(self, seconds):
        before = self.child.latest().units
        time.sleep(seconds)
        self.assertEqual(self.child.latest().units, before, "the suspended target ran")

    def test_a_target_suspended_by_its_owner_stays_suspended(self):
        target = self.child.target_id
        for moment in ("before", "during"):
            with self.subTest(suspended=moment):
                if moment == "before":
                    run_busy("suspend", target)
                tool = Pacelock("/C", 50, "/T", target)
                time.sleep(2.0 if moment == "before" else 0.5)
                if moment == "during":
                    run_busy("suspend", target)
                    time.sleep(0.5)
                self.assert_no_progress(1.5)
                tool.send_signal(signal.SIGINT)
                self.assertEqual(tool.finish(), (0, f"Running for ID {target}.\n"
                                                    f"Process ID {target} is throttling.\n"
                                                    f"Process ID {target} is resuming.\n", ""))
                self.assert_no_progress(1.5)
                run_busy("resume", target)
                suspended_at = self.child.latest().units
                deadline = time.monotonic() + STARTUP_TIMEOUT
                while self.child.latest().units == suspended_at and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.child.assert_running_freely(self)


class EndedTarget(unittest.TestCase):
    def test_a_target_that_ended_during_the_run_cannot_be_opened_at_the_end(self):
        child = subprocess.Popen(EMULATOR + [BUSY, "2"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(child.wait)
        self.addCleanup(child.stdout.close)
        target = int(child.stdout.readline())
        tool = Pacelock("/C", 50, "/T", target)
        child.communicate(timeout=STARTUP_TIMEOUT)
        tool.send_signal(signal.SIGINT)
        self.assertEqual(tool.finish(), (0, f"Running for ID {target}.\n"
                                            f"Process ID {target} is throttling.\n",
                                         f"Cannot open process with ID {target}.\n"))


class OwnProcess(WithBusyChild):
    """The tool's own process id is refused in the start phase (Linux: a shell that execs the
    tool knows the id beforehand; the unit tests cover Windows)."""

    def setUp(self):
        if UNDER_WINE:
            self.skipTest("a Windows process id under Wine cannot be known before the start")
        super().setUp()

    def test_own_id_alone_or_after_a_target_is_refused(self):
        target = self.child.target_id
        for targets, started in (("$$", ""), (f"{target} {target} $$", f"{target} {target}")):
            with self.subTest(targets=targets):
                # qemu-aarch64 keeps the process id of the shell it replaces, as the tool would.
                shell = subprocess.run(
                    ["sh", "-c", f'echo $$ >&2; exec "$@" /C 10 /T {targets}', "sh", *TOOL_PREFIX,
                     *EMULATOR, PACELOCK],
                    stdin=subprocess.DEVNULL, capture_output=True, text=True,
                    timeout=STARTUP_TIMEOUT)
                own_id, err = shell.stderr.split("\n", 1)
                self.assertEqual(shell.returncode, 1)
                self.assertEqual(err, f"Cannot open process with ID {own_id}.\n")
                running = "".join(f"Running for ID {t}.\n" for t in started.split())
                self.assertEqual(
                    shell.stdout.replace(f"Process ID {target} is throttling.\n", ""), running)
                self.child.assert_running_freely(self)


def wait_for_state(pid, wanted, timeout=5.0):
    """Waits until the process's state letter is (or, with a leading "!", is not) `wanted`."""
    negate = wanted.startswith("!")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if (holding.state(pid) == wanted.lstrip("!")) != negate:
            return True
        time.sleep(0.005)
    return False


def wait_for_hold(pid, timeout=5.0):
    """Waits until the process is held the way this run of the tests expects."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        way = holding.held_by(pid)
        if way is not None:
            if way != HOLD:
                raise AssertionError(f"held by {way}, where {HOLD} was expected")
            return True
        time.sleep(0.005)
    return False


class SleepingTarget:
    """A native process that sleeps: its state letter alone tells whether it is held."""

    def __init__(self):
        self.process = subprocess.Popen(["sleep", "600"], stdin=subprocess.DEVNULL)
        self.pid = self.process.pid

    def state(self):
        return holding.state(self.pid)

    def held(self):
        return holding.held(self.pid)

    def stop(self):
        self.process.kill()
        self.process.wait()


class LinuxOnly(unittest.TestCase):
    """Signals, pids and descriptors of Linux: natively and under qemu-aarch64, where the tool is
    the emulator's host process with the host's process ids, signals and descriptors."""

    def setUp(self):
        if UNDER_WINE:
            self.skipTest("Windows has no such signals, and its process ids are Wine's own")

    def target(self):
        target = SleepingTarget()
        self.addCleanup(target.stop)
        return target

    def start(self, target, percentage=10, **popen):
        """The tool on `target`, once it holds it; in a process group of its own, so that job
        control may stop it (a group whose parent is outside it, in the same session)."""
        popen.setdefault("stdout", subprocess.PIPE)
        popen.setdefault("stderr", subprocess.PIPE)
        tool = subprocess.Popen(TOOL_PREFIX + EMULATOR +
                                [PACELOCK, "/C", str(percentage), "/T", str(target.pid)],
                                stdin=subprocess.DEVNULL, preexec_fn=lambda: os.setpgid(0, 0),
                                **popen)
        self.addCleanup(lambda: tool.poll() is None and tool.kill())
        self.assertTrue(wait_for_hold(target.pid, STARTUP_TIMEOUT), "target never held")
        return tool

    def finish(self, tool):
        out, err = tool.communicate(timeout=STARTUP_TIMEOUT)
        assert_nothing_left(tool.pid)
        return tool.returncode, out.decode(), err.decode()


# Every catchable signal whose default action ends a process: each ends the tool the orderly
# way, with the final pass. SIGPIPE is ignored instead (a reader that went away).
ENDING_SIGNALS = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP,
                  signal.SIGABRT, signal.SIGBUS, signal.SIGFPE, signal.SIGUSR1, signal.SIGSEGV,
                  signal.SIGUSR2, signal.SIGALRM, signal.SIGTERM, signal.SIGSTKFLT,
                  signal.SIGXCPU, signal.SIGXFSZ, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO,
                  signal.SIGPWR, signal.SIGSYS, signal.SIGRTMIN, signal.SIGRTMIN + 7,
                  signal.SIGRTMAX]


def signal_name(signal_number):
    try:
        return signal.Signals(signal_number).name
    except ValueError:
        return f"SIGRTMIN+{signal_number - signal.SIGRTMIN}"


class Signals(LinuxOnly):
    def test_each_ending_signal_while_held_resumes_the_target(self):
        runs = []
        signals = ENDING_SIGNALS
        if EMULATOR:
            # qemu-aarch64 keeps the host's SIGRTMIN for itself: the emulated program is never
            # handed it, and the emulator ends by it. The plain stand-in
            # tools/qemu-standins/realtime_signals.cpp, which catches every real-time signal,
            # does the same under qemu-aarch64 and catches it natively (tools/qemu-standins/run.sh).
            signals = [number for number in signals if number != signal.SIGRTMIN]
        for signal_number in signals:
            target = self.target()
            runs.append((signal_number, target, self.start(target)))
        for signal_number, target, tool in runs:
            self.assertTrue(wait_for_hold(target.pid))
            tool.send_signal(signal_number)
        for signal_number, target, tool in runs:
            with self.subTest(signal=signal_name(signal_number)):
                status, out, err = self.finish(tool)
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out.endswith(f"Process ID {target.pid} is resuming.\n"), out)
                self.assertFalse(target.held(), "target left held")

    def test_job_control_lets_the_target_go_until_the_tool_is_continued(self):
        for signal_number in (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU):
            with self.subTest(signal=signal_number.name):
                target = self.target()
                tool = self.start(target)
                tool.send_signal(signal_number)
                self.assertTrue(wait_for_state(tool.pid, "T"), "the tool did not stop")
                # Stopped, the tool holds nothing for as long as it stays stopped.
                for _ in range(30):
                    self.assertFalse(target.held(), "target held by a stopped tool")
                    time.sleep(0.05)
                tool.send_signal(signal.SIGCONT)
                self.assertTrue(wait_for_hold(target.pid), "the cycle did not start again")
                tool.send_signal(signal.SIGINT)
                status, out, err = self.finish(tool)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out, f"Running for ID {target.pid}.\n"
                                      f"Process ID {target.pid} is throttling.\n"
                                      f"Process ID {target.pid} is resuming.\n")
                self.assertFalse(target.held())

    def test_a_pipe_gets_each_line_as_it_happens(self):
        target = self.target()
        tool = self.start(target)  # the target is held: both lines have been written
        ready, _, _ = select.select([tool.stdout], [], [], 1.0)
        self.assertTrue(ready, "no line within a second")
        lines = os.read(tool.stdout.fileno(), 4096).decode()
        self.assertEqual(lines, f"Running for ID {target.pid}.\nProcess ID {target.pid} is "
                                "throttling.\n")
        tool.send_signal(signal.SIGINT)
        status, _, _ = self.finish(tool)
        self.assertEqual(status, 0)


class ProcessIdentity(LinuxOnly):
    def test_an_ended_process_is_not_a_target(self):
        zombie = subprocess.Popen(["true"])
        self.addCleanup(zombie.wait)
        self.assertTrue(wait_for_state(zombie.pid, "Z"))
        self.assertEqual(run_pacelock("/T", zombie.pid),
                         (1, "", f"Cannot open process with ID {zombie.pid}.\n"))

    def test_a_pid_that_changed_hands_is_never_signalled(self):
        """The target dies while held and its pid goes to a new process (through
        ns_last_pid, as root): neither the worker nor the final pass may touch it."""
        target = self.target()
        tool = self.start(target)
        pid = target.pid
        target.stop()
        newcomer = self.process_with_pid(pid)
        self.addCleanup(lambda: (newcomer.kill(), newcomer.wait()))
        for _ in range(30):  # three cycles of the worker
            self.assertFalse(holding.held(pid), "the worker held the newcomer")
            time.sleep(0.05)
        os.kill(pid, signal.SIGSTOP)  # its owner's stop, which the tool must leave alone
        tool.send_signal(signal.SIGINT)
        self.assertEqual(self.finish(tool),
                         (0, f"Running for ID {pid}.\nProcess ID {pid} is throttling.\n",
                          f"Cannot open process with ID {pid}.\n"))
        self.assertEqual(holding.state(pid), "T", "the final pass continued the newcomer")

    @staticmethod
    def process_with_pid(pid):
        for _ in range(50):
            with open("/proc/sys/kernel/ns_last_pid", "w") as last:
                last.write(str(pid - 1))
            process = subprocess.Popen(["sleep", "600"])
            if process.pid == pid:
                return process
            process.kill()
            process.wait()
        raise AssertionError(f"pid {pid} was not given to a new process")


class ClosedStandardStreams(LinuxOnly):
    def test_closed_streams_get_the_null_device(self):
        for closed in ([0], [1], [2], [0, 1, 2]):
            with self.subTest(closed=closed):
                target = self.target()
                closing = " ".join(f"{fd}>&-" for fd in closed)
                tool = subprocess.Popen(
                    ["sh", "-c", f'exec "$@" {closing}', "sh", *TOOL_PREFIX, *EMULATOR, PACELOCK,
                     "/C", "10", "/T", str(target.pid)],
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.addCleanup(lambda: tool.poll() is None and tool.kill())
                self.assertTrue(wait_for_hold(target.pid, STARTUP_TIMEOUT))
                for fd in closed:
                    self.assertEqual(os.readlink(f"/proc/{tool.pid}/fd/{fd}"), "/dev/null")
                tool.send_signal(signal.SIGINT)
                out, _ = tool.communicate(timeout=STARTUP_TIMEOUT)
                self.assertEqual(tool.returncode, 0)
                if 1 not in closed:
                    self.assertTrue(out.decode().endswith(f"{target.pid} is resuming.\n"))
                self.assertFalse(target.held())
                assert_nothing_left(tool.pid)


if __name__ == "__main__":
    unittest.main()
