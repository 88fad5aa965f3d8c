"""The rounds of Pacelock's randomised soak (Pacelock/soak_test.py, bench/pacelock_soak.py):
rounds that end the tool every way it can end.

Each round draws, from its own seed: 1 to 8 targets among busy processes, sleeping processes,
processes that exit during the run, an id listed twice and (in some rounds) an id that names no
process; a percentage from 0 to 100; a time to end, 0 to 2.5 s after the tool has installed its
handlers (so that ends fall in the start phase, in a held part of the cycle and in a free one);
and an ending: SIGINT, two SIGINTs 1 ms apart, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, or
Ctrl+Z (SIGTSTP) and SIGCONT just before SIGINT (under Wine the console interrupt alone, once or
twice: Windows has no other signal).

After every round: no surviving target is stopped or suspended; the status is the one the
tool's table gives (1 when a listed id cannot be opened in the start phase, else 0); every line
is one of the tool's texts with a listed id, the ids started are a leading part of the list
(a signal during the start ends it) and the final pass accounts for every one of them;
the tool ended within the stop limit of the signal.

`play(settings, plan, lane)` runs a round for the soak's engine (testkit/soak.py).
"""
import collections
import ctypes
import os
import random
import re
import select
import signal
import struct
import subprocess
import tempfile
import threading
import time

from testkit import holding

MISSING_ID = 2147483644  # names no process on Linux (above any pid_max) nor under Wine
MAX_END_SECONDS = 2.5
# How often the targets' states are looked at after the signal. A spinning observer would hold
# one of the machine's cores just when the tool's workers need it to resume their targets.
LOOK_INTERVAL = 0.0002
SHORTEST_SLICE_NS = 100_000
# The tool's lines, by stream and name.
LINE_FORMS = {
    "out": {"running": re.compile(r"Running for ID (-?\d+)\.\n"),
            "throttling": re.compile(r"Process ID (-?\d+) is throttling\.\n"),
            "resuming": re.compile(r"Process ID (-?\d+) is resuming\.\n")},
    "err": {"cannot_open": re.compile(r"Cannot open process with ID (-?\d+)\.\n"),
            "no_thread": re.compile(r"Cannot start a thread for process ID (-?\d+)\.\n")},
}


class Settings:
    def __init__(self, pacelock, busy, emulator, stop_limit_ms, hold="freezer"):
        self.pacelock, self.busy, self.emulator = pacelock, busy, emulator
        # Wine runs the Windows build; qemu-aarch64 runs the arm64 build as a Linux process.
        self.windows = any("wine" in os.path.basename(part) for part in emulator)
        self.qemu = bool(emulator) and not self.windows
        self.stop_limit = stop_limit_ms / 1000.0
        self.startup = 60.0 if self.windows else 10.0
        self.hold = hold
        # Runs the tool by exec, with the same pid, where it must hold with signals.
        self.tool_prefix = holding.signals_only() if hold == "signals" and not self.windows else []


