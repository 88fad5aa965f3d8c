#!/usr/bin/env python3
"""Black-box tests of mp3dec.

Usage: mp3dec_test.py errors|fixtures TESTDATA WORKDIR -- COMMAND...
COMMAND runs mp3dec (under an emulator for a Windows build). The fixtures group decodes every
.mp3 under TESTDATA both ways and ends with status 77 (skipped) when there is none.
"""
import os
import pathlib
import struct
import subprocess
import sys

SKIPPED = 77
FRAME_BYTES = 4608


def run(command, *args):
    return subprocess.run([*command, *map(str, args)], capture_output=True, timeout=60)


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
    check(rate in (32000, 44100, 48000) and byte_rate == rate * 4, f"rate {rate}/{byte_rate}")
    return data[44:]


def test_fixtures(command, testdata, workdir):
    fixtures = sorted(testdata.rglob("*.mp3"))
    if not fixtures:
        print(f"no .mp3 fixtures in {testdata}: skipped")
        return SKIPPED
    decoded = 0
    for number, fixture in enumerate(fixtures):
        raw = run(command, fixture)
        wav_path = workdir / f"{number}-{fixture.stem}.wav"
        wav_path.unlink(missing_ok=True)
        wav = run(command, fixture, wav_path)
        check(raw.returncode == wav.returncode and raw.stderr == wav.stderr,
              f"{fixture.name}: raw and WAV runs differ: {raw.stderr!r} / {wav.stderr!r}")
        if raw.returncode == 1:
            error_line(raw)
            check(raw.stdout == b"" or len(raw.stdout) % FRAME_BYTES == 0, "whole frames")
        else:
            check(raw.returncode == 0 and raw.stderr == b"", f"{fixture.name}: {raw.stderr!r}")
            decoded += 1
        if wav_path.exists():
            pcm = parse_wav(wav_path.read_bytes())
            check(pcm == raw.stdout, f"{fixture.name}: WAV data differs from the raw output "
                                     f"({len(pcm)} and {len(raw.stdout)} bytes)")
    check(decoded > 0, "no fixture decoded")
    good = next(f for f in fixtures if run(command, f).returncode == 0)
    result = run(command, good, workdir / "no-such-dir" / "out.wav")
    check(result.returncode == 1 and error_line(result).startswith("open "), "unwritable output")
    print(f"{decoded} of {len(fixtures)} fixtures decoded; the rest failed alike in both modes")
    return 0


def main():
    group, testdata, workdir = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    command = sys.argv[sys.argv.index("--") + 1:]
    workdir.mkdir(parents=True, exist_ok=True)
    try:
        if group == "errors":
            test_errors(command, workdir)
            return 0
        return test_fixtures(command, testdata, workdir)
    except AssertionError as failure:
        print(f"FAIL: {failure}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
