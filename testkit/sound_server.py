"""Private sound servers with a null sink, and recordings of what reaches the sink (the checks
of a recording are in `pcm`). Used by the player's tests, its soak, the packages' tests, its
benchmark and tools/soundplayer_evidence.py.

A server is PulseAudio or PipeWire (with its PulseAudio server): ALSA's "default" device
reaches either through the ALSA pulse plugin, and Wine through its pulse driver.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time

from testkit.pcm import FRAME, RATE, exact_problems, resampled_problems, write_wav

SERVERS = ("pulse-low-latency", "pulse-high-latency", "pipewire", "pipewire-48k")


def wait_until_answers(env, what):
    deadline = time.monotonic() + 15
    while subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL).returncode != 0:
        if time.monotonic() > deadline:
            raise RuntimeError(f"the {what} server did not answer")
        time.sleep(0.05)


def pactl_output(env, *arguments):
    return subprocess.run(["pactl", *arguments], env=env, capture_output=True, text=True,
                          timeout=15).stdout.strip()


# PulseAudio 16 aborts now and then when a client that handed it sound in shared memory (memfd)
# has left while the monitor was recorded. Its log then ends
#   E: [pulseaudio] pstream.c: Cannot send block reference with non-registered memfd ID = ...
#   E: [pulseaudio] pstream.c: Falling back to copying full block data over socket
#   E: [null-sink] memblock.c: Assertion 'pa_atomic_load(&b->pool->stat.n_imported) > 0'
#      failed at ../src/pulsecore/memblock.c:242, function stat_remove(). Aborting.
# and the next client finds no server: aplay "Unknown PCM default", Wine no wave device. The
# server aborted so in 2 of 6 rounds of the Wine capture tests, where the only clients before the
# abort were aplay's warm-up and parecord (all native programs, none of ours), and in the arm64
# tests after a play_raw under qemu-aarch64. So the servers take no shared memory: every client
# sends its sound over the socket, and no block of a client's is ever imported.
def start_pulse_server(runtime):
    """Starts a PulseAudio server with a null sink named "test" at RATE, its sockets in the
    folder `runtime` and its log in runtime/server.log, and waits until it answers; returns its
    process and the environment that reaches it. The server is our child, not a daemon, so that
    its end shows (see `Server.state`) and no stale pid file is ever signalled."""
    env = environment(runtime)
    with open(os.path.join(runtime, "server.log"), "wb") as log:
        process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=no",
             "--disable-shm=yes",
             f"--load=module-null-sink sink_name=test rate={RATE}",
             "--load=module-native-protocol-unix auth-anonymous=1"],
            env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    try:
        wait_until_answers(env, "PulseAudio")
    except RuntimeError:
        process.kill()
        process.wait()
        raise
    return process, env


# PipeWire with its PulseAudio server, under a session bus of its own (WirePlumber needs one).
PIPEWIRE_SESSION = """
pipewire &
sleep 1
wireplumber &
pipewire-pulse &
echo $! > "$XDG_RUNTIME_DIR/pipewire-server.pid"
wait
"""


def start_pipewire_server(runtime, force_rate):
    """Starts PipeWire, WirePlumber and PipeWire's PulseAudio server with a null sink named
    "test" as the default sink; with `force_rate` the graph is held at RATE, else it runs at its
    own rate (48 kHz) and resamples. Returns the session's process and the environment."""
    env = environment(runtime)
    session = subprocess.Popen(["dbus-run-session", "--", "sh", "-c", PIPEWIRE_SESSION],
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    wait_until_answers(env, "PipeWire")
    subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=test", f"rate={RATE}"],
                   env=env, stdout=subprocess.DEVNULL, check=True, timeout=15)
    # The new sink reaches the server's list a moment later; until then it cannot be the
    # default, and the default it was given takes another moment to show.
    deadline = time.monotonic() + 15
    while pactl_output(env, "get-default-sink") != "test":
        if time.monotonic() > deadline:
            raise RuntimeError("PipeWire did not take the null sink as its default")
        pactl_output(env, "set-default-sink", "test")
        time.sleep(0.05)
    if force_rate:
        subprocess.run(["pw-metadata", "-n", "settings", "0", "clock.force-rate", str(RATE)],
                       env=env, stdout=subprocess.DEVNULL, check=True, timeout=15)
    return session, env


