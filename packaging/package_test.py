#!/usr/bin/env python3
"""Checks the packages as a user meets them.

The .deb is unpacked into a scratch root (as `dpkg -x` does): it holds the three tools, their
manual pages and documents and nothing else, its Pacelock prints the usage from bin/, and its
SoundPlayer plays the bundled chime into a private PulseAudio null sink. The .zip is unpacked:
it holds the three executables, README.txt, LICENSE.txt and the chime, its executables import
no DLL outside Windows' own, and SoundPlayer.exe started in that folder under Wine plays the
chime into the null sink with status 0.

Usage: package_test.py --deb FILE --zip FILE --wine-prefix DIR --work DIR
Ends with 0 when every check passes, 1 otherwise.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "player_test"))
import soundplayer_test as player  # noqa: E402  (the null sink, capture and comparison helpers)

PACKAGE = "pacelock-soundplayer"
TOOLS = ["Pacelock", "SoundPlayer", "mp3dec"]
DEB_FILES = {f"usr/bin/{tool}" for tool in TOOLS} | {
    f"usr/share/man/man1/{tool}.1.gz" for tool in TOOLS} | {
    f"usr/share/doc/{PACKAGE}/{name}"
    for name in ("README.md", "LICENSE", "copyright", "examples/renderSound.mp3")}
ZIP_FILES = {"Pacelock.exe", "SoundPlayer.exe", "mp3dec.exe", "README.txt", "LICENSE.txt",
             "renderSound.mp3"}
USAGE = (b"Pacelock.exe\nUsage: Pacelock.exe [<parameter>] [<value>]\n\nThrottles process(es) by "
         b"percentage. Suspends and resumes processes for achieving this.\nParameter:\n"
         b"/C - throttling value from 1 to 100.\n/T - throttle process(es) PID(s).\n")
# DLLs that every 64-bit Windows has; anything else (MinGW's libstdc++-6.dll, libgcc_s_seh-1.dll,
# libwinpthread-1.dll, ...) would have to ship beside the executables.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "winmm.dll", "ntdll.dll", "user32.dll",
               "advapi32.dll", "ucrtbase.dll"}
SYSTEM_DLL_PATTERN = re.compile(r"api-ms-win-[a-z0-9-]+\.dll")


def files_under(root):
    return {os.path.relpath(os.path.join(folder, name), root)
            for folder, _, names in os.walk(root) for name in names}


def play(command, folder, windows):
    """Runs a player in `folder` on a fresh null sink; returns status, out, err, capture."""
    pulse = player.Pulse(os.path.join(folder, "..", "capture.raw"))
    try:
        process = subprocess.run(command, cwd=folder, env=pulse.env, capture_output=True,
                                 timeout=120)
        capture = pulse.captured()
    finally:
        pulse.stop()
    err = process.stderr
    if windows:  # Wine's own ALSA lines, see soundplayer_test.Tool.own
        err = b"".join(line for line in err.splitlines(keepends=True)
                       if not line.startswith(b"ALSA lib "))
    return process.returncode, process.stdout, err, capture


def check_deb(deb, work):
    root = os.path.join(work, "deb-root")
    shutil.rmtree(root, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    files = files_under(root)
    player.check(files == DEB_FILES, f".deb: holds {sorted(files ^ DEB_FILES)} unexpectedly "
                                     f"(or lacks them)")
    fields = subprocess.run(["dpkg-deb", "-f", deb, "Depends", "Maintainer", "Description"],
                            capture_output=True, text=True, check=True).stdout
    player.check("libasound2" in fields, f".deb: no libasound2 among its dependencies: {fields}")
    player.check("libmpg123" not in fields and "libavcodec" not in fields,
                 f".deb: depends on a benchmark's library: {fields}")

    usage = subprocess.run([os.path.join(root, "usr/bin/Pacelock")], capture_output=True,
                           timeout=10)
    player.check(usage.returncode == 2 and usage.stdout == USAGE and usage.stderr == b"",
                 f".deb Pacelock: status {usage.returncode}, stdout {usage.stdout!r}")

    examples = os.path.join(root, f"usr/share/doc/{PACKAGE}/examples")
    wav = os.path.join(work, "deb-demo.wav")
    subprocess.run([os.path.join(root, "usr/bin/mp3dec"), os.path.join(examples, "renderSound.mp3"),
                    wav], check=True, timeout=60)
    reference = player.read_wav_pcm(wav)
    status, out, err, capture = play([os.path.join(root, "usr/bin/SoundPlayer")], examples, False)
    player.check(status == 0 and out == b"" and err == b"",
                 f".deb SoundPlayer: status {status}, stdout {out!r}, stderr {err!r}")
    player.check_capture(".deb SoundPlayer", capture, reference, False)
    return reference


def imported_dlls(exe):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True,
                          text=True, check=True).stdout
    return re.findall(r"DLL Name: (\S+)", dump)


def check_zip(archive, work, wine_prefix, reference):
    unpacked = os.path.join(work, "zip")
    shutil.rmtree(unpacked, ignore_errors=True)
    with zipfile.ZipFile(archive) as z:
        z.extractall(unpacked)
    tops = os.listdir(unpacked)
    if not player.check(len(tops) == 1, f".zip: {tops} at the top, want one folder"):
        return
    folder = os.path.join(unpacked, tops[0])
    files = files_under(folder)
    player.check(files == ZIP_FILES, f".zip: holds {sorted(files ^ ZIP_FILES)} unexpectedly "
                                     f"(or lacks them)")
    for exe in sorted(name for name in files if name.endswith(".exe")):
        dlls = imported_dlls(os.path.join(folder, exe))
        player.check(dlls != [], f"{exe}: no import table found")
        foreign = [dll for dll in dlls
                   if dll.lower() not in SYSTEM_DLLS and not SYSTEM_DLL_PATTERN.fullmatch(dll.lower())]
        player.check(not foreign, f"{exe}: imports DLLs that Windows does not have: {foreign}")

    with open(os.path.join(folder, "README.txt"), "rb") as f:
        readme = f.read()
    player.check(b"SoundPlayer.exe" in readme and b"Ctrl+C" in readme, "README.txt for Windows")

    wine = [os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake", "wine-run.sh"),
            wine_prefix]
    status, out, err, capture = play([*wine, os.path.join(folder, "SoundPlayer.exe")], folder, True)
    player.check(status == 0 and out == b"" and err == b"",
                 f".zip SoundPlayer.exe: status {status}, stdout {out!r}, stderr {err!r}")
    player.check_capture(".zip SoundPlayer.exe", capture, reference, True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--zip", required=True)
    parser.add_argument("--wine-prefix", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    work = os.path.abspath(args.work)
    reference = check_deb(os.path.abspath(args.deb), work)
    deb_failures = len(player.failures)
    check_zip(os.path.abspath(args.zip), work, os.path.abspath(args.wine_prefix), reference)
    zip_failures = len(player.failures) - deb_failures
    failed = (deb_failures > 0) + (zip_failures > 0)
    print(f"packages: {2 - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
