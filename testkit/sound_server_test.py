"""The private sound servers on a program that is not ours: aplay's play of a known noise
arrives whole at each kind of sink the player's tests compare sample for sample, and a server
that died says how."""

import os
import random
import signal
import struct
import subprocess
import tempfile
import unittest

from testkit import pcm, sound_server


def lead_in_and_noise(seconds):
    """Noise after 0.2 s of silence: the null sink's monitor misses the first few milliseconds
    of a new stream, whichever program plays it."""
    generator = random.Random(7)
    return bytes(int(pcm.RATE * 0.2) * pcm.FRAME) + b"".join(
        struct.pack("<hh", generator.randint(-8000, 8000), generator.randint(-8000, 8000))
        for _ in range(int(pcm.RATE * seconds)))


class Servers(unittest.TestCase):
    def test_what_aplay_plays_arrives_whole(self):
        sound = lead_in_and_noise(1.0)
        with tempfile.TemporaryDirectory() as folder:
            wav = os.path.join(folder, "noise.wav")
            pcm.write_wav(wav, sound)
            for kind in ("pulse-low-latency", "pipewire"):
                with self.subTest(kind):
                    server = sound_server.Server(kind)
                    self.addCleanup(server.stop)
                    server.warm_up()
                    played, capture, _ = sound_server.capture_whole(
                        server, lambda: subprocess.run(["aplay", "-q", wav], env=server.env,
                                                       capture_output=True, timeout=60),
                        os.path.join(folder, "capture.raw"), sound)
                    self.assertEqual((played.returncode, played.stderr), (0, b""))
                    self.assertEqual(sound_server.whole_sound_problems(server, capture, sound),
                                     [])

    def test_a_killed_server_says_how_it_ended(self):
        server = sound_server.Server("pulse-low-latency")
        self.addCleanup(server.stop)
        self.assertEqual(server.state(), "the server still runs")
        os.kill(server.pid(), signal.SIGKILL)
        server.process.wait(timeout=10)
        self.assertRegex(server.state(), r"\Athe server ended by signal 9; its log ends ")


if __name__ == "__main__":
    unittest.main()
