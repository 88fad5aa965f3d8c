"""Black-box tests of Pacelock used the way a demanding user misuses it on Linux: job control
on a terminal with `stty tostop`, signal dispositions and masks inherited from the launcher,
resource limits (open files, address space), an interrupt in the middle of a long start, and
standard streams that take nothing (a pipe nobody reads, a full disk, a closed pipe).

Settings (environment): PACELOCK, the tool; TEST_EMULATOR, the emulator that runs it, if any;
PACELOCK_SANITIZED=1 where the tool is built with AddressSanitizer, which maps terabytes of
shadow memory at its start and so cannot run under an address-space limit at all: those cases
are left to the other builds.

Natively and under qemu-aarch64 (the arm64 build runs as a host process with the host's pids,
signals and limits). Every target is a sleeping process, whose state letter alone tells whether
it is held.
"""
import os
import re
import shlex
import signal
import subprocess
import tempfile
import time
import unittest

from testkit import holding, settings, terminal

PACELOCK = ""
EMULATOR = []
SANITIZED = False
TIMEOUT = 30.0


def setUpModule():
    global PACELOCK, EMULATOR, SANITIZED
    PACELOCK = settings.required("PACELOCK")
    EMULATOR = settings.command("TEST_EMULATOR")
    SANITIZED = settings.optional("PACELOCK_SANITIZED") == "1"


def has_ended(pid):
    """Whether the process has ended (a zombie, or reaped by the shell already)."""
    try:
        return holding.state(pid) == "Z"
    except OSError:  # gone, or going while it is read
        return True


def wait_for(condition, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.01)
    return False


def command(*arguments):
    return EMULATOR + [PACELOCK, *map(str, arguments)]


class Targets:
    """Sleeping processes to throttle, each listed `repeats` times."""

    def __init__(self, test, count=1):
        self.processes = [subprocess.Popen(["sleep", "600"]) for _ in range(count)]
        test.addCleanup(self.stop)
        self.pids = [process.pid for process in self.processes]

    def ids(self, repeats=1):
        return [pid for pid in self.pids for _ in range(repeats)]

    def any_held(self):
        return any(holding.held(pid) for pid in self.pids)

    def assert_free(self, test):
        """No target is left stopped, now or a while later (no worker still cycling)."""
        for _ in range(20):
            test.assertFalse(self.any_held(), "a target was left held")
            time.sleep(0.05)

    def stop(self):
        for process in self.processes:
            process.kill()
            process.wait()


class Tool:
    """The tool started through `launcher` (a shell command line in which "$@" is the tool and its
    arguments), its output in files unless given."""

    def __init__(self, test, arguments, launcher='exec "$@"', stdout=None, stderr=None,
                 preexec_fn=None):
        self.out = None if stdout is not None else tempfile.TemporaryFile("w+b")
        self.err = None if stderr is not None else tempfile.TemporaryFile("w+b")
        self.process = subprocess.Popen(["sh", "-c", launcher, "sh", *command(*arguments)],
                                        stdin=subprocess.DEVNULL, stdout=stdout or self.out,
                                        stderr=stderr or self.err, preexec_fn=preexec_fn)
        test.addCleanup(self.close)
        test.addCleanup(self.kill)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def pid(self):
        """The tool's pid: the shell's own once it has exec'd the tool, else the shell's one
        child (a launcher that runs the tool as a job of its own)."""
        shell = self.process.pid

        def tool_pid():
            try:
                with open(f"/proc/{shell}/task/{shell}/children") as children:
                    listed = children.read().split()
                with open(f"/proc/{shell}/cmdline") as cmdline:
                    exec_done = PACELOCK in cmdline.read()
            except FileNotFoundError:
                return shell  # it has ended: whatever is sent now finds nothing
            if listed:
                return int(listed[0])
            return shell if exec_done else None
        wait_for(lambda: tool_pid() is not None, 5.0)
        return tool_pid() or shell

    def finish(self, timeout=TIMEOUT):
        status = self.process.wait(timeout)
        return status, self._read(self.out), self._read(self.err)

    @staticmethod
    def _read(stream):
        """What the tool has written so far. With pread: the tool's standard stream is this very
        open file, offset and all, and a seek here while it writes would put its next lines over
        its first ones."""
        if stream is None:
            return ""
        data, fd = b"", stream.fileno()
        while chunk := os.pread(fd, 1 << 16, len(data)):
            data += chunk
        return data.decode()

    def close(self):
        for stream in (self.out, self.err):
            if stream is not None:
                stream.close()


