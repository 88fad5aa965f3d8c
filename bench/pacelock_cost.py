#!/usr/bin/env python3
"""Pacelock's cost per target beside the floor of its design and beside cpulimit, on Linux.

Over 1, 100, 1,000 and 10,000 sleeping targets (bench/pacelock_targets.c), in interleaved
rounds (Pacelock, floor, cpulimit, Pacelock, floor, ...), each at /C 50 (cpulimit -l 50):
  Pacelock  `Pacelock /C 50 /T PID...`: one thread per target
  floor     bench/pacelock_floor.c: one thread per target that only sends SIGSTOP and SIGCONT
            through a pidfd on the same duty cycle and waits in ppoll on one eventfd
  cpulimit  one `cpulimit -q -p PID -l 50` per target, up to 100 targets
and for each round:
  CPU       the tool's CPU time over a window of whole cycles, as a share of one core and per
            target per second: the sum of /proc/PID/task/*/schedstat over every thread of every
            process of the tool. Checked against wait4 over the same life: the same sum over the
            tool's life up to a reading before the interrupt must be within 10 % of wait4's
            user + system time over its whole life less what the process CPU clock counted
            from that reading to the end; wait4's figure is itself checked against that clock
            read after the tool ended, before it was reaped (bench/instruments.py).
  stop      the time from SIGINT, sent while every target is held (a scan of /proc/PID/stat
            finds all of them stopped and no target is reported continuing meanwhile), until
            every target has run again: the latest of the times each target held went back to
            sleep after it, by the kernel's scheduler (perf's trace of sched:sched_switch away
            from a target in state S, on CLOCK_MONOTONIC). Checked against the targets' own
            clocks (each notes when it runs again after a stop, just before it sleeps again),
            within 10 % or 1 ms. The targets are bench/pacelock_targets.c's,
            children of parents of 100 each that take the kernel's reports of them continuing
            (a waitid looks through 100 children, not 10,000): those tell which targets were
            held, and nothing of this script's reads anything per target while the targets
            continue. Where the threads' cycles never hold every target at once (each starts
            with its thread), SIGINT is sent after 5 s, once a scan finds nearly as many held as
            the most any scan found in those 5 s, and the stop is timed for the targets held
            then. A target whose stop SIGCONT overtook (sent, not yet carried out) was not held.
  exit      SIGINT to the tool's end (every process of it).
  memory    the tool's peak resident set size, VmHWM before the interrupt (wait4's carries the
            pages of this Python process over the exec).

Ways of holding (--hold): Pacelock holds through a cgroup v2 freezer of its own per target
where it can, else with SIGSTOP and SIGCONT.
  signals   (the default) Pacelock run where the v2 hierarchy is read-only (a private mount
            namespace: testkit/holding.py), against the floor above; every figure above.
  freezer   Pacelock as it runs as root, against the floor's freezer twin
            (`pacelock_floor --freezer CGROUP`: the same threads, each writing 1 and 0 to its
            target's own cgroup.freeze); cpulimit is left out. The CPU, the exit and the
            memory are measured; the stop is not: a thawed target is told of nothing (no
            continue report, no SIGCONT to note), so neither instrument above sees it.
            bench/pacelock_bench.py times the freezer's stop on a busy target instead.

Usage: pacelock_cost.py [--pacelock PATH] [--floor PATH] [--targets-program PATH]
                        [--targets 1,100,1000,10000] [--rounds 3] [--seconds 4] [--json FILE]
                        [--hold signals|freezer]
bench/report.py uses measure() for bench/REPORT.md.
"""
import argparse
import json
import mmap
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import instruments  # noqa: E402
sys.path.insert(0, ROOT)
from testkit import holding  # noqa: E402

SHARE = 50
CPULIMIT_MOST_TARGETS = 100
STOP_TOLERANCE_MS = 1.0
STOP_INSTRUMENTS = "the scheduler's trace and the targets' own clocks"


