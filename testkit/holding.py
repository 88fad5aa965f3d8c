"""How the Pacelock tests and benchmarks tell that a Linux process is held, by which way of
holding, and for how much of the time it was not.

Pacelock holds a target through a cgroup v2 freezer of its own (a cgroup named
pacelock-OWNER-TARGET beneath the target's), or, where it cannot make one, with SIGSTOP. A test
chooses the second way by running the tool through signals_only(): a private mount namespace in
which the v2 hierarchy is mounted read-only, so that no cgroup can be made.
"""
import errno
import os
import subprocess

HOLD_WAYS = ("freezer", "signals")


def _unescaped(path):
    return path.encode().decode("unicode_escape")


def unified_hierarchy():
    """The mount point of the cgroup v2 hierarchy, from this process's mountinfo."""
    with open("/proc/self/mountinfo") as mounts:
        for line in mounts:
            fields = line.split()
            after = fields[fields.index("-") + 1:]
            if after and after[0] == "cgroup2" and fields[3] == "/":
                return _unescaped(fields[4])
    raise AssertionError("no cgroup v2 hierarchy is mounted: the freezer cannot be tested")


def signals_only(hierarchy=None):
    """A command prefix that runs what follows (by exec, with the same pid) where the v2
    hierarchy is read-only."""
    hierarchy = hierarchy or unified_hierarchy()
    return ["unshare", "-m", "sh", "-c", 'mount -o remount,bind,ro "$1" && shift && exec "$@"',
            "sh", hierarchy]


class SignalsOnlyNamespace:
    """A private mount namespace where the v2 hierarchy is read-only, kept by a sleeping
    process: prefix() enters it through nsenter, which execs what follows (same pid) and starts
    no child, so that the tool's wait4 figures are its own. close() ends it."""

    def __init__(self, hierarchy=None):
        self.holder = subprocess.Popen(
            ["unshare", "-m", "sh", "-c",
             'mount -o remount,bind,ro "$1" && echo ready && exec sleep 1000000', "sh",
             hierarchy or unified_hierarchy()],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        if self.holder.stdout.readline() != "ready\n":
            self.close()
            raise AssertionError("no private mount namespace with a read-only v2 hierarchy")

    def prefix(self):
        return ["nsenter", f"--mount=/proc/{self.holder.pid}/ns/mnt", "--"]

    def close(self):
        self.holder.kill()
        self.holder.wait()
        self.holder.stdout.close()


def without_hierarchy(hierarchy=None):
    """A command prefix that runs what follows where no v2 hierarchy is mounted."""
    hierarchy = hierarchy or unified_hierarchy()
    return ["unshare", "-m", "sh", "-c", 'umount -l "$1" && shift && exec "$@"', "sh", hierarchy]


def state(pid):
    """The state letter: T when stopped by a signal, Z when ended and not yet reaped."""
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


def cgroup_of(pid):
    """The process's v2 cgroup, from the hierarchy's root."""
    with open(f"/proc/{pid}/cgroup") as lines:
        for line in lines:
            if line.startswith("0::"):
                return line[3:].rstrip("\n")
    raise AssertionError(f"process {pid} has no v2 cgroup")


def cgroup_directory(cgroup):
    return unified_hierarchy() + ("" if cgroup == "/" else cgroup)


def frozen(pid):
    """Held by a freezer: its own cgroup's or an ancestor's (cgroup.events says so either way)."""
    try:
        with open(cgroup_directory(cgroup_of(pid)) + "/cgroup.events") as events:
            return "frozen 1\n" in events.read()
    except OSError as error:
        # ENOENT: the root cgroup, which cannot be frozen, or a cgroup just removed; ENODEV: a
        # cgroup removed after its file was opened.
        if error.errno in (errno.ENOENT, errno.ENODEV):
            return False
        raise


def held(pid):
    """Stopped by a signal or frozen; False once the process is gone."""
    try:
        return state(pid) == "T" or frozen(pid)
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def held_by(pid):
    """The way the process is held: "freezer", "signals" or None."""
    try:
        if frozen(pid):
            return "freezer"
        return "signals" if state(pid) == "T" else None
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None


def made_cgroups(tool_pid=None):
    """Every cgroup that a Pacelock (the one of `tool_pid`, when given) made and has not
    removed, anywhere in the hierarchy."""
    prefix = "pacelock-" if tool_pid is None else f"pacelock-{tool_pid}-"
    found = []
    for directory, subdirectories, _ in os.walk(unified_hierarchy()):
        found += [os.path.join(directory, name) for name in subdirectories
                  if name.startswith(prefix)]
    return found


def runnable_seconds(pid):
    """Time the process's threads spent running or waiting for a CPU, from /proc (a Wine or
    QEMU process is a Linux process too). A held process is neither, so this tells the share a
    throttler allowed, however busy the machine is."""
    total_ns = 0
    task_dir = f"/proc/{pid}/task"
    for task in os.listdir(task_dir):
        try:
            with open(f"{task_dir}/{task}/schedstat") as stat:
                running_ns, waiting_ns, _ = map(int, stat.read().split())
            total_ns += running_ns + waiting_ns
        except FileNotFoundError:
            pass  # a thread that has just ended
    return total_ns / 1e9