def resuming_lines(pids):
    return "".join(f"Process ID {pid} is resuming.\n" for pid in pids)


class InheritedSignalState(unittest.TestCase):
    """A signal the launcher left ignored stays ignored; one it left blocked is let in."""

    def test_ignored_signals_stay_ignored_and_blocked_ones_get_through(self):
        def block(*signals):
            return lambda: signal.pthread_sigmask(signal.SIG_BLOCK, signals)
        # launcher, its mask, the signals that must leave the run going, the one that ends it
        cases = [
            ("nohup", 'exec nohup "$@"', None, [signal.SIGHUP], signal.SIGTERM),
            # A non-interactive shell's background job ignores SIGINT and SIGQUIT.
            ("script's background job", '"$@" & wait', None, [signal.SIGINT, signal.SIGQUIT],
             signal.SIGTERM),
            ("blocked SIGINT", 'exec "$@"',
             block(signal.SIGINT, signal.SIGTERM, signal.SIGHUP), [], signal.SIGINT),
            ("blocked SIGTERM", 'exec "$@"',
             block(signal.SIGINT, signal.SIGTERM, signal.SIGHUP), [], signal.SIGTERM),
            ("blocked SIGHUP", 'exec "$@"',
             block(signal.SIGINT, signal.SIGTERM, signal.SIGHUP), [], signal.SIGHUP),
        ]
        for name, launcher, mask, ignored, ending in cases:
            with self.subTest(launcher=name):
                targets = Targets(self)
                tool = Tool(self, ["/C", 10, "/T", *targets.ids()], launcher, preexec_fn=mask)
                self.assertTrue(wait_for(targets.any_held), "the target was never held")
                pid = tool.pid()
                for signal_number in ignored:
                    os.kill(pid, signal_number)
                    # Still throttling: the target is held again after the signal.
                    time.sleep(0.2)
                    self.assertIsNone(tool.process.poll(), f"ended by {signal_number.name}")
                    self.assertTrue(wait_for(targets.any_held), f"let go by {signal_number.name}")
                os.kill(pid, ending)
                status, out, err = tool.finish()
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out.endswith(resuming_lines(targets.pids)), out)
                targets.assert_free(self)


