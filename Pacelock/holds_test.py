"""Linux: what a hold through the cgroup v2 freezer means for everyone else around a target.

Settings (environment): PACELOCK, the tool; TEST_EMULATOR, the emulator that runs it, if any.

The target's shell, parent and tracer see nothing of it; the stops of its owner, the terminal
and a debugger, the holds of another Pacelock and of another freezer stay in place whoever ends
first; a process the target starts during the run is not held; where no cgroup can be made the
tool holds with SIGSTOP; and nothing the tool made is left in the cgroup tree. Runs as root
(it makes cgroups of its own beside the tool's, and runs the tool as another user).
"""
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from testkit import holding, settings, terminal
from testkit.waiting import wait_until

PACELOCK = ""
EMULATOR = []
STARTUP_TIMEOUT = 30.0
SPIN = "while :; do :; done"
NOBODY_UID = 65534


def setUpModule():
    global PACELOCK, EMULATOR
    PACELOCK = os.path.abspath(settings.required("PACELOCK"))
    EMULATOR = settings.command("TEST_EMULATOR")
    holding.unified_hierarchy()  # fails in words where there is none


def share(pid, seconds):
    """The percentage of `seconds` of wall-clock time the process was runnable."""
    start_wall, start = time.monotonic(), holding.runnable_seconds(pid)
    time.sleep(seconds)
    return 100.0 * (holding.runnable_seconds(pid) - start) / (time.monotonic() - start_wall)


def read(path):
    with open(path) as text:
        return text.read()


class Tool:
    """One Pacelock on the given targets, its output in files, in a process group of its own."""

    def __init__(self, percentage, *targets, prefix=()):
        self.out = tempfile.TemporaryFile("w+")
        self.err = tempfile.TemporaryFile("w+")
        self.targets = targets
        self.process = subprocess.Popen(
            [*prefix, *EMULATOR, PACELOCK, "/C", str(percentage), "/T", *map(str, targets)],
            stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err,
            preexec_fn=lambda: os.setpgid(0, 0))

    def interrupt(self, test, leaves_nothing=True):
        """Ctrl+C; checks the status, the lines and (unless a throttler nested beneath it still
        runs) that nothing it made is left."""
        self.process.send_signal(signal.SIGINT)
        status = self.process.wait(STARTUP_TIMEOUT)
        self.out.seek(0)
        self.err.seek(0)
        out, err = self.out.read(), self.err.read()
        self.out.close()
        self.err.close()
        test.assertEqual((status, err), (0, ""))
        resuming = "".join(f"Process ID {t} is resuming.\n" for t in self.targets)
        test.assertTrue(out.endswith(resuming), out)
        if leaves_nothing:
            test.assertEqual(holding.made_cgroups(self.process.pid), [], "cgroups left behind")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.out.close()
        self.err.close()


class HoldsTest(unittest.TestCase):
    def spawn(self, command, **popen):
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, **popen)

        def end():
            if process.poll() is None:
                process.kill()
            process.wait()
            if process.stdout:
                process.stdout.close()
        self.addCleanup(end)
        return process

    def spinner(self):
        return self.spawn(["sh", "-c", SPIN])

    def tool(self, percentage, *targets, prefix=()):
        tool = Tool(percentage, *targets, prefix=prefix)
        self.addCleanup(tool.kill)
        return tool

    def wait_for_own_cgroup(self, tool, pid):
        """Until the tool has moved the target into the cgroup it made for it."""
        wait_until(lambda: holding.cgroup_of(pid).endswith(f"/pacelock-{tool.process.pid}-{pid}"),
                   STARTUP_TIMEOUT, "the tool's cgroup")

    def wait_for_hold(self, pid, way="freezer"):
        wait_until(lambda: holding.held_by(pid) is not None, STARTUP_TIMEOUT, "a hold")
        self.assertEqual(holding.held_by(pid), way)

    def assert_free(self, pid, cgroup):
        """Not held, in the cgroup it came from, and running."""
        self.assertIsNone(holding.held_by(pid))
        self.assertEqual(holding.cgroup_of(pid), cgroup)

    def own_cgroup(self, name):
        """A cgroup of the test's, beneath the hierarchy's root; removed at the end."""
        path = os.path.join(holding.unified_hierarchy(), f"p27-{name}-{os.getpid()}")
        os.mkdir(path)

        def remove():
            with open(path + "/cgroup.freeze", "w") as freeze:
                freeze.write("0")
            with open(path + "/cgroup.procs") as procs:
                for pid in procs.read().split():
                    with open(holding.unified_hierarchy() + "/cgroup.procs", "w") as root:
                        root.write(pid)
            os.rmdir(path)
        self.addCleanup(remove)
        return path


def wait_until_ordinary(pid):
    """Until setpriv has taken the process to the user nobody and exec'd its program."""
    def ordinary():
        status = read(f"/proc/{pid}/status")
        uid = next(line.split()[1] for line in status.splitlines() if line.startswith("Uid:"))
        return uid == str(NOBODY_UID) and read(f"/proc/{pid}/comm") != "setpriv\n"
    wait_until(ordinary, 5.0, "the user nobody")


def move(pid, directory):
    with open(directory + "/cgroup.procs", "w") as procs:
        procs.write(str(pid))


def freeze(directory, frozen):
    with open(directory + "/cgroup.freeze", "w") as cgroup_freeze:
        cgroup_freeze.write("1" if frozen else "0")


def interactive_bash(test):
    """An interactive bash on a pseudo-terminal, once it shows its prompt."""
    shell = terminal.Terminal(
        test, "pacelock-holds",
        "env -i PATH=/usr/bin:/bin TERM=screen PS1='$ ' bash --norc --noprofile -i", 150, 40)
    wait_until(lambda: "$" in shell.screen(), 10.0, "the prompt")
    return shell


class TheTargetsSurroundings(HoldsTest):
    def test_an_interactive_shell_keeps_its_foreground_job(self):
        tty = interactive_bash(self)
        tty.type(f"sh -c '{SPIN}'", "Enter")
        wait_until(lambda: tty.jobs(), 5.0, "the job")
        job = tty.jobs()[0]
        wait_until(lambda: tty.foreground_group() == os.getpgid(job), 5.0, "the job's terminal")
        tool = self.tool(25, job)
        self.wait_for_hold(job)
        for _ in range(25):  # two and a half cycles
            self.assertEqual(tty.foreground_group(), os.getpgid(job), "the job lost its terminal")
            time.sleep(0.1)
        tool.interrupt(self)
        self.assertNotIn("Stopped", tty.screen())
        self.assertEqual(tty.foreground_group(), os.getpgid(job))
        self.assertGreater(share(job, 0.5), 80.0)

    def test_a_parent_waiting_for_stops_sees_none(self):
        target = self.spinner()
        tool = self.tool(25, target.pid)
        self.wait_for_hold(target.pid)
        seen = []
        deadline = time.monotonic() + 2.5
        while time.monotonic() < deadline:
            report = os.waitid(os.P_PID, target.pid,
                               os.WSTOPPED | os.WCONTINUED | os.WNOHANG | os.WNOWAIT)
            if report is not None:
                seen.append(report)
                break
            time.sleep(0.01)
        tool.interrupt(self)
        self.assertEqual(seen, [], "the parent was told of a stop or a continue")

    def test_stops_of_others_stay(self):
        """The owner's SIGSTOP before and during the run, and Ctrl+Z of a job that holds the
        tool and its target: the target stays stopped, through the holds and after the run."""
        for moment in ("before", "during"):
            with self.subTest(owner_stops=moment):
                target = self.spinner()
                if moment == "before":
                    os.kill(target.pid, signal.SIGSTOP)
                tool = self.tool(50, target.pid)
                self.wait_for_own_cgroup(tool, target.pid)
                # A stopped process counts as frozen once its cgroup is.
                wait_until(lambda: holding.frozen(target.pid), STARTUP_TIMEOUT, "the freeze")
                if moment == "during":
                    os.kill(target.pid, signal.SIGSTOP)
                wait_until(lambda: holding.state(target.pid) == "T", 5.0, "the stop")
                self.assertLess(share(target.pid, 2.0), 1.0, "the stopped target ran")
                tool.interrupt(self)
                self.assertEqual(holding.state(target.pid), "T")
                self.assertLess(share(target.pid, 0.5), 1.0, "the stopped target ran")

    def test_ctrl_z_of_a_job_that_holds_the_tool_and_its_target(self):
        tty = interactive_bash(self)
        tool = shlex.join([*EMULATOR, PACELOCK])
        tty.type(f"sh -c 'sh -c \"{SPIN}\" & echo target=$!; exec {tool} /C 10 /T $!'", "Enter")
        wait_until(lambda: "is throttling" in tty.screen(), STARTUP_TIMEOUT, "the tool's start")
        target = int(re.search(r"target=(\d+)", tty.screen()).group(1))
        self.addCleanup(lambda: os.kill(target, signal.SIGKILL))
        self.wait_for_hold(target)
        tty.type("C-z")
        wait_until(lambda: "Stopped" in tty.screen(), 5.0, "the job's stop")
        wait_until(lambda: holding.state(target) == "T", 5.0, "the target's stop")
        self.assertLess(share(target, 2.0), 1.0, "the target of a stopped job ran")
        self.assertEqual(holding.state(target), "T")
        tty.type("fg", "Enter")
        wait_until(lambda: holding.state(target) != "T", 5.0, "the job's continuing")
        self.wait_for_hold(target)
        tty.type("C-c")
        wait_until(lambda: "is resuming" in tty.screen(), STARTUP_TIMEOUT, "the tool's end")

    def test_a_traced_target_is_held_and_its_tracer_sees_nothing(self):
        tracers = {
            "strace": lambda log: ["strace", "-f", "-o", log, "sh", "-c", SPIN],
            "gdb": lambda log: ["gdb", "-batch", "-ex", f"set logging file {log}",
                                "-ex", "set logging redirect on", "-ex", "set logging enabled on",
                                "-ex", "run", "--args", "sh", "-c", SPIN],
        }
        for name, command in tracers.items():
            with self.subTest(tracer=name), tempfile.NamedTemporaryFile("r") as log:
                tracer = self.spawn(command(log.name), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
                target = self.traced_spinner(tracer.pid)
                # A killed strace lets its tracee go on: the spinner must end with the test.
                self.addCleanup(lambda pid=target: kill_if_alive(pid))
                tool = self.tool(25, target)
                self.wait_for_hold(target)
                traced_share = share(target, 3.0)
                tool.interrupt(self)
                self.assertTrue(15.0 <= traced_share <= 35.0, f"{traced_share:.1f}% at /C 25")
                self.assertIsNone(tracer.poll(), "the tracer ended")
                self.assertGreater(share(target, 0.5), 80.0)
                traced = log.read()
                self.assertTrue(traced, "the tracer wrote nothing")
                self.assertNotIn("SIGSTOP", traced)


    @staticmethod
    def traced_spinner(tracer):
        """The tracer's child once it runs the spinning shell (gdb starts it through a shell
        of its own first, and names it by its path)."""
        def find():
            try:
                for task in os.listdir(f"/proc/{tracer}/task"):
                    for pid in read(f"/proc/{tracer}/task/{task}/children").split():
                        arguments = read(f"/proc/{pid}/cmdline").split("\0")
                        # Past its exec and let go by the tracer: spinning.
                        if os.path.basename(arguments[0]) == "sh" and \
                                arguments[1:] == ["-c", SPIN, ""] and holding.state(pid) == "R":
                            return int(pid)
            except FileNotFoundError:
                pass
            return None
        # Taken once: under load a second look can find it between two states.
        found = []
        wait_until(lambda: found.append(find()) or found[-1] is not None, 10.0,
                   "the traced process")
        return found[-1]


def kill_if_alive(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class HoldsThatStack(HoldsTest):
    def test_two_throttlers_end_in_either_order(self):
        for first in ("stricter", "looser"):
            with self.subTest(first_to_end=first):
                target = self.spinner()
                cgroup = holding.cgroup_of(target.pid)
                stricter = self.tool(10, target.pid)
                self.wait_for_hold(target.pid)
                looser = self.tool(60, target.pid)
                self.wait_for_own_cgroup(looser, target.pid)
                both = share(target.pid, 3.0)
                self.assertLessEqual(both, 12.0, "more than the stricter share")
                ending, staying, alone = ((stricter, looser, 60.0) if first == "stricter"
                                          else (looser, stricter, 10.0))
                # The stricter one's cgroup holds the looser one's: it stays until that ends.
                ending.interrupt(self, leaves_nothing=ending is looser)
                time.sleep(0.3)
                left = share(target.pid, 3.0)
                self.assertTrue(alone - 8.0 <= left <= alone + 8.0,
                                f"{left:.1f}% under the remaining /C {alone:g}")
                staying.interrupt(self)
                self.assertEqual(holding.made_cgroups(ending.process.pid), [],
                                 "cgroups left behind")
                self.assert_free(target.pid, cgroup)
                self.assertGreater(share(target.pid, 0.5), 80.0)

    def test_an_id_listed_many_times_gets_the_share_of_one(self):
        for way, prefix in (("freezer", ()), ("signals", holding.signals_only())):
            with self.subTest(way=way):
                target = self.spinner()
                cgroup = holding.cgroup_of(target.pid)
                tool = self.tool(10, *[target.pid] * 50, prefix=prefix)
                self.wait_for_hold(target.pid, way)
                listed_share = share(target.pid, 3.0)
                tool.interrupt(self)
                # Each copy holds on a cycle of its own, begun when its worker started: the
                # target runs when all of them let it, at most the share of one.
                self.assertLessEqual(listed_share, 15.0, f"{listed_share:.1f}% at /C 10")
                self.assert_free(target.pid, cgroup)

    def test_a_target_in_a_frozen_cgroup_stays_frozen(self):
        """Another freezer's hold (a container's pause) stays: the tool nests beneath it."""
        paused = self.own_cgroup("paused")
        target = self.spinner()
        move(target.pid, paused)
        freeze(paused, True)
        wait_until(lambda: holding.frozen(target.pid), 5.0, "the pause")
        tool = self.tool(50, target.pid)
        self.wait_for_own_cgroup(tool, target.pid)
        self.assertLess(share(target.pid, 2.0), 1.0, "the paused target ran")
        tool.interrupt(self)
        self.assertEqual(holding.cgroup_of(target.pid), paused[len(holding.unified_hierarchy()):])
        self.assertLess(share(target.pid, 0.5), 1.0, "the paused target ran")
        freeze(paused, False)
        self.assertGreater(share(target.pid, 0.5), 80.0)

    def test_what_a_killed_throttler_left_frozen_the_next_one_frees(self):
        target = self.spinner()
        cgroup = holding.cgroup_of(target.pid)
        killed = self.tool(10, target.pid)
        self.wait_for_hold(target.pid)
        killed.kill()
        self.assertTrue(holding.frozen(target.pid))
        self.assertEqual(len(holding.made_cgroups(killed.process.pid)), 1)
        self.assertLess(share(target.pid, 1.0), 1.0)
        tool = self.tool(50, target.pid)
        self.wait_for_own_cgroup(tool, target.pid)
        self.assertEqual(holding.made_cgroups(killed.process.pid), [])
        self.assertGreater(share(target.pid, 2.0), 35.0)
        tool.interrupt(self)
        self.assert_free(target.pid, cgroup)


class ChildrenAndFallbacks(HoldsTest):
    def test_a_process_the_target_starts_is_not_held(self):
        starter = self.spawn(["sh", "-c", f"sleep 1.5; sh -c '{SPIN}' & echo $!; exec sleep 600"],
                             stdout=subprocess.PIPE, text=True)
        cgroup = holding.cgroup_of(starter.pid)
        tool = self.tool(10, starter.pid)
        self.wait_for_hold(starter.pid)
        child = int(starter.stdout.readline())
        self.addCleanup(lambda: os.kill(child, signal.SIGKILL))
        wait_until(lambda: holding.cgroup_of(child) == cgroup, 3.0, "the child's return")
        self.assertGreater(share(child, 2.0), 80.0, "the child was held")
        self.assertTrue(holding.cgroup_of(starter.pid).endswith(
            f"/pacelock-{tool.process.pid}-{starter.pid}"))
        tool.interrupt(self)
        self.assert_free(starter.pid, cgroup)

    def test_without_a_freezer_the_tool_holds_with_signals(self):
        ordinary = ["setpriv", "--reuid", "nobody", "--regid", "nogroup", "--clear-groups"]
        cases = {
            "the hierarchy read-only": (holding.signals_only(), []),
            "no v2 hierarchy mounted": (holding.without_hierarchy(), []),
            "an ordinary user outside a delegated subtree": (ordinary, ordinary),
        }
        for case, (prefix, target_prefix) in cases.items():
            with self.subTest(case=case):
                target = self.spawn([*target_prefix, "sleep", "600"])
                if target_prefix:
                    wait_until_ordinary(target.pid)
                cgroup = holding.cgroup_of(target.pid)
                tool = self.tool(50, target.pid, prefix=prefix)
                self.wait_for_hold(target.pid, "signals")
                self.assertEqual(holding.cgroup_of(target.pid), cgroup)
                tool.interrupt(self)
                self.assert_free(target.pid, cgroup)

    def test_an_ordinary_user_gets_the_freezer_in_a_delegated_subtree(self):
        """As systemd delegates a user's own subtree: the cgroup and its files are the user's."""
        delegated = self.own_cgroup("delegated")
        nobody = "nobody"
        for name in ("", "cgroup.procs", "cgroup.threads", "cgroup.subtree_control"):
            shutil.chown(os.path.join(delegated, name), nobody, "nogroup")
        ordinary = ["setpriv", "--reuid", nobody, "--regid", "nogroup", "--clear-groups"]
        target = self.spawn([*ordinary, "sleep", "600"])
        wait_until_ordinary(target.pid)
        move(target.pid, delegated)
        cgroup = holding.cgroup_of(target.pid)
        tool = self.tool(50, target.pid, prefix=ordinary)
        self.wait_for_hold(target.pid, "freezer")
        tool.interrupt(self)
        self.assert_free(target.pid, cgroup)


if __name__ == "__main__":
    unittest.main()