class Target:
    """A helper process that prints its id, then a heartbeat every 50 ms (busy or sleeping).
    Its output is read, and its end reaped, on a thread: a process that has ended is gone."""

    def __init__(self, settings, kind, lifetime):
        self.kind = kind
        arguments = [str(lifetime)] + (["idle"] if kind != "busy" else [])
        self.process = subprocess.Popen(settings.emulator + [settings.busy, *arguments],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.id = None
        self.first_line = None
        self.beats = 0
        self.ended_at = None
        self.started = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            if self.first_line is None:
                self.first_line = line
                self.id = int(line) if line.strip().isdigit() else None
                self.started.set()
            else:
                self.beats += 1
        self.process.stdout.close()
        self.process.wait()
        self.ended_at = time.monotonic()
        self.started.set()

    def alive(self):
        return self.ended_at is None

    def stopped(self):
        """Held (Linux): stopped by a signal or frozen."""
        return holding.held(self.process.pid)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()


def draw_round(seed, windows):
    rng = random.Random(seed)
    count = rng.randint(1, 8)
    kinds = []
    for _ in range(count):
        kind = rng.choice(["busy", "sleeping", "sleeping", "exiting", "twice"])
        if kind == "busy" and kinds.count("busy") >= 2:  # two cores, shared
            kind = "sleeping"
        if kind == "twice" and not any(k != "twice" for k in kinds):
            kind = "sleeping"
        kinds.append(kind)
    missing = rng.random() < 0.15
    if missing:
        kinds.insert(rng.randint(0, len(kinds)), "missing")
    endings = (["int", "int-twice"] if windows else
               ["int", "int-twice", "term", "hup", "quit", "usr1", "alrm", "pause-then-int"])
    return {
        "seed": seed,
        "kinds": kinds,
        "exit_lifetimes": [rng.randint(1, 2) + (2 if windows else 0) for _ in kinds],
        "twice_of": [rng.random() for _ in kinds],
        "percentage": rng.randint(0, 100),
        "end_after": rng.uniform(0.0, MAX_END_SECONDS),
        "ending": rng.choice(endings),
        "pause_s": rng.uniform(0.0, 0.02),  # for pause-then-int: SIGCONT before the stop or after
    }


def handlers_installed(pid, settings):
    """Linux: SIGINT is caught (the tool's first act). Under qemu-aarch64, which catches every
    signal itself from its start (tools/qemu-standins/signal_dispositions.cpp), SIGPIPE is
    ignored: the tool ignores it right after installing its handlers, and QEMU then ignores it
    on the host too.
    Wine: the tool has started its first worker thread (a second task of the process), which it
    does after installing its handlers; a Wine console program has one task until it starts a
    thread of its own. An interrupt that comes earlier, while Wine is still starting the
    program, ends it with status 0 before its main has run: a plain program whose first act is
    to write "main" unbuffered and whose second is signal(SIGINT, ...), interrupted 30-110 ms
    after its start, 80 times: 63 killed by SIGINT, 6 ended 0 with no output at all, 1 ended 0
    after "main" (before its handler was in place), 10 handled the interrupt. So a round may
    only end the tool once its own code runs. (The rounds still end ours during its start
    phase: the later targets are being opened then.)"""
    try:
        if settings.windows:
            return len(os.listdir(f"/proc/{pid}/task")) > 1
        # The prefix's shell catches SIGINT itself while it waits for its mount.
        if settings.tool_prefix and os.readlink(f"/proc/{pid}/exe") != settings.pacelock:
            return False
        field, number = ("SigIgn:", signal.SIGPIPE) if settings.qemu else ("SigCgt:", signal.SIGINT)
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1], 16) & (1 << (number - 1)) != 0
    except FileNotFoundError:
        pass
    return False


def send_ending(process, ending, pause_s=0.0):
    """Sends the round's ending; returns when its last signal, the one that ends the tool, was
    sent."""
    if ending == "pause-then-int":
        # Ctrl+Z and SIGCONT just before the end: the interrupt may meet the pause half done.
        process.send_signal(signal.SIGTSTP)
        time.sleep(pause_s)
        process.send_signal(signal.SIGCONT)
        time.sleep(0.001)
    number = {"int": signal.SIGINT, "int-twice": signal.SIGINT, "term": signal.SIGTERM,
              "hup": signal.SIGHUP, "quit": signal.SIGQUIT, "usr1": signal.SIGUSR1,
              "alrm": signal.SIGALRM, "pause-then-int": signal.SIGINT}[ending]
    sent = time.monotonic()
    process.send_signal(number)
    if ending == "int-twice":
        time.sleep(0.001)
        if process.poll() is None:
            process.send_signal(signal.SIGINT)
    return sent


