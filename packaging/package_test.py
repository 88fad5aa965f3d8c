#!/usr/bin/env python3
"""Checks the packages as a user meets them.

Each .deb (amd64 and arm64) is unpacked into a scratch root (as `dpkg -x` does): it holds the
three tools for its architecture, their manual pages and documents and nothing else, it depends
on ALSA and the C library only, Debian's checker lintian finds no error and no warning in it,
its manual pages and changelog carry its version, its Pacelock prints the usage from bin/ and its
SoundPlayer plays the bundled chime into a private PulseAudio null sink, exactly as its own mp3dec
decodes it (the arm64 programs under qemu-aarch64). The .zip is unpacked: it is named by the same
version, it holds the three executables, README.txt (with that version), LICENSE.txt and the
chime, its executables import no DLL outside Windows' own, and SoundPlayer.exe started in that
folder under Wine plays the chime into the null sink with status 0.

Usage: package_test.py --deb FILE --deb-arm64 FILE --zip FILE --wine-prefix DIR --work DIR
Ends with 0 when every check passes, 1 otherwise.
"""
import argparse
import email.utils
import gzip
import os
import re
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "SoundPlayer"))
import soundplayer_test as player  # noqa: E402  (the null sink, capture and comparison helpers)

PACKAGE = "pacelock-soundplayer"
TOOLS = ["Pacelock", "SoundPlayer", "mp3dec"]
DOC = f"usr/share/doc/{PACKAGE}"
DEB_FILES = {f"usr/bin/{tool}" for tool in TOOLS} | {
    f"usr/share/man/man1/{tool}.1.gz" for tool in TOOLS} | {
    f"{DOC}/{name}"
    for name in ("README.md", "LICENSE", "copyright", "changelog.gz", "examples/renderSound.mp3")}
DEPENDS = {"libasound2", "libc6"}
# Debian architecture: the ELF machine of its programs and how this machine runs them.
ARCHITECTURES = {
    "amd64": (62, []),
    # QEMU's user-mode emulator; "-L /" takes the loader and the libraries from Debian's multiarch
    # arm64 packages, as the linux-arm64 preset's tests do (cmake/aarch64-linux-gnu.cmake).
    "arm64": (183, ["qemu-aarch64", "-L", "/"]),
}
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
    server = player.Server(player.SERVERS[0])
    try:
        process, capture = server.capture(
            lambda: subprocess.run(command, cwd=folder, env=server.env, capture_output=True,
                                   timeout=120),
            os.path.join(folder, "..", "capture.raw"))
    finally:
        server.stop()
    err = process.stderr
    if windows:  # Wine's own ALSA lines, see soundplayer_test.Tool.own
        err = b"".join(line for line in err.splitlines(keepends=True)
                       if not line.startswith(b"ALSA lib "))
    return process.returncode, process.stdout, err, capture


def elf_machine(path):
    """The e_machine of a 64-bit little-endian ELF file, or None for anything else."""
    with open(path, "rb") as f:
        header = f.read(20)
    if len(header) < 20 or header[:6] != b"\x7fELF\x02\x01":
        return None
    return int.from_bytes(header[18:20], "little")


def check_lintian(name, deb):
    """Debian's package checker reports no error and no warning (its notes are allowed)."""
    result = subprocess.run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0",
                             deb], capture_output=True, text=True, timeout=600)
    complaints = [line for line in result.stdout.splitlines() if re.match(r"[EW]: ", line)]
    player.check(result.returncode == 0 and not complaints,
                 f"{name}: lintian status {result.returncode}: {complaints or result.stderr}")


def gunzipped(path):
    """The text of a gzip file, or "" when there is none (the file list says so)."""
    try:
        with gzip.open(path, "rt") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def check_stamps(name, root, version):
    """The manual pages and the changelog carry the package's version and one release date."""
    changelog = gunzipped(os.path.join(root, DOC, "changelog.gz"))
    top = re.match(rf"{PACKAGE} \((\S+)\) ", changelog)
    signed = re.search(r"^ -- .+>  (.+)$", changelog, re.M)
    player.check(top is not None and top.group(1) == version and signed is not None,
                 f"{name}: changelog starts {changelog[:60]!r}, want version {version}")
    date = email.utils.parsedate_to_datetime(signed.group(1)).date().isoformat() if signed else None
    for tool in TOOLS:
        header = gunzipped(os.path.join(root, f"usr/share/man/man1/{tool}.1.gz")).split("\n")[0]
        want = f'.TH {tool.upper()} 1 {date} "{tool} {version}" "User Commands"'
        player.check(header == want, f"{name}: {tool}.1 starts {header!r}, want {want!r}")