def tools_for(count, hold="signals"):
    with_cpulimit = count <= CPULIMIT_MOST_TARGETS and hold == "signals"
    return ("Pacelock", "floor") + (("cpulimit",) if with_cpulimit else ())


def raise_soft_limits():
    """The open-file and process limits of this process, and so of the tools it starts, raised
    to their hard limits: one pidfd per target, a thread per target."""
    for limit in (resource.RLIMIT_NOFILE, resource.RLIMIT_NPROC):
        _, hard = resource.getrlimit(limit)
        resource.setrlimit(limit, (hard, hard))


def capacity_problems(count):
    """Why this machine cannot hold `count` sleeping targets and a tool with a thread for each
    beside what already runs; empty when it can. Read from the machine, not assumed."""
    def read(path):
        with open(path) as f:
            return int(f.read().split()[0])
    with open("/proc/loadavg") as f:
        tasks_now = int(f.read().split()[3].split("/")[1])
    needed_tasks = 2 * count + -(-count // 100) + 3  # targets, their parents, the tool
    problems = []
    pid_max = read("/proc/sys/kernel/pid_max")
    if tasks_now + needed_tasks + 1000 > pid_max:
        problems.append(f"pid_max is {pid_max:,} and {tasks_now:,} tasks run already; "
                        f"{needed_tasks:,} more are needed")
    threads_max = read("/proc/sys/kernel/threads-max")
    if tasks_now + needed_tasks + 1000 > threads_max:
        problems.append(f"threads-max is {threads_max:,} with {tasks_now:,} tasks running")
    maps = read("/proc/sys/vm/max_map_count")
    if 2 * count + 1000 > maps:
        problems.append(f"vm.max_map_count is {maps:,}: too few for {count:,} thread stacks")
    files = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    if files != resource.RLIM_INFINITY and count + 100 > files:
        problems.append(f"the open-file limit (ulimit -n) is {files:,}: one pidfd per target "
                        f"(and one /proc file of this script's)")
    processes = resource.getrlimit(resource.RLIMIT_NPROC)[0]
    if os.geteuid() != 0 and processes != resource.RLIM_INFINITY and \
            tasks_now + needed_tasks > processes:
        problems.append(f"the process limit (ulimit -u) is {processes:,}")
    with open("/proc/meminfo") as f:
        available_kib = next(int(line.split()[1]) for line in f
                             if line.startswith("MemAvailable:"))
    if count * 512 > available_kib:  # a sleeping target and a thread take well under this
        problems.append(f"{available_kib // 1024:,} MiB of memory available")
    return problems


class Targets:
    """`count` sleeping targets of bench/pacelock_targets.c, in groups whose parents take the
    kernel's reports of them continuing, and the table those and the targets themselves note
    times in (see that file). Not this script's children: the reports of 20,000
    stops and continues a second would otherwise come to this script."""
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


def state(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return "gone"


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


def commands(tool, pacelock, floor, targets, hold="signals", cgroup="/", prefix=()):
    """`prefix`: what runs Pacelock on the signals' way (SignalsOnlyNamespace.prefix())."""
    ids = list(map(str, targets))
    if tool == "Pacelock":
        return [[*prefix, pacelock, "/C", str(SHARE), "/T", *ids]]
    if tool == "floor":
        if hold == "freezer":
            return [[floor, "--freezer", holding.cgroup_directory(cgroup), str(SHARE), *ids]]
        return [[floor, str(SHARE), *ids]]
    return [["cpulimit", "-q", "-p", pid, "-l", str(SHARE)] for pid in ids]


class SwitchTrace:
    """The kernel scheduler's own record of each target going to sleep: perf's trace of
    sched:sched_switch away from a task named pacelock_target that waits (state S), on all
    CPUs, timed on CLOCK_MONOTONIC. Recording from the moment the constructor returns (perf
    acknowledges the enabling of its events) until sleeps()."""
    COMM = "pacelock_target"  # bench/pacelock_targets.c names its targets so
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


def measure(tool, pacelock, floor, targets, seconds, settle=1.0, hold="signals", prefix=None):
    """One round of `tool` over `targets` (a Targets, all running when called) on the way of
    holding `hold`: see the module's text. Returns a dict of the figures and "problems" (broken
    invariants and failed checks)."""
    count = targets.count
    problems = []
    namespace = None
    if prefix is None and hold == "signals":
        namespace = holding.SignalsOnlyNamespace()
        prefix = namespace.prefix()
    output = tempfile.TemporaryFile(mode="w+")
    processes = [subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT)
                 for command in commands(tool, pacelock, floor, targets.pids, hold,
                                         targets.cgroup, prefix or ())]
    pids = [p.pid for p in processes]
    reaped = {}
    reader = StateReader(targets.pids)
    trace = None
    try:
        if tool != "cpulimit":  # a thread for each target, then whole cycles
            deadline = time.monotonic() + 60 + count / 100
            while instruments.threads(pids[0]) < count + 1 and time.monotonic() < deadline:
                time.sleep(0.01)
        time.sleep(settle)
        cpu_start, wall_start = instruments.schedstat_ns(pids), time.monotonic()
        ever_held = False
        while time.monotonic() - wall_start < seconds:
            if tool == "cpulimit":
                ever_held |= bool(reader.stopped())
            time.sleep(min(0.1, max(0.0, seconds - (time.monotonic() - wall_start))))
        cpu_end, wall_end = instruments.schedstat_ns(pids), time.monotonic()
        result = {"cpu_share": 100 * (cpu_end - cpu_start) / 1e9 / (wall_end - wall_start),
                  "threads": sum(instruments.threads(pid) for pid in pids),
                  "processes": len(pids)}
        result["us_per_target_s"] = 1e4 * result["cpu_share"] / count

        # The life so far over every live thread, and the process clock at the same moment
        # (the middle of the sum's reading, which takes a while over 10,000 threads): wait4's
        # figure for the whole life less what that clock counts from here on is the same life.
        clock_before = sum(map(instruments.process_clock_ns, pids))
        life = instruments.schedstat_ns(pids)
        clock = (clock_before + sum(map(instruments.process_clock_ns, pids))) / 2
        rss = sum(instruments.peak_rss_kib(pid) for pid in pids)

        # The interrupt, sent while every target is held: a /proc scan that finds all of them
        # stopped, with no continued report taken while it ran. With many targets the threads'
        # cycles, which start when each thread does, may never hold them all at once: then it
        # is sent after 5 s, once a scan finds nearly as many held as the most any scan found
        # in those 5 s (at most 2 s later), and the stop is timed for the targets then held.
        # The scheduler's trace records from here to the end of the stop.
        held, most = False, 0
        if hold == "signals":
            trace = SwitchTrace()
            targets.arm()
        deadline = time.monotonic() + (5 if tool != "cpulimit" else 0)
        while hold == "signals":
            reports = targets.reports()
            stopped = len(reader.stopped())
            if stopped == count and targets.reports() == reports:
                held = True
                break
            now = time.monotonic()
            if now < deadline:
                most = max(most, stopped)
            elif stopped >= 0.95 * most or now >= deadline + 2:
                break
            time.sleep(0.002)
        sent = time.monotonic_ns()
        for pid in pids:
            os.kill(pid, signal.SIGINT)
        for pid in pids:
            reaped[pid] = instruments.reap(pid)
        exited = time.monotonic_ns()
        for process in processes:
            process.returncode = reaped[process.pid]["status"]
        # The tool has continued every target it held; the records of each follow as soon as
        # it runs.
        settled = time.monotonic() + (5 if hold == "signals" else 0)
        while time.monotonic() < settled:
            timed, unnoted = timed_targets(targets, sent)
            if not unnoted and (not held or len(timed) == count):
                break
            time.sleep(0.005)
        held_count, stop_ms, stop_ms_clocks = 0, None, None
        if hold == "signals":
            sleeps = trace.sleeps()
            held_count, stop_ms, stop_ms_clocks, stop_problems = stop_figures(targets, sent,
                                                                              held, sleeps)
            targets.disarm()
            problems += stop_problems
        result["held_at_interrupt"] = held_count
        if held_count:
            result["stop_ms"], result["stop_ms_clocks"] = stop_ms, stop_ms_clocks
            result["stop_agrees"] = abs(stop_ms - stop_ms_clocks) <= max(
                STOP_TOLERANCE_MS, instruments.TOLERANCE * stop_ms_clocks)
            if not result["stop_agrees"] and not stop_problems:  # NaN: said already
                problems.append(f"stop {stop_ms:.1f} ms from the scheduler's trace but "
                                f"{stop_ms_clocks:.1f} ms from the targets' clocks")
        else:
            result["stop_ms"] = result["stop_ms_clocks"] = None
            result["stop_agrees"] = None
        result["exit_ms"] = (exited - sent) / 1e6
        result["held"] = held_count > 0
        result["all_held"] = held
        result["ever_held"] = held or ever_held or held_count > 0
        # The life up to the reading before the interrupt: the schedstat sum, and wait4's
        # figure for the whole life less what the process clock counted after that reading.
        result["life_wait4_s"] = sum(r["cpu_s"] for r in reaped.values())
        result["life_clock_s"] = sum(r["clock_s"] for r in reaped.values())
        result["stop_cpu_s"] = result["life_clock_s"] - clock / 1e9
        result["life_schedstat_s"] = life / 1e9
        result["life_wait4_to_interrupt_s"] = result["life_wait4_s"] - result["stop_cpu_s"]
        result["life_agrees"] = instruments.agrees(result["life_schedstat_s"],
                                                   result["life_wait4_to_interrupt_s"])
        if not result["life_agrees"]:
            problems.append(f"schedstat over the life to the interrupt "
                            f"{result['life_schedstat_s'] * 1e3:.1f} ms, wait4 over it "
                            f"{result['life_wait4_to_interrupt_s'] * 1e3:.1f} ms")
        if not instruments.agrees(result["life_clock_s"], result["life_wait4_s"]):
            problems.append(f"wait4 {result['life_wait4_s'] * 1e3:.1f} ms, process clock "
                            f"{result['life_clock_s'] * 1e3:.1f} ms")
        # wait4's peak resident set carries the pages of the Python process that started the
        # tool over its exec; the tool's own high-water mark is read before the interrupt.
        result["rss_kib"] = rss
        output.seek(0)
        text = output.read()
        for pid, r in reaped.items():
            if r["status"] != 0:
                problems.append(f"{tool} ended with status {r['status']}: {text[-300:]!r}")
        if tool == "Pacelock":
            if text.count("is resuming.") != count:
                problems.append(f"{text.count('is resuming.')} resuming lines for {count} "
                                f"targets")
        left = reader.stopped()
        if left:
            problems.append(f"{len(left)} targets left stopped")
            for pid in left:
                os.kill(pid, signal.SIGCONT)
        if hold == "freezer":
            frozen = [pid for pid in targets.pids if holding.frozen(pid)]
            if frozen:
                problems.append(f"{len(frozen)} targets left frozen")
            moved = [pid for pid in targets.pids if holding.cgroup_of(pid) != targets.cgroup]
            if moved:
                problems.append(f"{len(moved)} targets not back in their cgroup")
        result["problems"] = problems
        return result
    finally:
        reader.close()
        if namespace is not None:
            namespace.close()
        if trace is not None:
            trace.close()
        for process in processes:
            if process.pid not in reaped:
                process.kill()
                process.wait()
        output.close()


def run(pacelock, floor, helper, counts, rounds, seconds, log=print, hold="signals"):
    """{count: {"skipped": reasons or [], "rounds": {tool: [measure() results]}}}, the rounds
    interleaved (Pacelock, floor, cpulimit, Pacelock, ...)."""
    results = {}
    raise_soft_limits()
    for count in counts:
        problems = capacity_problems(count)
        if problems:
            results[count] = {"skipped": problems, "rounds": {}}
            log(f"{count:,} targets: not measured: {'; '.join(problems)}")
            continue
        targets = Targets(helper, count)
        try:
            per_tool = {tool: [] for tool in tools_for(count, hold)}
            for number in range(rounds):
                for tool in per_tool:
                    r = measure(tool, pacelock, floor, targets, seconds, hold=hold)
                    per_tool[tool].append(r)
                    log(f"{count:,} targets, round {number + 1}, {tool}: "
                        f"{r['cpu_share']:.3f} % of a core ({r['us_per_target_s']:.1f} us per "
                        f"target a second), {r['threads']} threads; life to the interrupt: "
                        f"schedstat {1e3 * r['life_schedstat_s']:.1f} ms, wait4 "
                        f"{1e3 * r['life_wait4_to_interrupt_s']:.1f} ms; whole life: wait4 "
                        f"{1e3 * r['life_wait4_s']:.1f} ms, clock {1e3 * r['life_clock_s']:.1f} "
                        f"ms (the stop {1e3 * r['stop_cpu_s']:.1f}); stop " + (f"{r['stop_ms']:.1f} ms (the targets' clocks "
                                        f"{r['stop_ms_clocks']:.1f}), "
                                        f"{r['held_at_interrupt']:,} held at the interrupt"
                                        if r["held"] else "- (none held at the interrupt)")
                        + f"; exit {r['exit_ms']:.1f} ms; peak RSS {r['rss_kib'] / 1024:.1f} MiB"
                        + "".join(f"; PROBLEM: {p}" for p in r["problems"]))
            results[count] = {"skipped": [], "rounds": per_tool}
        finally:
            targets.close()
    return results


def stop_rounds(values):
    """The rounds whose stop is taken: those that held every target at the interrupt, or
    where none did, those that held some."""
    return [r for r in values if r["all_held"]] or [r for r in values if r["held"]]


def summary(results):
    """{count: {tool: {figure: median}, "ratios": {figure: median of the per-round ratios
    Pacelock / floor}}} for the counts measured."""
    out = {}
    for count, result in results.items():
        if result["skipped"]:
            continue
        rounds = result["rounds"]
        out[count] = {}
        for tool, values in rounds.items():
            figures = {key: statistics.median(r[key] for r in values)
                       for key in ("cpu_share", "us_per_target_s", "exit_ms", "rss_kib")}
            # The stop over the rounds that held every target at the interrupt; only where
            # none did, over those that held some.
            timed = stop_rounds(values)
            figures["stop_ms"] = statistics.median(r["stop_ms"] for r in timed) if timed else None
            figures["stop_rounds"], figures["rounds"] = len(timed), len(values)
            figures["threads"] = max(r["threads"] for r in values)
            figures["processes"] = max(r["processes"] for r in values)
            figures["checks_held"] = all(not r["problems"] for r in values)
            figures["failed"] = next((p for r in values for p in r["problems"]
                                      if " ended with status " in p), None)
            figures["all_held"] = bool(timed) and timed[0]["all_held"]
            figures["held_at_interrupt"] = min((r["held_at_interrupt"] for r in timed), default=0)
            figures["ever_held"] = any(r["ever_held"] for r in values)
            figures["cpu_checked"] = all(r["life_agrees"] for r in values)
            figures["stop_checked"] = all(r["stop_agrees"] is not False for r in values)
            figures["stop_instruments"] = STOP_INSTRUMENTS
            figures["problems"] = sorted({p for r in values for p in r["problems"]})
            out[count][tool] = figures
        pairs = list(zip(rounds["Pacelock"], rounds["floor"]))
        out[count]["ratios"] = {
            "cpu": statistics.median(p["cpu_share"] / f["cpu_share"] if f["cpu_share"] else
                                     float("nan") for p, f in pairs),
            "stop": None,
        }
        timed = [(p, f) for p, f in pairs
                 if any(p is r for r in stop_rounds(rounds["Pacelock"]))
                 and any(f is r for r in stop_rounds(rounds["floor"]))]
        if timed:
            out[count]["ratios"]["stop"] = statistics.median(p["stop_ms"] / f["stop_ms"]
                                                             for p, f in timed)
            out[count]["ratios"]["stop_pairs"] = len(timed)
        if "cpulimit" in rounds:
            out[count]["ratios"]["cpulimit_cpu"] = statistics.median(
                c["cpu_share"] / p["cpu_share"] if p["cpu_share"] else float("nan")
                for p, c in zip(rounds["Pacelock"], rounds["cpulimit"]))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pacelock", default=os.path.join(ROOT, "build/bench/Pacelock/Pacelock"))
    parser.add_argument("--floor", default=os.path.join(ROOT, "build/bench/bench/pacelock_floor"))
    parser.add_argument("--targets-program",
                        help="bench/pacelock_targets.c's program (default: beside --floor)")
    parser.add_argument("--targets", default="1,100,1000,10000")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=4.0)
    parser.add_argument("--json", help="write the rounds and their summary here")
    parser.add_argument("--hold", choices=holding.HOLD_WAYS, default="signals")
    args = parser.parse_args()
    counts = [int(c) for c in args.targets.split(",")]
    print(f"{os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.2f}; /C {SHARE}, "
          f"holding by {args.hold}, "
          f"{args.rounds} interleaved rounds of a {args.seconds:g} s window", flush=True)
    helper = args.targets_program or os.path.join(os.path.dirname(os.path.abspath(args.floor)),
                                                  "pacelock_targets")
    results = run(os.path.abspath(args.pacelock), os.path.abspath(args.floor),
                  os.path.abspath(helper), counts,
                  args.rounds, args.seconds, log=lambda line: print(line, flush=True),
                  hold=args.hold)
    medians = summary(results)
    print(f"load average {os.getloadavg()[0]:.2f}")
    print(f"{'targets':>8} {'tool':<9} {'CPU %':>7} {'us/target/s':>11} {'stop ms':>8} "
          f"{'exit ms':>8} {'RSS MiB':>8} checks")
    for count, by_tool in medians.items():
        for tool in tools_for(count, args.hold):
            f = by_tool[tool]
            stop = f"{f['stop_ms']:8.1f}" if f["stop_ms"] is not None else f"{'-':>8}"
            print(f"{count:>8,} {tool:<9} {f['cpu_share']:7.3f} {f['us_per_target_s']:11.2f} "
                  f"{stop} {f['exit_ms']:8.1f} {f['rss_kib'] / 1024:8.1f} "
                  + ("held" if f["checks_held"] else "FAILED: " + "; ".join(f["problems"])))
        ratios = by_tool["ratios"]
        print(f"{'':>8} Pacelock / floor: CPU {ratios['cpu']:.2f}x (goal 1.25x), stop "
              + (f"{ratios['stop']:.2f}x (goal 1.5x)" if ratios["stop"] else "-")
              + (f"; cpulimit / Pacelock CPU {ratios['cpulimit_cpu']:.1f}x"
                 if "cpulimit_cpu" in ratios else ""))
    for count, result in results.items():
        if result["skipped"]:
            print(f"{count:,} targets not measured: {'; '.join(result['skipped'])}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rounds": results, "summary": medians}, f, indent=1)
    return 0 if all(f["checks_held"] for by_tool in medians.values()
                    for tool, f in by_tool.items() if tool != "ratios") else 1


if __name__ == "__main__":
    sys.exit(main())