class Server:
    """A sound server of our own with a null sink named "test", of one of the kinds in SERVERS:

    - pulse-low-latency: PulseAudio, its sink's monitor recorded at low latency, which keeps the
      sink at low latency;
    - pulse-high-latency: the same recorded at the recorder's default latency, so that the server
      runs the sink at its highest latency, as it runs an idle desktop sink;
    - pipewire: PipeWire's PulseAudio server, the graph held at RATE;
    - pipewire-48k: the same at PipeWire's own rate: what is played at RATE is resampled.

    With `record`, the monitor is recorded to nowhere from the start: an idle null sink with no
    low-latency client takes a second or more to start a new stream.
    """

    def __init__(self, kind, record=False):
        self.kind = kind
        self.runtime = tempfile.mkdtemp(prefix="sp-server-")
        os.chmod(self.runtime, 0o700)
        self.session = self.process = None
        if kind.startswith("pipewire"):
            self.session, self.env = start_pipewire_server(self.runtime, kind == "pipewire")
        else:
            self.process, self.env = start_pulse_server(self.runtime)
        self.rate = 48000 if kind == "pipewire-48k" else RATE
        self.recorder = None
        if record:
            self.record(os.devnull)

    def record(self, path):
        """Starts recording the sink's monitor to `path` (raw s16le, two channels, self.rate)."""
        latency = [] if self.kind == "pulse-high-latency" else ["--latency-msec=20"]
        self.capture_path = path
        self.recorder = subprocess.Popen(
            ["parecord", "--device=test.monitor", "--raw", "--format=s16le",
             f"--rate={self.rate}", "--channels=2", *latency, path], env=self.env,
            stderr=subprocess.DEVNULL)
        time.sleep(2.0)  # parecord records from the first sample only after this warm-up

    def captured(self):
        """Stops the recording a little after the sound and returns what it holds."""
        # PipeWire's monitor delivers about a second late.
        time.sleep(2.0 if self.session else 0.7)
        self.recorder.send_signal(signal.SIGINT)
        self.recorder.wait(timeout=10)
        self.recorder = None
        with open(self.capture_path, "rb") as f:
            return f.read()

    def capture(self, play, path):
        """Records what `play()` plays; returns what `play` returned and the recording."""
        self.record(path)
        played = play()
        return played, self.captured()

    def warm_up(self):
        """Plays a short silence while the sink is recorded. On a new server the first stream so
        played may start most of a second later than those after it, whichever program plays
        it; after this one, timed plays start alike."""
        wav = os.path.join(self.runtime, "silence.wav")
        write_wav(wav, bytes(RATE // 5 * FRAME))
        self.capture(lambda: subprocess.run(["aplay", "-q", wav], env=self.env,
                                            capture_output=True, timeout=60), os.devnull)

    def pid(self):
        """The process that the server's clients talk to."""
        if self.process is not None:
            return self.process.pid
        with open(os.path.join(self.runtime, "pipewire-server.pid")) as f:
            return int(f.read().split()[0])

    def state(self):
        """For failure messages: whether the server still runs, else how it ended and the end
        of its log. Its clients cannot tell a dead server from a refused connection."""
        if self.session is not None:
            if self.session.poll() is None:
                return "PipeWire's session still runs"
            return f"PipeWire's session ended with status {self.session.returncode}"
        if self.process.poll() is None:
            return "the server still runs"
        code = self.process.returncode
        ending = f"signal {-code}" if code < 0 else f"status {code}"
        try:
            with open(os.path.join(self.runtime, "server.log"), "rb") as f:
                tail = f.read()[-600:].decode(errors="replace")
        except OSError:
            tail = ""
        return f"the server ended by {ending}; its log ends {tail!r}"

    def wait_for_player(self, process, timeout=30.0, settle=0.5):
        """Waits until `process` plays: a stream other than the recorder's is on the server,
        and `settle` seconds more."""
        deadline = time.monotonic() + timeout
        while process.poll() is None and time.monotonic() < deadline:
            inputs = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=self.env,
                                    capture_output=True, text=True).stdout
            if inputs.strip():
                time.sleep(settle)
                return
            time.sleep(0.02 if settle == 0 else 0.1)

    def stop(self):
        if self.recorder is not None and self.recorder.poll() is None:
            self.recorder.kill()
            self.recorder.wait()
        if self.session is not None:
            os.killpg(self.session.pid, signal.SIGKILL)
            self.session.wait()
        else:
            self.process.kill()  # stopped or not
            self.process.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)


def environment(runtime):
    # The servers keep their settings and state (WirePlumber its default sink) in the runtime
    # folder too, not in the user's home.
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=runtime,
               XDG_STATE_HOME=runtime, WINEDEBUG="-all")
    for name in ("PULSE_SERVER", "PULSE_SINK", "PULSE_RUNTIME_PATH", "ALSA_CONFIG_PATH"):
        env.pop(name, None)
    return env


# PipeWire's own path now and then puts a quantum of silence into a stream, or changes a few
# hundred frames of it, whichever program plays. On an idle machine, the graph at 44100 Hz,
# aplay with its default stream had 512 frames of silence inserted in 1 play of 6; SoundPlayer
# and play_raw had 512 frames inserted or a 600-frame stretch changed, the length kept, in 3
# plays of about 25, twice in a row once. Where the server is PipeWire, a play that did not
# arrive whole is played again, up to twice, and one of the three must arrive whole: a fault of
# the player's own shows in every play.
PIPEWIRE_PLAYS = 3


def capture_whole(server, play, path, reference, check=None):
    """`server.capture(play, path)`, played again on PipeWire while the recording is not the
    whole of `reference`; returns what `play` returned, the last recording, and the problems of
    the plays that were repeated (empty when none was). `check(server, capture, reference)`
    finds what is wrong with a recording (by default whole_sound_problems)."""
    check = check or whole_sound_problems
    repeated = []
    plays = PIPEWIRE_PLAYS if server.session is not None else 1
    for _ in range(plays):
        played, capture = server.capture(play, path)
        problems = check(server, capture, reference)
        if not problems:
            break
        repeated.append(problems[0])
    if len(repeated) == plays:
        repeated.pop()  # the last play's problems are the caller's to report
    return played, capture, repeated


def whole_sound_problems(server, capture, reference):
    """What is wrong with `capture`, a recording of `server`'s sink while `reference` (s16le
    stereo at RATE) was played: empty when the whole sound is in it."""
    if server.rate != RATE:
        return resampled_problems(capture, reference, server.rate)
    return exact_problems(capture, reference)
