"""How the player's tests lay out a play and read its standard error: fresh folders that hold
renderSound.mp3 or nothing, the emulator before each program, and Wine's own ALSA lines left
out under Wine only."""

import os
import tempfile
import unittest

from testkit import players


class Folders(unittest.TestCase):
    def test_each_folder_is_fresh_and_holds_the_sound_it_was_given(self):
        with tempfile.TemporaryDirectory() as work:
            source = os.path.join(work, "source.mp3")
            with open(source, "wb") as f:
                f.write(b"from a file")
            for name, keywords, held in (("bytes", {"content": b"given"}, b"given"),
                                         ("file", {"source": source}, b"from a file"),
                                         ("none", {}, None)):
                with self.subTest(name):
                    stale = os.path.join(work, "play", "left.raw")
                    os.makedirs(os.path.dirname(stale), exist_ok=True)
                    open(stale, "w").close()
                    folder = players.folder_with(work, "play", **keywords)
                    sound = os.path.join(folder, players.SOUND)
                    self.assertEqual(sorted(os.listdir(folder)), [players.SOUND] if held else [])
                    if held:
                        with open(sound, "rb") as f:
                            self.assertEqual(f.read(), held)

    def test_emptied_makes_a_folder_anew(self):
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "a", "b")
            os.makedirs(folder)
            open(os.path.join(folder, "old"), "w").close()
            self.assertEqual(players.emptied(folder), folder)
            self.assertEqual(os.listdir(folder), [])


class Commands(unittest.TestCase):
    ERR = b"ALSA lib pcm.c:2660:(snd_pcm_open_noupdate) Unknown PCM default\n" \
          b"2027/01/03 12:00:00 winmm error at waveOutOpen: MMSYSERR_BADDEVICEID\n"

    def test_wine_s_alsa_lines_are_left_out_under_wine_only(self):
        line = self.ERR.splitlines(keepends=True)[1]
        self.assertEqual(players.Tool(player="p", root="r", windows=True).own(self.ERR), line)
        self.assertEqual(players.Tool(player="p", root="r").own(self.ERR), self.ERR)


if __name__ == "__main__":
    unittest.main()
