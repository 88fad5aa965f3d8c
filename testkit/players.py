"""How the player's tests, its evidence script and the packages' tests run SoundPlayer, play_raw
and mp3dec: under the build's emulator, each in a working directory of its own, with what they
wrote and how long they took."""

import dataclasses
import os
import shutil
import subprocess
import time

from testkit.pcm import RATE, read_wav_pcm
from testkit.sound_server import environment

SOUND = "renderSound.mp3"


@dataclasses.dataclass
class Ended:
    """How a program ended: its status, what it wrote, and how long it ran, in seconds."""
    status: int
    out: bytes
    err: bytes
    seconds: float


def without_wine_alsa_lines(err):
    """Standard error without the lines of Wine's own ALSA driver, which Wine tries when no
    sound server answers and which our program cannot silence."""
    return b"".join(line for line in err.splitlines(keepends=True)
                    if not line.startswith(b"ALSA lib "))


@dataclasses.dataclass
class Tool:
    """The programs under test (absolute paths; play_raw and mp3dec may be empty where a caller
    runs none), the emulator that runs them, and the source folder of the demo."""
    player: str
    root: str
    emulator: list = dataclasses.field(default_factory=list)
    windows: bool = False
    play_raw: str = ""
    mp3dec: str = ""

    def command(self, exe, *arguments):
        return [*self.emulator, exe, *arguments]

    def decoded(self, mp3, work):
        """The decoder's own output for `mp3`, by the decode tool."""
        # Relative names: a Windows program under Wine does not take Linux paths.
        shutil.copyfile(mp3, os.path.join(work, "reference.mp3"))
        subprocess.run(self.command(self.mp3dec, "reference.mp3", "reference.wav"),
                       cwd=work, env=environment(work), check=True, timeout=120,
                       stdout=subprocess.DEVNULL)
        return read_wav_pcm(os.path.join(work, "reference.wav"))

    def play_raw_file(self, work, name, env):
        """Plays the raw file `name` in `work` with the test helper."""
        started = time.monotonic()
        result = subprocess.run(self.command(self.play_raw, name, str(RATE)), cwd=work,
                                env=env, capture_output=True, timeout=60)
        return Ended(result.returncode, result.stdout, result.stderr,
                     time.monotonic() - started)

    def start_player(self, folder, env):
        return subprocess.Popen(self.command(self.player), cwd=folder, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run_player(self, folder, env, timeout=60):
        started = time.monotonic()
        process = self.start_player(folder, env)
        out, err = process.communicate(timeout=timeout)
        return Ended(process.returncode, out, self.own(err), time.monotonic() - started)

    def own(self, err):
        """What the program under test wrote on standard error (under Wine, without Wine's own
        ALSA lines)."""
        return without_wine_alsa_lines(err) if self.windows else err

    def demo(self):
        return os.path.join(self.root, "testdata", "demo", SOUND)


def folder_with(work, name, content=None, source=None):
    """A fresh working directory holding renderSound.mp3 (from bytes or a file), or none."""
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    if source is not None:
        shutil.copyfile(source, os.path.join(folder, SOUND))
    if content is not None:
        with open(os.path.join(folder, SOUND), "wb") as f:
            f.write(content)
    return folder


def emptied(folder):
    """`folder`, made absolute, emptied and created."""
    folder = os.path.abspath(folder)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder
