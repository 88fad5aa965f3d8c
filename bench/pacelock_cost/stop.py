"""The two instruments of the stop: the kernel scheduler's trace of each target going back to
sleep (perf), and the targets' own notes of running again (the table of targets.c), and the
stop figure both give for the targets held at the interrupt."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

from bench.pacelock_cost.targets import Targets


class SwitchTrace:
    """The kernel scheduler's own record of each target going to sleep: perf's trace of
    sched:sched_switch away from a task named pacelock_target that waits (state S), on all
    CPUs, timed on CLOCK_MONOTONIC. Recording from the moment the constructor returns (perf
    acknowledges the enabling of its events) until sleeps()."""
    COMM = "pacelock_target"  # targets.c names its targets so
    SLEEPING = 1  # the kernel's TASK_INTERRUPTIBLE, the state of a wait in epoll_wait

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="pacelock-trace-")
        control, ack = (os.path.join(self.folder, name) for name in ("control", "ack"))
        self.data = os.path.join(self.folder, "perf.data")
        for fifo in (control, ack):
            os.mkfifo(fifo)
        self.errors = tempfile.TemporaryFile()
        try:
            self.process = subprocess.Popen(
                ["perf", "record", "-q", "-a", "-k", "CLOCK_MONOTONIC", "-m", "1024",
                 "-e", "sched:sched_switch",
                 "--filter", f'prev_comm == "{self.COMM}" && prev_state == {self.SLEEPING}',
                 "-D", "-1", "--control", f"fifo:{control},{ack}", "-o", self.data],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.errors)
        except FileNotFoundError:
            shutil.rmtree(self.folder, ignore_errors=True)
            raise RuntimeError("perf is needed for the stop's scheduler trace "
                               "(Debian's linux-perf)") from None
        try:
            self._enable(control, ack)
        except BaseException:
            self.process.kill()
            self.process.wait()
            self.close()
            raise

    def _failed(self, what):
        self.errors.seek(0)
        return RuntimeError(f"perf record {what}: "
                            + self.errors.read().decode(errors="replace").strip()[-500:])

    def _enable(self, control, ack):
        deadline = time.monotonic() + 30
        while True:  # the control fifo opens once perf has opened its end
            if self.process.poll() is not None:
                raise self._failed("ended before recording")
            try:
                control_fd = os.open(control, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise self._failed("did not start in time") from None
                time.sleep(0.01)
        ack_fd = os.open(ack, os.O_RDONLY | os.O_NONBLOCK)
        try:
            os.write(control_fd, b"enable\n")
            answer = b""
            while b"ack" not in answer:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise self._failed("did not enable its events")
                try:
                    answer += os.read(ack_fd, 64)
                except BlockingIOError:
                    pass
                time.sleep(0.001)
        finally:
            os.close(control_fd)
            os.close(ack_fd)

    def sleeps(self):
        """Ends the recording: {pid: [CLOCK_MONOTONIC ns of each time it went to sleep]}."""
        self.process.send_signal(signal.SIGINT)
        # perf writes its data and then ends by the signal it was sent.
        if self.process.wait(timeout=60) not in (0, -signal.SIGINT):
            raise self._failed(f"ended with status {self.process.returncode}")
        self.errors.seek(0)
        complaints = self.errors.read().decode(errors="replace")
        if "lost" in complaints.lower():
            raise RuntimeError(f"perf record lost events: {complaints.strip()[-300:]}")
        script = subprocess.run(["perf", "script", "-i", self.data, "--ns", "-F", "time,trace"],
                                capture_output=True, text=True, check=True)
        out = {}
        for line in script.stdout.splitlines():
            at, _, trace = line.partition(":")
            pid = int(trace.split("prev_pid=", 1)[1].split()[0])
            seconds, _, fraction = at.strip().partition(".")
            out.setdefault(pid, []).append(int(seconds) * 1_000_000_000
                                           + int(fraction.ljust(9, "0")))
        return out

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.errors.close()
        shutil.rmtree(self.folder, ignore_errors=True)


# The two records of one continue, the kernel's report and the target's own note, lie well
# within a cycle of each other; apart by more, they are of different continues.
SAME_CONTINUE_NS = 250_000_000


def timed_targets(targets, sent):
    """The targets held at the interrupt sent at `sent` (ns), as {pid: the time it noted
    running again}: those that noted running again at or after `sent`, with a report of the
    same continue (taken before or after `sent`: waitid shows a continue from the SIGCONT on).
    Returns (that, the count of targets reported continuing after `sent` with no note of the
    run to go with it, as yet). A target that ran again after `sent` with no report to go with
    it was never held: SIGCONT found its stop not yet carried out and dropped it."""
    reported = targets.column(Targets.LAST_REPORT)
    ran = targets.column(Targets.LAST_RUN)
    timed, unnoted = {}, 0
    for pid, report, run in zip(targets.pids, reported, ran):
        paired = run and report and abs(report - run) <= SAME_CONTINUE_NS
        if paired and run >= sent:
            timed[pid] = run
        elif report >= sent and not paired:
            unnoted += 1
    return timed, unnoted


def stop_figures(targets, sent, all_held, sleeps):
    """The stop from the table of `targets` (a Targets) after the interrupt sent at `sent` (ns),
    for the targets held at it; with `all_held`, every target must be among them. `sleeps`
    is SwitchTrace.sleeps(). Returns (held count, stop ms by the scheduler's trace, by the
    targets' own clocks, problems)."""
    timed, unnoted = timed_targets(targets, sent)
    problems = []
    if unnoted:
        problems.append(f"{unnoted:,} targets reported continuing after the interrupt never "
                        f"noted running again")
    if all_held and len(timed) < targets.count:
        problems.append(f"{targets.count - len(timed):,} of the {targets.count:,} targets held at "
                        f"the interrupt were not seen continuing")
    if not timed:
        return 0, None, None, problems
    # A target held at the interrupt goes to sleep first once it has run again and noted it:
    # the first CPU it gets may be taken from it before that (by its parent, woken with the
    # report), and it may wait long for the next among thousands of targets made runnable.
    first = {pid: min((at for at in sleeps.get(pid, ()) if at >= sent), default=None)
             for pid in timed}
    untraced = sum(at is None for at in first.values())
    if untraced:
        problems.append(f"{untraced:,} of the {len(timed):,} targets held at the interrupt have "
                        f"no sleep after it in the scheduler's trace")
    by_clocks = (max(timed.values()) - sent) / 1e6
    by_trace = float("nan") if untraced else (max(first.values()) - sent) / 1e6
    if problems:
        by_trace = by_clocks = float("nan")
    return len(timed), by_trace, by_clocks, problems
