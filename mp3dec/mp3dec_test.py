"""Black-box tests of mp3dec.

Settings (environment): MP3DEC, the tool; TEST_EMULATOR, the emulator that runs it, if any (a
Windows build runs under Wine); MP3DEC_TESTDATA, the fixtures' folder; MP3DEC_WORK, a folder
in which each class writes into a folder of its own (made when missing; some classes empty
theirs).

One class a group: Errors, the usage and the failures before any sound; Fixtures, a few fixtures
of the fixtures' folder decoded both ways; Output, WAV files written over other files and onto
the input; Conventions, options, "-" for the standard streams, names outside ASCII; Targets
(TargetsWindows for a Windows build), outputs that are written through (devices, FIFOs, links;
NUL on Windows); RateChange, files at different rates joined (made with sox and lame);
OntoInput, every way of naming the input's own file as the output refused. A missing
fixture or tool fails the test.
"""
import array
import math
import os
import pathlib
import re
import stat
import struct
import subprocess
import tempfile
import threading
import unittest

from testkit import settings

PCM_BYTES_PER_FRAME = 4608
COMMAND = []
TESTDATA = pathlib.Path()
WORK = pathlib.Path()


def setUpModule():
    global COMMAND, TESTDATA, WORK
    tool = settings.command("TEST_EMULATOR") + [settings.required("MP3DEC")]
    # Absolute, since some cases run in another working directory.
    COMMAND = [os.path.abspath(word) if os.path.exists(word) else word for word in tool]
    TESTDATA = pathlib.Path(settings.required("MP3DEC_TESTDATA")).absolute()
    WORK = pathlib.Path(settings.required("MP3DEC_WORK")).absolute()

# (fixture under TESTDATA, sample rate, whether it decodes to its end)
FIXTURES = [
    ("mp3/stereo44_cbr128.mp3", 44100, True),
    ("mp3/stereo48_cbr128.mp3", 48000, True),
    ("mp3/mono44.mp3", 44100, True),
    ("mp3/mpeg2_later.mp3", 48000, False),  # fails after some sound: the WAV keeps that sound
]


def run(*args, stdin=subprocess.DEVNULL, env=None, cwd=None):
    # Output goes through files, not pipes: Wine's first start leaves helper processes behind
    # that inherit the pipes and would keep them open long after mp3dec has ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.run([*COMMAND, *map(str, args)], stdin=stdin, stdout=out, stderr=err,
                                 timeout=60, env=env, cwd=cwd)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(process.args, process.returncode, out.read(), err.read())


def run_into_pipe(*args, stdin=subprocess.DEVNULL):
    """Runs mp3dec with its standard output on a pipe, as `mp3dec ... | reader` has it (Wine's
    helpers are started by cmake/wine-run.sh on /dev/null, so none holds the pipe)."""
    process = subprocess.run([*COMMAND, *map(str, args)], stdin=stdin, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=60)
    return process


def is_windows_build():
    return COMMAND[-1].lower().endswith(".exe")


def project_version():
    """The version in the top CMakeLists.txt, which TESTDATA sits beside."""
    text = (TESTDATA.parent / "CMakeLists.txt").read_text()
    return re.search(r"project\([^)]*\bVERSION\s+([0-9.]+)", text).group(1)


def parse_wav(test, data):
    """The PCM and the sample rate of a WAV file that mp3dec wrote, its header checked."""
    test.assertGreaterEqual(len(data), 44, "WAV shorter than its header")
    riff, riff_size, wave, fmt, fmt_size = struct.unpack_from("<4sI4s4sI", data, 0)
    tag, channels, rate, byte_rate, align, bits = struct.unpack_from("<HHIIHH", data, 20)
    data_tag, data_size = struct.unpack_from("<4sI", data, 36)
    test.assertEqual((riff, wave, fmt, data_tag), (b"RIFF", b"WAVE", b"fmt ", b"data"))
    test.assertEqual(riff_size, len(data) - 8, "RIFF size")
    test.assertEqual(data_size, len(data) - 44, "data size")
    test.assertEqual((fmt_size, tag, channels, bits, align), (16, 1, 2, 16, 4), "16-bit stereo")
    test.assertEqual(byte_rate, rate * 4, "byte rate")
    return data[44:], rate


