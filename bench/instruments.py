"""How the benchmarks count a process's CPU time, over all its threads.

  wait4     the kernel's rusage of a child over its whole life (user + system, every thread
            it ever had): the reference.
  clock     the child's process CPU clock (clock_gettime on its CPU-clock id, nanoseconds,
            every thread it ever had), read after it ended and before it is reaped: a second
            instrument over the same whole life.
  schedstat the sum of /proc/PID/task/*/schedstat over the process's live threads: what a
            window in the middle of a life can be measured with. A thread that has ended takes
            its time with it, so a window figure is published only where the sum over the life
            up to its last reading agrees with wait4's figure for the same life: wait4's figure
            for the whole life less what the process clock counted after that reading.
"""
import os
import time

TOLERANCE = 0.10


def task_ns(pids):
    """{(pid, thread id): CPU time so far in nanoseconds} of every live thread of the
    processes `pids` (and of an ended, unreaped process's main thread)."""
    times = {}
    for pid in pids:
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except FileNotFoundError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
                    times[(pid, task)] = int(stat.read().split()[0])
            except (FileNotFoundError, ProcessLookupError):
                pass
    return times


def schedstat_ns(pids):
    """CPU time so far of every live thread of the processes `pids`, in nanoseconds."""
    return sum(task_ns(pids).values())


def status_field(pid, name):
    """A number of /proc/PID/status (the first word after "NAME:"), 0 when it is not there."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def threads(pid):
    return status_field(pid, "Threads")


def peak_rss_kib(pid):
    return status_field(pid, "VmHWM")


def process_clock_ns(pid):
    """The process CPU clock of `pid` (every thread it ever had), in nanoseconds."""
    return time.clock_gettime_ns((~pid << 3) | 2)  # CPUCLOCK_SCHED of the whole process


def reap(pid):
    """Waits for the child `pid` to end and reaps it: {"status": exit status, "cpu_s": wait4's
    user + system seconds, "clock_s": its process CPU clock read just before it was reaped,
    "maxrss_kib": wait4's peak resident set size, "switches": voluntary + involuntary context
    switches}."""
    while True:
        try:
            os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
            break
        except ChildProcessError:
            raise
        except InterruptedError:
            continue
    clock = process_clock_ns(pid) / 1e9
    _, status, usage = os.wait4(pid, 0)
    return {"status": os.waitstatus_to_exitcode(status),
            "cpu_s": usage.ru_utime + usage.ru_stime, "clock_s": clock,
            "maxrss_kib": usage.ru_maxrss, "switches": usage.ru_nvcsw + usage.ru_nivcsw}


def agrees(value, reference, tolerance=TOLERANCE):
    """Whether `value` is within `tolerance` (a fraction) of `reference`."""
    if reference <= 0:
        return value <= 0
    return abs(value - reference) <= tolerance * reference