class Limits(unittest.TestCase):
    """The system's limits on descriptors, threads and memory: a clear line, status 1, nothing
    left held; a soft open-file limit below the hard one is raised."""

    def test_limits_give_a_clear_line_and_leave_nothing_held(self):
        # (name, the shell's limits, targets, repeats, the start goes through, stderr pattern)
        cases = [
            ("soft open-file limit raised to the hard one", "ulimit -Sn 64", 3, 100, True, ""),
            ("hard open-file limit", "ulimit -n 64", 3, 100, False,
             r"The open-file limit \(ulimit -n 64\) stops the start after (\d+) of 300 "
             r"targets\.\n"),
            ("small address space for threads", "ulimit -v 60000", 2, 20, False,
             r"Cannot start a thread for process ID \d+\.\n"
             r"The limits on threads and memory \(ulimit -u \w+, kernel\.threads-max \d+, "
             r"ulimit -v 60000\) stop the start after (\d+) of 40 targets\.\n"),
            # Enough to load the tool, not to start it: from about 2,610 KiB the loader gets
            # through, from about 2,690 the start reaches the thread limit's lines.
            ("tiny address space", "ulimit -v 2640", 1, 1, False,
             r"Out of memory \(ulimit -v 2640\)\.\n"),
        ]
        for name, limits, count, repeats, starts, error in cases:
            with self.subTest(limits=name):
                if SANITIZED and "ulimit -v" in limits:
                    continue
                if EMULATOR and "ulimit -v" in limits:
                    # qemu-aarch64 cannot start any program under these limits: it reserves its
                    # code buffer and the guest's stack first. The plain stand-in
                    # tools/qemu-standins/address_space.cpp starts natively under each of them
                    # and fails under qemu-aarch64 (tools/qemu-standins/run.sh).
                    continue
                targets = Targets(self, count)
                tool = Tool(self, ["/C", 10, "/T", *targets.ids(repeats)], f'{limits}; exec "$@"')
                if starts:
                    self.assertTrue(wait_for(lambda: tool._read(tool.out).count("throttling")
                                             == count * repeats))
                    os.kill(tool.pid(), signal.SIGINT)
                    status, out, err = tool.finish()
                    self.assertEqual((status, err), (0, ""))
                    self.assertEqual(out.count("is resuming."), count * repeats)
                else:
                    status, out, err = tool.finish()
                    self.assertEqual(status, 1)
                    self.assertRegex(err, "^" + error + "$")
                    self.assertNotIn("Cannot open process", err)
                    started = out.count("Running for ID")
                    match = re.match(error, err)
                    if match.groups():
                        self.assertEqual(int(match.group(1)),
                                         started - err.count("Cannot start a thread"))
                targets.assert_free(self)


class InterruptedStart(unittest.TestCase):
    def test_an_interrupt_during_a_long_start_ends_it_and_lets_every_started_target_go(self):
        targets = Targets(self, 8)
        ids = targets.ids(1000)
        tool = Tool(self, ["/C", 10, "/T", *ids])
        self.assertTrue(wait_for(lambda: "Running for" in tool._read(tool.out), 10.0))
        os.kill(tool.pid(), signal.SIGINT)
        status, out, err = tool.finish()
        self.assertEqual((status, err), (0, ""))
        started = out.count("Running for ID")
        self.assertLess(started, len(ids), "the start ran to its end")
        # Every target that was started is resumed, in the order of the command line.
        resumed = re.findall(r"Process ID (\d+) is resuming\.\n", out)
        self.assertEqual(resumed, [str(pid) for pid in ids[:started]])
        targets.assert_free(self)


class Output(unittest.TestCase):
    """A stream that takes nothing holds up neither the run nor its end; the loss is told once
    on standard error and the status is 1."""

    def test_streams_that_take_nothing(self):
        # (name, how standard output is given, targets, repeats, status, stderr pattern)
        cases = [
            ("/dev/full", "full", 1, 1, 1,
             r"Cannot write to standard output \(No space left on device\): 3 lines lost\.\n"),
            ("a pipe whose reader has gone", "closed pipe", 1, 1, 1,
             r"Cannot write to standard output \(Broken pipe\): 3 lines lost\.\n"),
            ("a pipe nobody reads", "unread pipe", 10, 150, 1,
             r"Standard output was not read in time: (\d+) lines dropped\.\n"),
        ]
        for name, stream, count, repeats, expected_status, error in cases:
            with self.subTest(stdout=name):
                targets = Targets(self, count)
                ids = targets.ids(repeats)
                stdout, keep_open = self.stream(stream)
                tool = Tool(self, ["/C", 10, "/T", *ids], stdout=stdout)
                if stdout is not subprocess.DEVNULL:
                    os.close(stdout)
                # Every worker starts, whatever became of the lines before it.
                threads = lambda: self.threads(tool.pid())
                self.assertTrue(wait_for(lambda: threads() > len(ids)),
                                f"{threads()} threads for {len(ids)} targets")
                self.assertTrue(wait_for(targets.any_held))
                os.kill(tool.pid(), signal.SIGINT)
                status, _, err = tool.finish()
                for fd in keep_open:
                    os.close(fd)
                self.assertEqual(status, expected_status)
                self.assertRegex(err, "^" + error + "$")
                targets.assert_free(self)

    def test_usage_into_a_full_disk(self):
        with open("/dev/full", "wb") as full:
            tool = Tool(self, [], stdout=full)
            status, _, err = tool.finish()
        self.assertEqual((status, err), (2, "Cannot write to standard output (No space left on "
                                            "device): 7 lines lost.\n"))

    @staticmethod
    def stream(kind):
        """The write end to give the tool, and the descriptors to close once it has ended."""
        if kind == "full":
            return os.open("/dev/full", os.O_WRONLY), []
        read_end, write_end = os.pipe()
        if kind == "closed pipe":
            os.close(read_end)
            return write_end, []
        return write_end, [read_end]

    @staticmethod
    def threads(pid):
        try:
            with open(f"/proc/{pid}/status") as status:
                return int(re.search(r"^Threads:\s+(\d+)", status.read(), re.M).group(1))
        except (OSError, AttributeError):  # gone, or going while it is read
            return 0


