"""The sleeping targets of Pacelock's cost (targets.c, built as pacelock_targets): the
processes, the table in which they and their parents note each continue, and a fast look at
which of them are stopped."""
import mmap
import os
import shutil
import signal
import subprocess
import tempfile
import time

from testkit import holding


class Targets:
    """`count` sleeping targets of targets.c, in groups whose parents take the
    kernel's reports of them continuing, and the table those and the targets themselves note
    times in (see that file). Not this process's children: the reports of 20,000
    stops and continues a second would otherwise come to it."""
    HEADER, GROUP_FIELDS, TARGET_FIELDS = 8, 2, 5
    STARTED, REPORTS, ARMING = 2, 4, 5
    PID, LAST_REPORT, LAST_RUN = 0, 1, 2

    def __init__(self, helper, count):
        self.count, self.arming = count, 0
        self.folder = tempfile.mkdtemp(prefix="pacelock-targets-",
                                       dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
        path = os.path.join(self.folder, "table")
        self.process = subprocess.Popen([helper, path, str(count)], stdin=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 30 + count / 200
            while not os.path.exists(path) or os.path.getsize(path) == 0:
                self._check_alive(deadline)
                time.sleep(0.01)
            with open(path, "r+b") as f:
                self.memory = mmap.mmap(f.fileno(), 0)
            self.table = memoryview(self.memory).cast("q")
            while self.table[self.STARTED] < count:
                self._check_alive(deadline)
                time.sleep(0.01)
            self.groups = self.table[1]
            self.first = self.HEADER + self.GROUP_FIELDS * self.groups
            self.pids = self.column(self.PID)
            self.group_pids = self.table[self.HEADER:self.first:self.GROUP_FIELDS].tolist()
            self.cgroup = holding.cgroup_of(self.pids[0])
        except BaseException:
            self.close()
            raise

    def _check_alive(self, deadline):
        if self.process.poll() is not None:
            raise RuntimeError("pacelock_targets ended before its targets had started: "
                               + self.process.stderr.read().decode(errors="replace"))
        if time.monotonic() > deadline:
            raise RuntimeError("pacelock_targets did not start its targets in time")

    def column(self, field):
        return self.table[self.first + field::self.TARGET_FIELDS].tolist()

    def reports(self):
        """The continued reports taken since the arming, of all targets."""
        return self.table[self.REPORTS]

    def _tell_groups(self, signal_number, acknowledgement):
        for pid in self.group_pids:
            os.kill(pid, signal_number)
        acks = slice(self.HEADER + 1, self.first, self.GROUP_FIELDS)
        deadline = time.monotonic() + 10
        while any(ack != acknowledgement for ack in self.table[acks].tolist()):
            if time.monotonic() > deadline:
                raise RuntimeError("the groups of pacelock_targets did not answer")
            time.sleep(0.001)

    def arm(self):
        """From now on the continued reports and the targets' runs after a stop are noted
        afresh."""
        self.arming += 1
        self.table[self.ARMING] = self.arming
        self.table[self.REPORTS] = 0
        self._tell_groups(signal.SIGUSR1, self.arming)

    def disarm(self):
        self._tell_groups(signal.SIGUSR2, -self.arming)

    def close(self):
        """Ends every target (and may be called again)."""
        if self.process.stdin.closed:
            return
        self.process.stdin.close()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stderr.close()
        if hasattr(self, "table"):
            self.table.release()
            self.memory.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class StateReader:
    """The targets' /proc/PID/stat kept open, read again from its start (faster than opening
    it each time): which of them are stopped."""

    def __init__(self, pids):
        self.fds = {pid: os.open(f"/proc/{pid}/stat", os.O_RDONLY) for pid in pids}

    def stopped(self):
        held = set()
        for pid, fd in self.fds.items():
            data = os.pread(fd, 512, 0)
            if data[data.rindex(b")") + 2] == ord("T"):
                held.add(pid)
        return held

    def close(self):
        for fd in self.fds.values():
            os.close(fd)