def wait_for_exit(pid, timeout):
    """Blocks until the process ends (it stays unreaped), or the timeout; true when it ended."""
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:  # ended and reaped already
        return True
    try:
        return bool(select.select([fd], [], [], timeout)[0])
    finally:
        os.close(fd)


def check_lines(text, stream, ids, problems):
    """Counts the lines of `stream` by name; a line that is none of its texts, or names an id
    not listed, is a problem."""
    counts = collections.Counter()
    for line in text.splitlines(keepends=True):
        for name, form in LINE_FORMS[stream].items():
            match = form.fullmatch(line)
            if match:
                if int(match.group(1)) not in ids:
                    problems.append(f"{stream}: {line!r} names an id not listed")
                counts[name] += 1
                break
        else:
            problems.append(f"{stream}: {line!r} is none of the tool's texts")
    return counts


def check_targets_free(settings, targets, problems):
    """Every target still alive makes progress, and none is stopped."""
    alive = [t for t in targets if t.alive()]
    before = {id(t): t.beats for t in alive}
    deadline = time.monotonic() + (3.0 if settings.windows else 1.0)
    while time.monotonic() < deadline:
        if all(t.beats > before[id(t)] + 1 or not t.alive() for t in alive):
            break
        time.sleep(0.02)
    for t in alive:
        if not settings.windows and t.stopped():
            problems.append(f"target {t.id} ({t.kind}) left stopped")
        elif t.alive() and t.beats <= before[id(t)] + 1:
            problems.append(f"target {t.id} ({t.kind}) makes no progress: left suspended")


def set_time_slice(nanoseconds):
    """Sets the calling thread's time slice on Linux 6.12 and later (0: the system's default);
    older kernels ignore it. With the shortest slice the looks after the signal run when they
    are due instead of after the busy targets' slices (on 2 cores those made the observer up to
    11 ms late), so that the stop time measured is the tool's. Processes started before keep
    their own slices: the targets and the tool are not favoured."""
    number = {"x86_64": 314, "aarch64": 274}.get(os.uname().machine)
    if number is None:
        return
    attributes = struct.pack("=IIQiIQQQ", 48, 0, 0, os.getpriority(os.PRIO_PROCESS, 0), 0,
                             nanoseconds, 0, 0)
    buffer = ctypes.create_string_buffer(attributes, len(attributes))
    ctypes.CDLL(None, use_errno=True).syscall(number, 0, buffer, 0)


