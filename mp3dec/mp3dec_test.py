#!/usr/bin/env python3
"""Black-box tests of mp3dec.

Usage: mp3dec_test.py errors|fixtures|output TESTDATA WORKDIR -- COMMAND...
COMMAND runs mp3dec (under an emulator for a Windows build). The fixtures group decodes a few
fixtures of TESTDATA both ways; the output group writes WAV files over other files and onto the
input; a missing fixture fails the test.
"""
import os
import pathlib
import struct
import subprocess
import sys
import tempfile

FRAME_BYTES = 4608


def run(command, *args):
    # Output goes through files, not pipes: Wine's first start leaves helper processes behind
    # that inherit the pipes and would keep them open long after mp3dec has ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.run([*command, *map(str, args)], stdout=out, stderr=err, timeout=60)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(process.args, process.returncode, out.read(), err.read())


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def error_line(result):
    text = result.stderr.decode("utf-8", "replace")
    check(text.endswith("\n") and text.count("\n") == 1, f"want one line on stderr, got {text!r}")
    return text[:-1]


def test_errors(command, workdir):
    for args in ([], ["a.mp3", "b.wav", "c"]):
        result = run(command, *args)
        check(result.returncode == 2, f"args {args}: status {result.returncode}, want 2")
        check(error_line(result).startswith("usage: mp3dec IN.mp3 [OUT.wav]"), "usage line")

    missing = workdir / "missing.mp3"
    empty = workdir / "empty.mp3"
    empty.write_bytes(b"")
    cases = [  # (args, expected start of the error line)
        ([missing], f"open {missing}: "),
        ([missing, workdir / "missing.wav"], f"open {missing}: "),
        ([empty], "EOF"),
        ([empty, workdir / "empty.wav"], "EOF"),
    ]
    for args, want in cases:
        result = run(command, *args)
        check(result.returncode == 1, f"{args}: status {result.returncode}, want 1")
        line = error_line(result)
        check(line.startswith(want) and len(line) > len(want) or line == want,
              f"{args}: error {line!r}, want {want!r}")
        check(result.stdout == b"", f"{args}: nothing on stdout")
    check(not (workdir / "missing.wav").exists() and not (workdir / "empty.wav").exists(),
          "no WAV file is created when the input cannot be decoded")


def parse_wav(data):
    check(len(data) >= 44, "WAV shorter than its header")
    riff, riff_size, wave, fmt, fmt_size = struct.unpack_from("<4sI4s4sI", data, 0)
    tag, channels, rate, byte_rate, align, bits = struct.unpack_from("<HHIIHH", data, 20)
    data_tag, data_size = struct.unpack_from("<4sI", data, 36)
    check((riff, wave, fmt, data_tag) == (b"RIFF", b"WAVE", b"fmt ", b"data"), "chunk tags")
    check(riff_size == len(data) - 8, f"RIFF size {riff_size}, file {len(data)}")
    check(data_size == len(data) - 44, f"data size {data_size}, file {len(data)}")
    check((fmt_size, tag, channels, bits, align) == (16, 1, 2, 16, 4), "16-bit stereo PCM")
    check(byte_rate == rate * 4, f"byte rate {byte_rate} at {rate} Hz")
    return data[44:], rate


# (fixture under TESTDATA, sample rate, whether it decodes to its end)
FIXTURES = [
    ("mp3/stereo44_cbr128.mp3", 44100, True),
    ("mp3/stereo48_cbr128.mp3", 48000, True),
    ("mp3/mono44.mp3", 44100, True),
    ("mp3/mpeg2_later.mp3", 48000, False),  # fails after some sound: the WAV keeps that sound
]


def test_fixtures(command, testdata, workdir):
    present = [(testdata / name, rate, whole) for name, rate, whole in FIXTURES]
    missing = [str(path) for path, _, _ in present if not path.exists()]
    check(not missing, f"fixtures missing: {', '.join(missing)}")
    for fixture, rate, whole in present:
        raw = run(command, fixture)
        wav_path = workdir / (fixture.stem + ".wav")
        wav_path.unlink(missing_ok=True)
        wav = run(command, fixture, wav_path)
        want_status = 0 if whole else 1
        check(raw.returncode == want_status and wav.returncode == want_status,
              f"{fixture.name}: status {raw.returncode}/{wav.returncode}, want {want_status}")
        check(raw.stderr == wav.stderr, f"{fixture.name}: {raw.stderr!r} / {wav.stderr!r}")
        if whole:
            check(raw.stderr == b"", f"{fixture.name}: {raw.stderr!r}")
        else:
            error_line(raw)
        check(len(raw.stdout) > 0 and len(raw.stdout) % FRAME_BYTES == 0,
              f"{fixture.name}: {len(raw.stdout)} bytes of sound, want whole frames")
        pcm, wav_rate = parse_wav(wav_path.read_bytes())
        check(wav_rate == rate, f"{fixture.name}: WAV rate {wav_rate}, want {rate}")
        check(pcm == raw.stdout, f"{fixture.name}: WAV data differs from the raw output "
                                 f"({len(pcm)} and {len(raw.stdout)} bytes)")
    result = run(command, present[0][0], workdir / "no-such-dir" / "out.wav")
    check(result.returncode == 1 and error_line(result).startswith("open "), "unwritable output")
    return 0


def test_output(command, testdata, workdir):
    """A WAV file is written whole or not at all, and never over the input."""
    source = testdata / "mp3" / "stereo48_cbr128.mp3"
    check(source.exists(), f"fixture missing: {source}")
    mp3 = source.read_bytes()
    for old in workdir.iterdir():
        old.unlink()
    song = workdir / "song.mp3"
    song.write_bytes(mp3)
    link = workdir / "link.mp3"
    os.link(song, link)
    for name, target in (("same path", song), ("hard link", link)):
        result = run(command, song, target)
        check(result.returncode == 1, f"{name}: status {result.returncode}, want 1")
        # (A Windows build ends its line with \r\n.)
        check(error_line(result).rstrip("\r") == f"write {target}: it is the input file {song}; "
                                                 "nothing was written", f"{name}: {result.stderr!r}")
        check(song.read_bytes() == mp3, f"{name}: the input changed")

    empty = workdir / "empty.mp3"
    empty.write_bytes(b"")
    kept = workdir / "kept.wav"
    kept.write_bytes(b"an older file")
    result = run(command, empty, kept)
    check(result.returncode == 1 and error_line(result).rstrip("\r") == "EOF",
          f"empty input: {result}")
    check(kept.read_bytes() == b"an older file", "a failed decode left the older file as it was")

    replaced = workdir / "replaced.wav"
    replaced.write_bytes(b"x" * 1000000)
    result = run(command, song, replaced)
    check(result.returncode == 0 and result.stderr == b"", f"replace: {result.stderr!r}")
    pcm, rate = parse_wav(replaced.read_bytes())
    check(rate == 48000 and pcm == run(command, song).stdout, "the replaced file is the whole WAV")
    left = sorted(p.name for p in workdir.iterdir() if p.name.endswith(".tmp"))
    check(not left, f"temporary files left behind: {left}")
    return 0


def main():
    group, testdata, workdir = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    command = sys.argv[sys.argv.index("--") + 1:]
    workdir.mkdir(parents=True, exist_ok=True)
    try:
        if group == "errors":
            test_errors(command, workdir)
            return 0
        if group == "output":
            return test_output(command, testdata, workdir)
        return test_fixtures(command, testdata, workdir)
    except AssertionError as failure:
        print(f"FAIL: {failure}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