def parse_streamed_wav(test, data):
    """The PCM and rate of a WAV file written into a pipe or a device: its sizes, written before
    the sound was known, are 0xFFFFFFFF ("to the end of the data")."""
    test.assertGreaterEqual(len(data), 44, "WAV shorter than its header")
    riff_size, data_size = struct.unpack_from("<I", data, 4)[0], struct.unpack_from("<I", data, 40)[0]
    test.assertEqual((riff_size, data_size), (0xFFFFFFFF, 0xFFFFFFFF), "streamed sizes")
    patched = bytearray(data)
    struct.pack_into("<I", patched, 4, len(data) - 8)
    struct.pack_into("<I", patched, 40, len(data) - 44)
    return parse_wav(test, bytes(patched))


class Mp3decTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A folder of each class's own: some empty theirs, or expect only their own files in it.
        cls.work = WORK / cls.__name__
        cls.work.mkdir(parents=True, exist_ok=True)

    def error_line(self, result):
        """The one line on standard error, without its line break (\\r\\n on Windows)."""
        text = result.stderr.decode("utf-8", "replace")
        self.assertTrue(text.endswith("\n") and text.count("\n") == 1,
                        f"want one line on stderr, got {text!r}")
        return text.rstrip("\r\n")

    def fixture(self, name):
        path = TESTDATA / name
        self.assertTrue(path.exists(), f"fixture missing: {path}")
        return path

    def assert_error_names(self, result, want):
        """Status 1 and one line: `want`, or `want` followed by the system's text."""
        self.assertEqual(result.returncode, 1)
        line = self.error_line(result)
        self.assertTrue(line == want or line.startswith(want) and len(line) > len(want),
                        f"error {line!r}, want {want!r}")
        self.assertNotIn(".tmp", line, "the error names a temporary file")


class Errors(Mp3decTest):
    def test_usage(self):
        for args in ([], ["a.mp3", "b.wav", "c"]):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(self.error_line(result).startswith("usage: mp3dec IN.mp3 [OUT.wav]"))

    def test_inputs_that_cannot_be_decoded(self):
        missing = self.work / "missing.mp3"
        empty = self.work / "empty.mp3"
        empty.write_bytes(b"")
        cases = [  # (args, the error line, or its start followed by the system's text)
            ([missing], f"open {missing}: "),
            ([missing, self.work / "missing.wav"], f"open {missing}: "),
            ([empty], "EOF"),
            ([empty, self.work / "empty.wav"], "EOF"),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 1)
                line = self.error_line(result)
                self.assertTrue(line == want or line.startswith(want) and len(line) > len(want),
                                f"error {line!r}, want {want!r}")
                self.assertEqual(result.stdout, b"")
        self.assertFalse((self.work / "missing.wav").exists() or (self.work / "empty.wav").exists(),
                         "no WAV file is created when the input cannot be decoded")


class Fixtures(Mp3decTest):
    def test_raw_and_wav_hold_the_same_sound(self):
        for name, rate, whole in FIXTURES:
            with self.subTest(fixture=name):
                fixture = self.fixture(name)
                raw = run(fixture)
                wav_path = self.work / (fixture.stem + ".wav")
                wav_path.unlink(missing_ok=True)
                wav = run(fixture, wav_path)
                want_status = 0 if whole else 1
                self.assertEqual((raw.returncode, wav.returncode), (want_status, want_status))
                self.assertEqual(raw.stderr, wav.stderr)
                if whole:
                    self.assertEqual(raw.stderr, b"")
                else:
                    self.error_line(raw)
                self.assertTrue(len(raw.stdout) > 0 and len(raw.stdout) % PCM_BYTES_PER_FRAME == 0,
                                f"{len(raw.stdout)} bytes of sound, want whole frames")
                pcm, wav_rate = parse_wav(self, wav_path.read_bytes())
                self.assertEqual(wav_rate, rate)
                self.assertTrue(pcm == raw.stdout, f"WAV data differs from the raw output "
                                                   f"({len(pcm)} and {len(raw.stdout)} bytes)")

    def test_unwritable_output_is_named_as_given(self):
        fixture = self.fixture(FIXTURES[0][0])
        folder = self.work / "a-folder.wav"
        folder.mkdir(exist_ok=True)
        for out in (self.work / "no-such-dir" / "out.wav", folder):
            with self.subTest(out=out):
                self.assert_error_names(run(fixture, out), f"open {out}: ")
        self.assertEqual(list(self.work.glob("*.tmp")) + list(folder.iterdir()), [])


