#!/usr/bin/env python3
"""Decodes files with two builds of mp3dec and compares their outputs.

Usage: compare_decodes.py --reference MP3DEC FILE_OR_FOLDER... -- COMMAND...

The reference (e.g. the x86-64 build) and the other command (e.g. the arm64 build under
qemu-aarch64) decode every .mp3 and .bit file given or found in the folders, to raw PCM. They
must agree on the status, on the error text of a failure and on the sample count, and differ by
at most one 16-bit step in any sample. Prints the largest difference and the RMS per file; exits
with 1 when any file disagrees or when a file or folder is missing.
"""
import argparse
import array
import math
import os
import pathlib
import subprocess
import sys
import tempfile


def decode(command, path):
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = subprocess.run([*command, str(path)], stdout=out, stderr=err, timeout=600).returncode
        out.seek(0)
        err.seek(0)
        samples = array.array("h")
        samples.frombytes(out.read())
        if sys.byteorder != "little":
            samples.byteswap()
        return status, err.read().decode("utf-8", "replace"), samples


def inputs(names):
    files = []
    for name in names:
        path = pathlib.Path(name)
        if path.is_dir():
            found = sorted(p for p in path.iterdir() if p.suffix in (".mp3", ".bit"))
            if not found:
                raise SystemExit(f"no .mp3 or .bit files in {path}")
            files += found
        elif path.is_file():
            files.append(path)
        else:
            raise SystemExit(f"missing: {path}")
    return files


def main():
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    parser = argparse.ArgumentParser()
    parser.add_argument("--reference", required=True)
    parser.add_argument("inputs", nargs="+")
    args = parser.parse_args(argv[:split])
    command = argv[split + 1:]
    if not command:
        raise SystemExit("no command after --")
    if not os.access(args.reference, os.X_OK):
        raise SystemExit(f"the reference {args.reference} is missing: build it first (for the "
                         f"x86-64 one, bash tools/build.sh bench)")
    failures = 0
    for path in inputs(args.inputs):
        want_status, want_error, want = decode([args.reference], path)
        status, error, got = decode(command, path)
        problems = []
        if (status, error) != (want_status, want_error):
            problems.append(f"status {status} {error.strip()!r}, reference {want_status} "
                            f"{want_error.strip()!r}")
        if len(got) != len(want):
            problems.append(f"{len(got) // 2} sample frames, reference {len(want) // 2}")
        common = min(len(got), len(want))
        largest = 0
        squares = 0
        for a, b in zip(got, want):
            d = a - b
            if d:
                largest = max(largest, abs(d))
                squares += d * d
        rms = math.sqrt(squares / common) if common else 0.0
        if largest > 1:
            problems.append(f"a sample {largest} steps from the reference")
        print(f"{path.name:28} {len(got) // 2:9d} frames  status {status}  max {largest}  "
              f"rms {rms:.4f}{'  ' + '; '.join(problems) if problems else ''}", flush=True)
        failures += bool(problems)
    print(f"{'FAILED' if failures else 'passed'}: {failures} file(s) disagree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