def run_round(settings, plan):
    problems = []
    result = {"seed": plan["seed"], "ending": plan["ending"], "targets": len(plan["kinds"]),
              "stop_ms": None, "exit_ms": None, "status": None, "held": False}
    targets, listed = [], []
    tool = None
    try:
        for kind, lifetime in zip(plan["kinds"], plan["exit_lifetimes"]):
            if kind in ("busy", "sleeping"):
                targets.append(Target(settings, kind, 60))
            elif kind == "exiting":
                targets.append(Target(settings, kind, lifetime))
        for target in targets:
            if not target.started.wait(settings.startup) or target.id is None:
                raise RuntimeError(f"a {target.kind} target did not start: first line "
                                   f"{target.first_line!r}, status "
                                   f"{target.process.poll()}")
        own = iter(targets)
        for kind, pick in zip(plan["kinds"], plan["twice_of"]):
            if kind == "missing":
                listed.append(MISSING_ID)
            elif kind == "twice":
                listed.append(targets[int(pick * len(targets))].id if targets else MISSING_ID)
            else:
                listed.append(next(own).id)

        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            command = [settings.pacelock, "/C", str(plan["percentage"]), "/T", *map(str, listed)]
            started = time.monotonic()
            tool = subprocess.Popen(settings.tool_prefix + settings.emulator + command,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            while not handlers_installed(tool.pid, settings):
                if tool.poll() is not None or time.monotonic() - started > settings.startup:
                    break
                time.sleep(0.001)
            time.sleep(plan["end_after"])
            ended_before = tool.poll() is not None
            if not ended_before:
                if not settings.windows:
                    result["held"] = any(t.stopped() for t in targets if t.alive())
                set_time_slice(SHORTEST_SLICE_NS)
                sent = send_ending(tool, plan["ending"], plan["pause_s"])
                if not settings.windows:
                    watched = [t for t in targets if t.alive()]
                    while any(t.stopped() for t in watched) and time.monotonic() - sent < 5:
                        time.sleep(LOOK_INTERVAL)
                    result["stop_ms"] = 1000 * (time.monotonic() - sent)
                ended = wait_for_exit(tool.pid, max(settings.stop_limit, 10.0))
                result["exit_ms"] = 1000 * (time.monotonic() - sent)
                if not ended:
                    problems.append(f"the tool had not ended {result['exit_ms']:.0f} ms after "
                                    f"the signal")
                elif result["exit_ms"] > 1000 * settings.stop_limit and tool.poll() != 1:
                    problems.append(f"the tool ended {result['exit_ms']:.1f} ms after the signal")
            status = tool.wait(30)
            result["status"] = status
            out.seek(0)
            err.seek(0)
            stdout = out.read().decode(errors="replace").replace("\r\n", "\n")
            stderr = err.read().decode(errors="replace").replace("\r\n", "\n")

        check_targets_free(settings, targets, problems)
        if not settings.windows:
            left = [path for path in holding.made_cgroups()
                    if os.path.basename(path).startswith(f"pacelock-{tool.pid}-")]
            if left:
                problems.append(f"cgroups left behind: {left}")

        ids = set(listed)
        # A target that exits around the start may be gone (or a zombie) at the start check:
        # a failure line for it is right once it has indeed ended.
        named = {int(n) for n in re.findall(r"Cannot open process with ID (-?\d+)\.", stderr)}
        gone_at_start = any(t.kind == "exiting" and not t.alive() and t.id in named
                            for t in targets)
        start_fails = MISSING_ID in ids or gone_at_start
        out_counts = check_lines(stdout, "out", ids, problems)
        err_counts = check_lines(stderr, "err", ids, problems)
        if status == 0:
            if MISSING_ID in ids:
                problems.append("status 0 with an id that names no process")
            # A signal during the start ends it: the ids started are a leading part of the
            # list, and the final pass accounts for each of them.
            started = [int(n) for n in LINE_FORMS["out"]["running"].findall(stdout)]
            if started != listed[:len(started)]:
                problems.append(f"{out_counts['running']} 'Running for' lines for "
                                f"{len(listed)} ids, not a leading part of them")
            if out_counts["resuming"] + err_counts["cannot_open"] != len(started):
                problems.append("the final pass does not account for every started id")
        elif status == 1:
            if not start_fails and not err_counts["no_thread"]:
                problems.append("status 1 without a target that could not be opened at start")
            if sum(err_counts.values()) != 1:
                problems.append(f"status 1 with {sum(err_counts.values())} failure lines")
        else:
            problems.append(f"status {status}")
        if status == 0 and ended_before:
            problems.append("status 0 before any signal")
        if problems:
            problems.append(f"command: {' '.join(command)}; ending {plan['ending']} "
                            f"{plan['end_after']:.3f} s after the start; stdout {stdout!r}; "
                            f"stderr {stderr!r}")
    except Exception as error:  # a broken round is a finding, not a crash of the soak
        problems.append(f"round failed: {error!r}; ending {plan['ending']} "
                        f"{plan['end_after']:.3f} s after the start")
    finally:
        set_time_slice(0)  # before the next round starts its targets and tool
        if tool is not None and tool.poll() is None:
            tool.kill()
            tool.wait()
        for target in targets:
            target.kill()
    result["problems"] = problems
    return result


def play(settings, plan, lane):
    """A round for the soak's engine: its problems, and the rest of its result as facts."""
    result = run_round(settings, plan)
    return result.pop("problems"), result