class Terminal(unittest.TestCase):
    """An interactive bash on a pseudo-terminal (tmux) with `stty tostop`: a background Pacelock
    that writes stops on SIGTTOU, holding nothing, and ends on Ctrl+C after `fg`."""

    def setUp(self):
        self.terminal = terminal.Terminal(self, "pacelock-misuse", "env PS1='$ ' bash --norc -i")
        self.terminal.type("stty tostop", "Enter")
        self.assertTrue(wait_for(lambda: "tostop" in self.terminal.screen()
                                 and not self.terminal.jobs()))

    def job(self):
        """The shell's one child: the tool."""
        self.assertTrue(wait_for(self.terminal.jobs, 10.0), "the job did not start")
        return self.terminal.jobs()[0]

    def test_background_tool_stops_on_sigttou_and_ends_on_ctrl_c_after_fg(self):
        targets = Targets(self)
        tool_line = shlex.join(command("/C", 25, "/T", *targets.ids()))
        self.terminal.type(f"{tool_line} &", "Enter")
        tool = self.job()
        # Its first line stops it, before it holds anything.
        self.assertTrue(wait_for(lambda: holding.state(tool) == "T"), "the tool never stopped")
        targets.assert_free(self)
        self.terminal.type("fg", "Enter")
        self.assertTrue(wait_for(targets.any_held), "the target was not held after fg")
        self.terminal.type("C-c")
        self.assertTrue(wait_for(lambda: has_ended(tool)), "Ctrl+C did not end it")
        self.assertTrue(wait_for(lambda: f"Process ID {targets.pids[0]} is resuming."
                                 in self.terminal.screen(), 5.0), self.terminal.screen())
        targets.assert_free(self)

    def test_interrupt_while_continued_in_the_background_ends_it(self):
        targets = Targets(self)
        tool_line = shlex.join(command("/C", 25, "/T", *targets.ids()))
        self.terminal.type(tool_line, "Enter")
        tool = self.job()
        self.assertTrue(wait_for(targets.any_held), "the target was never held")
        self.terminal.type("C-z")
        self.assertTrue(wait_for(lambda: holding.state(tool) == "T"), "Ctrl+Z did not stop it")
        self.terminal.type("bg", "Enter")
        self.assertTrue(wait_for(targets.any_held), "the cycle did not start again after bg")
        self.terminal.type("kill -INT %1", "Enter")
        # Its final lines cannot reach the terminal from the background: dropped, not awaited.
        self.assertTrue(wait_for(lambda: has_ended(tool)), "the interrupt did not end it")
        targets.assert_free(self)


if __name__ == "__main__":
    unittest.main()