def check_deb(deb, arch, work, version=None):
    """Checks one .deb (of `version`, when given); returns its version and its mp3dec's
    decoding of the chime."""
    name = f"{arch} .deb"
    machine, emulator = ARCHITECTURES[arch]
    root = os.path.join(work, f"deb-{arch}")
    shutil.rmtree(root, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    files = files_under(root)
    player.check(files == DEB_FILES, f"{name}: holds {sorted(files ^ DEB_FILES)} unexpectedly "
                                     f"(or lacks them)")
    fields = dict(line.split(": ", 1) for line in subprocess.run(
        ["dpkg-deb", "-f", deb, "Architecture", "Version", "Depends"],
        capture_output=True, text=True, check=True).stdout.splitlines())
    depends = {re.match(r"\s*([^\s(]+)", item).group(1) for item in fields["Depends"].split(",")}
    player.check(fields["Architecture"] == arch and depends == DEPENDS,
                 f"{name}: Architecture {fields['Architecture']}, Depends {fields['Depends']}; "
                 f"want {arch} and {sorted(DEPENDS)}")
    for tool in TOOLS:
        found = elf_machine(os.path.join(root, "usr/bin", tool))
        player.check(found == machine, f"{name}: {tool} is ELF machine {found}, want {machine}")
    player.check(version in (None, fields["Version"]),
                 f"{name}: version {fields['Version']}, want {version}")
    check_lintian(name, deb)
    check_stamps(name, root, fields["Version"])

    bin_dir = os.path.join(root, "usr/bin")
    usage = subprocess.run([*emulator, os.path.join(bin_dir, "Pacelock")], capture_output=True,
                           timeout=30)
    player.check(usage.returncode == 2 and usage.stdout == USAGE and usage.stderr == b"",
                 f"{name} Pacelock: status {usage.returncode}, stdout {usage.stdout!r}")

    examples = os.path.join(root, DOC, "examples")
    wav = os.path.join(work, f"deb-{arch}-demo.wav")
    subprocess.run([*emulator, os.path.join(bin_dir, "mp3dec"),
                    os.path.join(examples, "renderSound.mp3"), wav], check=True, timeout=120)
    reference = player.read_wav_pcm(wav)
    status, out, err, capture = play([*emulator, os.path.join(bin_dir, "SoundPlayer")], examples,
                                     False)
    player.check(status == 0 and out == b"" and err == b"",
                 f"{name} SoundPlayer: status {status}, stdout {out!r}, stderr {err!r}")
    player.check_capture(f"{name} SoundPlayer", capture, reference, False)
    return fields["Version"], reference


def imported_dlls(exe):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True,
                          text=True, check=True).stdout
    return re.findall(r"DLL Name: (\S+)", dump)


def check_zip(archive, work, wine_prefix, version, reference):
    want_name = f"{PACKAGE}-{version}-win64"
    player.check(os.path.basename(archive) == f"{want_name}.zip",
                 f".zip: named {os.path.basename(archive)}, want {want_name}.zip")
    unpacked = os.path.join(work, "zip")
    shutil.rmtree(unpacked, ignore_errors=True)
    with zipfile.ZipFile(archive) as z:
        z.extractall(unpacked)
    tops = os.listdir(unpacked)
    if not player.check(tops == [want_name], f".zip: {tops} at the top, want {want_name}/"):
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
    player.check(f"\nVersion {version}, released ".encode() in readme,
                 f"README.txt: no line \"Version {version}, released ...\"")

    wine = [os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake", "wine-run.sh"),
            wine_prefix]
    status, out, err, capture = play([*wine, os.path.join(folder, "SoundPlayer.exe")], folder, True)
    player.check(status == 0 and out == b"" and err == b"",
                 f".zip SoundPlayer.exe: status {status}, stdout {out!r}, stderr {err!r}")
    player.check_capture(".zip SoundPlayer.exe", capture, reference, True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True, help="the amd64 .deb")
    parser.add_argument("--deb-arm64", required=True)
    parser.add_argument("--zip", required=True)
    parser.add_argument("--wine-prefix", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    work = os.path.abspath(args.work)
    failed = 0

    def group(check, *arguments):
        nonlocal failed
        before = len(player.failures)
        result = check(*arguments)
        failed += len(player.failures) > before
        return result

    version, reference = group(check_deb, os.path.abspath(args.deb), "amd64", work)
    group(check_deb, os.path.abspath(args.deb_arm64), "arm64", work, version)
    group(check_zip, os.path.abspath(args.zip), work, os.path.abspath(args.wine_prefix), version,
          reference)
    print(f"packages: {3 - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