def left_channel(pcm):
    samples = array.array("h")
    samples.frombytes(pcm)
    return samples[0::2]


def frequency(left, rate):
    """The frequency of a tone from its rising zero crossings, each placed between the two
    samples around it."""
    crossings = [i + left[i] / (left[i] - left[i + 1]) for i in range(len(left) - 1)
                 if left[i] < 0 <= left[i + 1]]
    return (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])


def make_tone(work, rate, hz):
    """An mp3 of a one-second tone at `rate`, made by sox and lame, and mp3dec's decode of it
    alone (which must succeed)."""
    wav, mp3 = work / f"tone{rate}.wav", work / f"tone{rate}.mp3"
    for command in (["sox", "-n", "-r", rate, "-c", 2, "-b", 16, wav, "synth", 1, "sine", hz,
                     "vol", 0.5], ["lame", "--quiet", "-b", 128, wav, mp3]):
        subprocess.run(list(map(str, command)), check=True, timeout=60)
    alone = run(mp3)
    assert alone.returncode == 0, alone.stderr
    return mp3, alone.stdout


class RateChange(Mp3decTest):
    """Files at other rates joined to one at 44100 Hz: the WAV is at 44100 Hz, and each part is
    heard at its own pitch and lasts as long as it does."""

    def test_each_part_at_its_pitch(self):
        parts = [(44100, 1000), (48000, 1500), (32000, 700), (44100, 1000)]
        joined = self.work / "joined.mp3"
        tones = {rate: make_tone(self.work, rate, hz) for rate, hz in set(parts)}
        joined.write_bytes(b"".join(tones[rate][0].read_bytes() for rate, _ in parts))
        wav = self.work / "joined.wav"
        result = run(joined, wav)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        pcm, rate = parse_wav(self, wav.read_bytes())
        self.assertEqual(rate, 44100)
        self.assertTrue(pcm == run(joined).stdout, "WAV data differs from the raw output")
        left = left_channel(pcm)
        start = 0
        for part_rate, hz in parts:
            frames = len(tones[part_rate][1]) // 4
            length = -(-frames * rate // part_rate)  # rounded up
            # The tone, away from the encoder's delay and padding at the part's ends.
            found = frequency(left[start + rate * 15 // 100:start + rate * 85 // 100], rate)
            self.assertAlmostEqual(found, hz, delta=hz * 0.002,
                                   msg=f"the part at {part_rate} Hz from frame {start}")
            start += length
        self.assertEqual(len(left), start, "the length of the whole")

    def test_against_sox(self):
        """sox as a yardstick: the converted part is sox's undithered conversion of the part
        decoded alone, within 16-bit rounding (104 dB measured; the first frame, which holds the
        end of the part before, aside)."""
        first, _ = make_tone(self.work, 44100, 1000)
        second, alone = make_tone(self.work, 48000, 1500)
        joined = self.work / "joined2.mp3"
        joined.write_bytes(first.read_bytes() + second.read_bytes())
        decoded = run(joined)
        self.assertEqual(decoded.returncode, 0)
        converted = subprocess.run(
            ["sox", "-D", "-t", "raw", "-e", "signed", "-b", "16", "-c", "2", "-r", "48000", "-",
             "-t", "raw", "-r", "44100", "-"], input=alone, capture_output=True, check=True,
            timeout=60).stdout
        ours = left_channel(decoded.stdout[len(run(first).stdout):])
        theirs = left_channel(converted)
        skip = 1152 * 44100 // 48000 + 1
        pairs = list(zip(ours[skip:], theirs[skip:]))
        self.assertGreater(len(pairs), 40000)
        noise = sum((a - b) ** 2 for a, b in pairs) or 1e-9
        snr = 10 * math.log10(sum(b * b for _, b in pairs) / noise)
        self.assertGreater(snr, 90, f"SNR against sox {snr:.1f} dB")


class Output(Mp3decTest):
    """A WAV file is written whole or not at all, and never over the input."""

    def setUp(self):
        for old in self.work.iterdir():
            old.unlink()
        self.mp3 = self.fixture("mp3/stereo48_cbr128.mp3").read_bytes()
        self.song = self.work / "song.mp3"
        self.song.write_bytes(self.mp3)

    def test_never_onto_the_input(self):
        link = self.work / "link.mp3"
        os.link(self.song, link)
        for name, target in (("same path", self.song), ("hard link", link)):
            with self.subTest(name):
                result = run(self.song, target)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(self.error_line(result), f"write {target}: it is the input file "
                                                          f"{self.song}; nothing was written")
                self.assertEqual(self.song.read_bytes(), self.mp3, "the input changed")

    def test_a_failed_decode_leaves_an_older_file(self):
        empty = self.work / "empty.mp3"
        empty.write_bytes(b"")
        kept = self.work / "kept.wav"
        kept.write_bytes(b"an older file")
        result = run(empty, kept)
        self.assertEqual((result.returncode, self.error_line(result)), (1, "EOF"))
        self.assertEqual(kept.read_bytes(), b"an older file")

    def test_a_whole_wav_replaces_an_older_file(self):
        replaced = self.work / "replaced.wav"
        replaced.write_bytes(b"x" * 1000000)
        result = run(self.song, replaced)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        pcm, rate = parse_wav(self, replaced.read_bytes())
        self.assertEqual(rate, 48000)
        self.assertTrue(pcm == run(self.song).stdout, "the replaced file is not the whole WAV")
        left = sorted(p.name for p in self.work.iterdir() if p.name.endswith(".tmp"))
        self.assertEqual(left, [], "temporary files left behind")


class Conventions(Mp3decTest):
    """Options, "-" for the standard streams, and names outside ASCII."""

    def setUp(self):
        self.song = self.fixture("mp3/stereo44_cbr128.mp3")
        self.pcm = run(self.song).stdout
        self.assertGreater(len(self.pcm), 0)

    def test_help_and_version_on_standard_output(self):
        usage = "usage: mp3dec IN.mp3 [OUT.wav]"
        cases = [  # (args, the start of standard output)
            (["--help"], usage),
            (["-h"], usage),
            (["--help", "a.mp3", "b.wav"], usage),
            (["--version"], f"mp3dec {project_version()}\n"),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                text = result.stdout.decode().replace("\r\n", "\n")
                self.assertTrue(text.startswith(want), f"{text!r}, want {want!r} first")
                if want == usage:
                    self.assertIn("--version", text)

    def test_wrong_usage(self):
        cases = [  # (args, the lines on standard error before the usage line)
            (["--bogus", self.song], ["mp3dec: unknown option --bogus"]),
            (["-x"], ["mp3dec: unknown option -x"]),
            (["--"], []),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                lines = result.stderr.decode().replace("\r\n", "\n").splitlines()
                self.assertEqual(lines[:-1], want)
                self.assertTrue(lines[-1].startswith("usage: mp3dec IN.mp3 [OUT.wav]"), lines)
                self.assertEqual(result.stdout, b"")

    def test_double_dash_ends_the_options(self):
        dashed = self.work / "-h.mp3"
        dashed.write_bytes(self.song.read_bytes())
        result = run("--", "-h.mp3", cwd=self.work)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertTrue(result.stdout == self.pcm, "-- -h.mp3 decodes the file -h.mp3")
        self.assert_error_names(run("--", "--help", cwd=self.work), "open --help: ")

    def test_standard_input(self):
        junk_before = self.fixture("mp3/mono44.mp3").read_bytes()
        from_offset = self.work / "offset.bin"
        from_offset.write_bytes(junk_before + self.song.read_bytes())
        empty = self.work / "empty.mp3"
        empty.write_bytes(b"")
        cases = [  # (what, how standard input is fed: a file at an offset or a pipe's bytes)
            ("a file", (self.song, 0)),
            ("a file read from its offset on", (from_offset, len(junk_before))),
            ("a pipe", self.song.read_bytes()),
        ]
        for what, source in cases:
            with self.subTest(what):
                result = self.run_with_input(source, "-")
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertTrue(result.stdout == self.pcm, "not the file's sound")
        for what, source in (("an empty file", (empty, 0)), ("an empty pipe", b"")):
            with self.subTest(what):
                result = self.run_with_input(source, "-")
                self.assertEqual((result.returncode, self.error_line(result)), (1, "EOF"))
        # Wine cannot tell the file behind a standard input that the Unix side redirected
        # (tools/wine-standins/stdin_identity.cpp shows it of a plain program), so the refusal
        # to write over it is seen on Linux only.
        if not is_windows_build():
            with self.subTest("onto its own file"):
                copy = self.work / "own.mp3"
                copy.write_bytes(self.song.read_bytes())
                result = self.run_with_input((copy, 0), "-", copy)
                self.assertEqual(self.error_line(result), f"write {copy}: it is the input file "
                                                           f"standard input; nothing was written")
                self.assertEqual(copy.read_bytes(), self.song.read_bytes(), "the input changed")

    def run_with_input(self, source, *args):
        if isinstance(source, bytes):
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                process = subprocess.Popen([*COMMAND, *map(str, args)], stdin=subprocess.PIPE,
                                           stdout=out, stderr=err)
                try:
                    process.stdin.write(source)
                except BrokenPipeError:
                    pass
                process.stdin.close()
                process.wait(timeout=60)
                out.seek(0)
                err.seek(0)
                return subprocess.CompletedProcess(args, process.returncode, out.read(), err.read())
        path, offset = source
        with open(path, "rb") as stdin:
            stdin.seek(offset)
            return run(*args, stdin=stdin)

    def test_wav_on_standard_output(self):
        with self.subTest("into a file: the header has the sizes"):
            result = run(self.song, "-", cwd=self.work)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            pcm, rate = parse_wav(self, result.stdout)
            self.assertEqual(rate, 44100)
            self.assertTrue(pcm == self.pcm)
            self.assertFalse((self.work / "-").exists(), "a file named - was written")
        with self.subTest("into a pipe, from a pipe"):
            result = run_into_pipe("-", "-", stdin=open(self.song, "rb"))
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            pcm, rate = parse_streamed_wav(self, result.stdout)
            self.assertTrue(pcm == self.pcm)

    def test_names_outside_ascii(self):
        folder = self.work / "日本語 Ünïcode"
        folder.mkdir(exist_ok=True)
        song = folder / "日本語.mp3"
        song.write_bytes(self.song.read_bytes())
        wav = folder / "音.wav"
        wav.unlink(missing_ok=True)
        # Wine gives a program the names of a Unix path through the locale's character set:
        # under the C locale it cannot, whatever the program does (wine cmd /c dir shows the
        # same), so the run has a UTF-8 locale, as a user with such names has.
        env = dict(os.environ, LC_ALL="C.UTF-8")
        raw = run(song, env=env)
        self.assertEqual((raw.returncode, raw.stderr), (0, b""))
        self.assertTrue(raw.stdout == self.pcm)
        result = run(song, wav, env=env)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertTrue(parse_wav(self, wav.read_bytes())[0] == self.pcm)
        missing = folder / "ない.mp3"
        self.assert_error_names(run(missing, env=env), f"open {missing}: ")


class Targets(Mp3decTest):
    """Outputs that are not regular files are written through and stay what they are."""

    @classmethod
    def setUpClass(cls):
        if is_windows_build():
            raise unittest.SkipTest("Linux's output targets; a Windows build has TargetsWindows")
        super().setUpClass()

    def setUp(self):
        for old in self.work.iterdir():
            old.unlink()
        self.song = self.fixture("mp3/stereo44_cbr128.mp3")
        self.pcm = run(self.song).stdout
        self.assertGreater(len(self.pcm), 0)

    def tearDown(self):
        left = sorted(p.name for p in self.work.iterdir() if p.name.endswith(".tmp"))
        self.assertEqual(left, [], "temporary files left behind")

    def decode_into(self, out, **kwargs):
        result = run(self.song, out, **kwargs)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        return result

    def test_devices(self):
        # The copy first, and the machine's own /dev/null only when the copy stayed a device:
        # an mp3dec that replaces device nodes must not replace the one that everything uses.
        copy = self.work / "null-copy"
        os.mknod(copy, 0o666 | stat.S_IFCHR, os.makedev(1, 3))  # as root: what /dev/null is
        for device in (copy, pathlib.Path("/dev/null")):
            before = os.stat(device)
            self.decode_into(device)
            after = os.stat(device)
            self.assertTrue(stat.S_ISCHR(after.st_mode), f"the device node {device} was replaced")
            self.assertEqual((after.st_ino, after.st_rdev), (before.st_ino, before.st_rdev))
        self.assertEqual(list(pathlib.Path("/dev").glob("null.mp3dec-*")), [])

    def test_fifo_with_a_reader(self):
        fifo = self.work / "fifo.wav"
        os.mkfifo(fifo)
        received = []
        # A daemon: a mp3dec that never opens the FIFO leaves the reader waiting in its open.
        reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()), daemon=True)
        reader.start()
        self.decode_into(fifo)
        reader.join(timeout=10)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the FIFO was replaced")
        self.assertEqual(len(received), 1, "the reader got no end of file")
        pcm, rate = parse_streamed_wav(self, received[0])
        self.assertEqual(rate, 44100)
        self.assertTrue(pcm == self.pcm, "the reader did not get the whole sound")

    def test_links(self):
        with self.subTest("to standard output, a pipe"):
            link = self.work / "stdout.wav"
            link.symlink_to("/dev/stdout")
            result = run_into_pipe(self.song, link)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            self.assertTrue(parse_streamed_wav(self, result.stdout)[0] == self.pcm)
            self.assertEqual(os.readlink(link), "/dev/stdout")
        with self.subTest("to standard output, a file: written through, with its sizes"):
            result = self.decode_into(link)
            self.assertTrue(parse_wav(self, result.stdout)[0] == self.pcm)
        for name, target in (("to a regular file", "target.wav"),
                             ("to a link to a regular file", "middle.wav"),
                             ("to a name not taken yet", "new.wav")):
            with self.subTest(name):
                (self.work / "target.wav").write_bytes(b"an older file")
                (self.work / "middle.wav").unlink(missing_ok=True)
                (self.work / "middle.wav").symlink_to("target.wav")
                (self.work / "new.wav").unlink(missing_ok=True)
                link = self.work / "link.wav"
                link.unlink(missing_ok=True)
                link.symlink_to(target)
                self.decode_into(link)
                self.assertEqual(os.readlink(link), target, "the link was replaced")
                final = self.work / ("new.wav" if target == "new.wav" else "target.wav")
                self.assertTrue(stat.S_ISREG(os.lstat(final).st_mode))
                self.assertTrue(parse_wav(self, final.read_bytes())[0] == self.pcm)


    def test_a_failed_rename_names_the_path_given(self):
        # An immutable file cannot be replaced even by root: the rename of the finished
        # temporary file fails, and the error names the link the user gave, not that file.
        target = self.work / "immutable.wav"
        target.write_bytes(b"an older file")
        link = self.work / "to-immutable.wav"
        link.symlink_to(target.name)
        subprocess.run(["chattr", "+i", target], check=True)
        try:
            result = run(self.song, link)
        finally:
            subprocess.run(["chattr", "-i", target], check=True)
        self.assertEqual((result.returncode, self.error_line(result)),
                         (1, f"write {link}: Operation not permitted"))
        self.assertEqual(target.read_bytes(), b"an older file")


class TargetsWindows(Mp3decTest):
    """Windows: the NUL device is written through; a link's target is replaced, the link kept."""

    @classmethod
    def setUpClass(cls):
        if not is_windows_build():
            raise unittest.SkipTest("Windows's output targets; a Linux build has Targets")
        super().setUpClass()

    def test_nul(self):
        song = self.fixture("mp3/stereo44_cbr128.mp3")
        for name in ("NUL", "nul"):
            with self.subTest(name):
                result = run(song, name)
                self.assertEqual((result.returncode, result.stderr), (0, b""))

    def test_link_to_a_regular_file(self):
        # Wine opens a Unix symbolic link as Windows opens one of its own: the final path of the
        # handle is the target's.
        song = self.fixture("mp3/stereo44_cbr128.mp3")
        target, link = self.work / "target.wav", self.work / "link.wav"
        target.write_bytes(b"an older file")
        link.unlink(missing_ok=True)
        link.symlink_to(target.name)
        result = run(song, link)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(os.readlink(link), target.name, "the link was replaced")
        self.assertTrue(parse_wav(self, target.read_bytes())[0] == run(song).stdout)
        self.assertEqual(sorted(p.name for p in self.work.iterdir()), ["link.wav", "target.wav"])


class OntoInput(Mp3decTest):
    """Whatever names the output (a path, a link, /dev/stdout, "-", standard output by default),
    mp3dec refuses it when it is the input's own file and leaves the input as it was; cat and cp
    refuse the same cases. Outputs on other files are written as before."""

    def setUp(self):
        for old in self.work.iterdir():
            old.unlink()
        self.mp3 = self.fixture("mp3/stereo44_cbr128.mp3").read_bytes()
        self.own = self.work / "own.mp3"

    def run_onto(self, command, out_mode, stdin_is_input=False, cwd=None):
        """Runs `command` with standard output on self.own opened in `out_mode` ("r+b" writes
        from its start, as `1<>own.mp3` does; "ab" appends, as `>>own.mp3`), or not at all
        (None), and standard input on self.own when `stdin_is_input`; self.own is fresh."""
        self.own.write_bytes(self.mp3)
        with tempfile.TemporaryFile() as spare, tempfile.TemporaryFile() as err, \
                open(self.own, "rb") as own_in, open(self.own, out_mode or "rb") as own_out:
            process = subprocess.run(list(map(str, command)),
                                     stdin=own_in if stdin_is_input else subprocess.DEVNULL,
                                     stdout=own_out if out_mode else spare, stderr=err,
                                     timeout=60, cwd=cwd)
            err.seek(0)
            return subprocess.CompletedProcess(command, process.returncode, b"", err.read())

    def assert_refused(self, result, out_name, in_name):
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.error_line(result), f"write {out_name}: it is the input file "
                                                  f"{in_name}; nothing was written")
        self.assertTrue(self.own.read_bytes() == self.mp3, "the input changed")

    def test_refused_as_cat_and_cp_refuse(self):
        # Wine cannot tell the file behind a standard output that the Unix side redirected
        # (tools/wine-standins/stdout_identity.cpp shows it of a plain program: error 6), so the
        # cases through standard output are seen on Linux only; Wine's own cmd redirects below.
        own, link = self.own, self.work / "link.wav"
        link.symlink_to(own.name)
        stdout_link = self.work / "stdout.wav"
        stdout_link.symlink_to("/dev/stdout")
        through_stdout = not is_windows_build()
        cases = [  # (what, mp3dec's arguments, standard output, standard input is the input,
                   #  the names in the error, the coreutil that refuses the same)
            ("WAV to its path", [own, own], None, False, (own, own), ["cp", own, own]),
            ("WAV to a link to it", [own, link], None, False, (link, own), ["cp", own, link]),
        ]
        if through_stdout:
            cases += [
                ("WAV to /dev/stdout", [own, "/dev/stdout"], "r+b", False, ("/dev/stdout", own),
                 ["cp", own, "/dev/stdout"]),
                ("WAV to a link to /dev/stdout", [own, stdout_link], "r+b", False,
                 (stdout_link, own), ["cp", own, stdout_link]),
                ("WAV to -", [own, "-"], "r+b", False, ("standard output", own), ["cat", own]),
                ("WAV to -, appended", [own, "-"], "ab", False, ("standard output", own),
                 ["cat", own]),
                ("WAV from - to -", ["-", "-"], "r+b", True, ("standard output", "standard input"),
                 ["cat", "-"]),
                ("raw to standard output", [own], "r+b", False, ("standard output", own),
                 ["cat", own]),
                ("raw to standard output, appended", [own], "ab", False, ("standard output", own),
                 ["cat", own]),
                ("raw from - to standard output", ["-"], "r+b", True,
                 ("standard output", "standard input"), ["cat", "-"]),
            ]
        for what, args, out_mode, stdin_is_input, (out_name, in_name), coreutil in cases:
            with self.subTest(what):
                result = self.run_onto([*COMMAND, *args], out_mode, stdin_is_input)
                self.assert_refused(result, out_name, in_name)
                theirs = self.run_onto(coreutil, out_mode, stdin_is_input)
                self.assertEqual(theirs.returncode, 1, f"{coreutil[0]}: {theirs.stderr!r}")
                self.assertTrue(self.own.read_bytes() == self.mp3, f"{coreutil[0]} changed it")
        if is_windows_build():
            # Redirections made by Wine's cmd are the system's own handles, which Wine can tell.
            # Unquoted: Wine passes cmd a quoted program name with its quotes escaped.
            exe = "Z:" + COMMAND[-1].replace("/", "\\")
            self.assertNotIn(" ", exe, "the build's path must be free of spaces for cmd")
            for what, line in (("raw, >>", f"{exe} own.mp3 >>own.mp3"),
                               ("WAV to -, >>", f"{exe} own.mp3 - >>own.mp3")):
                with self.subTest(what):
                    result = self.run_onto([*COMMAND[:-1], "cmd", "/c", line], None, cwd=self.work)
                    self.assert_refused(result, "standard output", "own.mp3")

    def test_other_files_are_still_written(self):
        # The same ways into another file: written with the sound, the input unchanged.
        other = self.work / "other.out"
        pcm = run(self.fixture("mp3/stereo44_cbr128.mp3")).stdout
        self.assertGreater(len(pcm), 0)
        cases = [([], "raw"), (["-"], "WAV")]
        if not is_windows_build():
            cases.append((["/dev/stdout"], "WAV"))
        for out_args, kind in cases:
            with self.subTest(out=out_args):
                self.own.write_bytes(self.mp3)
                other.write_bytes(b"")
                with open(other, "r+b") as out, tempfile.TemporaryFile() as err:
                    result = subprocess.run([*COMMAND, self.own, *out_args], stdout=out,
                                            stderr=err, stdin=subprocess.DEVNULL, timeout=60)
                    err.seek(0)
                    self.assertEqual((result.returncode, err.read()), (0, b""))
                written = other.read_bytes()
                self.assertTrue((written if kind == "raw" else parse_wav(self, written)[0]) == pcm)
                self.assertTrue(self.own.read_bytes() == self.mp3, "the input changed")

    def test_a_device_on_both_sides_is_no_file_to_write_over(self):
        # A device that is both input and output holds nothing a write could destroy: the
        # decoder's own failure comes, as before, and as `cat /dev/null >/dev/null` succeeds.
        device = "NUL" if is_windows_build() else "/dev/null"
        with self.subTest("as the output's name"):
            result = run(device, device)
            self.assertEqual((result.returncode, self.error_line(result)), (1, "EOF"))
        if not is_windows_build():
            with self.subTest("as standard output"), open(device, "wb") as null:
                result = subprocess.run([*COMMAND, device], stdout=null, stderr=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual((result.returncode, result.stderr), (1, b"EOF\n"))


if __name__ == "__main__":
    unittest.main()
