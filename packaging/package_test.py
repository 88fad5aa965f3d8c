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

The settings come from the environment: PACKAGES, the folder that tools/package.sh fills (one
pacelock-soundplayer_*_amd64.deb, one _arm64.deb and one -win64.zip in it), PACKAGES_WINE_PREFIX
(the Wine prefix that runs the .zip's programs) and PACKAGES_WORK (a scratch folder).
"""
import dataclasses
import email.utils
import glob
import gzip
import os
import re
import shutil
import subprocess
import types
import unittest
import zipfile

from testkit import pcm, settings, sound_server
from testkit.players import without_wine_alsa_lines

ARGS = None  # the packages and folders, set by setUpModule

PACKAGE = "pacelock-soundplayer"
TOOLS = ["Pacelock", "SoundPlayer", "mp3dec"]
DOC = f"usr/share/doc/{PACKAGE}"
DEB_FILES = {f"usr/bin/{tool}" for tool in TOOLS} | {
    f"usr/share/man/man1/{tool}.1.gz" for tool in TOOLS} | {
    f"{DOC}/{name}"
    for name in ("README.md", "LICENSE", "copyright", "changelog.gz", "examples/renderSound.mp3")}
DEPENDS = {"libasound2", "libc6"}


@dataclasses.dataclass(frozen=True)
class Architecture:
    """A Debian architecture: the ELF machine of its programs and how this machine runs them."""
    name: str
    elf_machine: int
    emulator: tuple


AMD64 = Architecture("amd64", 62, ())
# QEMU's user-mode emulator; "-L /" takes the loader and the libraries from Debian's multiarch
# arm64 packages, as the linux-arm64 preset's tests do (cmake/aarch64-linux-gnu.cmake).
ARM64 = Architecture("arm64", 183, ("qemu-aarch64", "-L", "/"))
ZIP_FILES = {"Pacelock.exe", "SoundPlayer.exe", "mp3dec.exe", "README.txt", "LICENSE.txt",
             "renderSound.mp3"}
USAGE = (b"Pacelock.exe\nUsage: Pacelock.exe [<parameter>] [<value>]\n\nThrottles process(es) by "
         b"percentage. Suspends and resumes processes for achieving this.\nParameter:\n"
         b"/C - throttling value from 1 to 100.\n/T - throttle process(es) PID(s).\n")
# DLLs that every 64-bit Windows has; anything else (MinGW's libstdc++-6.dll, libgcc_s_seh-1.dll,
# libwinpthread-1.dll, ...) would have to ship beside the executables.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "winmm.dll", "ntdll.dll", "user32.dll",
               "advapi32.dll", "shell32.dll", "ucrtbase.dll"}
SYSTEM_DLL_PATTERN = re.compile(r"api-ms-win-[a-z0-9-]+\.dll")


def one_file(folder, pattern):
    """The one file of `folder` that `pattern` names."""
    found = glob.glob(os.path.join(folder, pattern))
    if len(found) != 1:
        raise settings.MissingSetting(f"{folder} holds {len(found)} files {pattern}, want one "
                                      f"(bash tools/package.sh makes them)")
    return found[0]


def setUpModule():
    global ARGS
    packages = os.path.abspath(settings.required("PACKAGES"))
    ARGS = types.SimpleNamespace(
        deb=one_file(packages, f"{PACKAGE}_*_amd64.deb"),
        deb_arm64=one_file(packages, f"{PACKAGE}_*_arm64.deb"),
        zip=one_file(packages, f"{PACKAGE}-*-win64.zip"),
        wine_prefix=os.path.abspath(settings.required("PACKAGES_WINE_PREFIX")),
        work=os.path.abspath(settings.required("PACKAGES_WORK")))
    os.makedirs(ARGS.work, exist_ok=True)


def files_under(root):
    return {os.path.relpath(os.path.join(folder, name), root)
            for folder, _, names in os.walk(root) for name in names}


@dataclasses.dataclass
class Played:
    """How a player ended on a fresh null sink, and what reached the sink."""
    status: int
    out: bytes
    err: bytes
    capture: bytes


def play(command, folder, windows):
    """Runs a player in `folder` on a fresh null sink."""
    server = sound_server.Server(sound_server.SERVERS[0])
    try:
        process, capture = server.capture(
            lambda: subprocess.run(command, cwd=folder, env=server.env, capture_output=True,
                                   timeout=120),
            os.path.join(folder, "..", "capture.raw"))
    finally:
        server.stop()
    err = without_wine_alsa_lines(process.stderr) if windows else process.stderr
    return Played(process.returncode, process.stdout, err, capture)


def elf_machine(path):
    """The e_machine of a 64-bit little-endian ELF file, or None for anything else."""
    with open(path, "rb") as f:
        header = f.read(20)
    if len(header) < 20 or header[:6] != b"\x7fELF\x02\x01":
        return None
    return int.from_bytes(header[18:20], "little")


def gunzipped(path):
    """The text of a gzip file, or "" when there is none (the file list says so)."""
    try:
        with gzip.open(path, "rt") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def control_fields(deb):
    """The .deb's Architecture, Version and Depends fields by name."""
    return dict(line.split(": ", 1) for line in subprocess.run(
        ["dpkg-deb", "-f", deb, "Architecture", "Version", "Depends"],
        capture_output=True, text=True, check=True).stdout.splitlines())


def unpacked_deb(deb, arch):
    """The .deb unpacked into a fresh scratch root, as `dpkg -x` does."""
    root = os.path.join(ARGS.work, f"deb-{arch.name}")
    shutil.rmtree(root, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    return root


def decoded_chime(root, arch):
    """The .deb's mp3dec's decoding of its bundled chime."""
    wav = os.path.join(ARGS.work, f"deb-{arch.name}-demo.wav")
    subprocess.run([*arch.emulator, os.path.join(root, "usr/bin/mp3dec"),
                    os.path.join(root, DOC, "examples", "renderSound.mp3"), wav], check=True,
                   timeout=120)
    return pcm.read_wav_pcm(wav)


class DebTests:
    """The tests of one .deb; each subclass names it and its architecture."""
    arch = None

    @classmethod
    def deb(cls):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.root = unpacked_deb(cls.deb(), cls.arch)
        cls.fields = control_fields(cls.deb())

    def test_holds_the_tools_their_pages_and_documents_only(self):
        files = files_under(self.root)
        self.assertEqual(files, DEB_FILES,
                         f"holds {sorted(files ^ DEB_FILES)} unexpectedly (or lacks them)")

    def test_control_fields(self):
        """Its architecture, ALSA and the C library as its only dependencies, and the amd64
        .deb's version."""
        depends = {re.match(r"\s*([^\s(]+)", item).group(1)
                   for item in self.fields["Depends"].split(",")}
        self.assertEqual((self.fields["Architecture"], depends), (self.arch.name, DEPENDS))
        self.assertEqual(self.fields["Version"], control_fields(ARGS.deb)["Version"])

    def test_programs_are_of_its_architecture(self):
        for tool in TOOLS:
            with self.subTest(tool):
                self.assertEqual(elf_machine(os.path.join(self.root, "usr/bin", tool)),
                                 self.arch.elf_machine)

    def test_lintian_finds_no_error_and_no_warning(self):
        """Debian's package checker reports no error and no warning (its notes are allowed)."""
        result = subprocess.run(["lintian", "--fail-on", "error,warning", "--tag-display-limit",
                                 "0", self.deb()], capture_output=True, text=True, timeout=600)
        complaints = [line for line in result.stdout.splitlines() if re.match(r"[EW]: ", line)]
        self.assertTrue(result.returncode == 0 and not complaints,
                        f"lintian status {result.returncode}: {complaints or result.stderr}")

    def test_pages_and_changelog_carry_its_version_and_release_date(self):
        version = self.fields["Version"]
        changelog = gunzipped(os.path.join(self.root, DOC, "changelog.gz"))
        top = re.match(rf"{PACKAGE} \((\S+)\) ", changelog)
        signed = re.search(r"^ -- .+>  (.+)$", changelog, re.M)
        with self.subTest("changelog"):
            self.assertTrue(top is not None and top.group(1) == version and signed is not None,
                            f"changelog starts {changelog[:60]!r}, want version {version}")
        date = (email.utils.parsedate_to_datetime(signed.group(1)).date().isoformat()
                if signed else None)
        for tool in TOOLS:
            with self.subTest(f"{tool}.1"):
                page = os.path.join(self.root, f"usr/share/man/man1/{tool}.1.gz")
                header = gunzipped(page).split("\n")[0]
                self.assertEqual(header,
                                 f'.TH {tool.upper()} 1 {date} "{tool} {version}" "User Commands"')

    def test_pacelock_prints_the_usage(self):
        usage = subprocess.run([*self.arch.emulator, os.path.join(self.root, "usr/bin/Pacelock")],
                               capture_output=True, timeout=30)
        self.assertEqual((usage.returncode, usage.stdout, usage.stderr), (2, USAGE, b""))

    def test_soundplayer_plays_the_chime_as_its_mp3dec_decodes_it(self):
        reference = decoded_chime(self.root, self.arch)
        played = play([*self.arch.emulator, os.path.join(self.root, "usr/bin/SoundPlayer")],
                      os.path.join(self.root, DOC, "examples"), False)
        self.assertEqual((played.status, played.out, played.err), (0, b"", b""))
        problems = pcm.exact_problems(played.capture, reference)
        self.assertFalse(problems, "\n".join(problems))


class DebAmd64(DebTests, unittest.TestCase):
    arch = AMD64

    @classmethod
    def deb(cls):
        return ARGS.deb


class DebArm64(DebTests, unittest.TestCase):
    arch = ARM64

    @classmethod
    def deb(cls):
        return ARGS.deb_arm64


def imported_dlls(exe):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True,
                          text=True, check=True).stdout
    return re.findall(r"DLL Name: (\S+)", dump)


class Zip(unittest.TestCase):
    """The .zip, of the amd64 .deb's version."""

    @classmethod
    def setUpClass(cls):
        cls.version = control_fields(ARGS.deb)["Version"]
        cls.want_name = f"{PACKAGE}-{cls.version}-win64"
        cls.unpacked = os.path.join(ARGS.work, "zip")
        shutil.rmtree(cls.unpacked, ignore_errors=True)
        with zipfile.ZipFile(ARGS.zip) as z:
            z.extractall(cls.unpacked)
        cls.folder = os.path.join(cls.unpacked, cls.want_name)

    def test_named_by_the_version(self):
        self.assertEqual(os.path.basename(ARGS.zip), f"{self.want_name}.zip")

    def test_holds_one_folder_of_the_executables_readme_license_and_chime(self):
        self.assertEqual(os.listdir(self.unpacked), [self.want_name])
        files = files_under(self.folder)
        self.assertEqual(files, ZIP_FILES,
                         f"holds {sorted(files ^ ZIP_FILES)} unexpectedly (or lacks them)")

    def test_executables_import_only_windows_own_dlls(self):
        for exe in sorted(name for name in files_under(self.folder) if name.endswith(".exe")):
            with self.subTest(exe):
                dlls = imported_dlls(os.path.join(self.folder, exe))
                self.assertNotEqual(dlls, [], "no import table found")
                foreign = [dll for dll in dlls if dll.lower() not in SYSTEM_DLLS
                           and not SYSTEM_DLL_PATTERN.fullmatch(dll.lower())]
                self.assertEqual(foreign, [], "imports DLLs that Windows does not have")

    def test_readme_is_for_windows_and_carries_the_version(self):
        with open(os.path.join(self.folder, "README.txt"), "rb") as f:
            readme = f.read()
        self.assertTrue(b"SoundPlayer.exe" in readme and b"Ctrl+C" in readme,
                        "README.txt is not the one for Windows")
        self.assertIn(f"\nVersion {self.version}, released ".encode(), readme)

    def test_soundplayer_exe_plays_the_chime(self):
        """Under Wine, into the null sink, as much of the amd64 .deb's mp3dec's decoding as
        Wine delivers (see pcm.wine_capture_problems)."""
        reference = decoded_chime(unpacked_deb(ARGS.deb, AMD64), AMD64)
        wine = [os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake",
                             "wine-run.sh"), ARGS.wine_prefix]
        played = play([*wine, os.path.join(self.folder, "SoundPlayer.exe")], self.folder, True)
        self.assertEqual((played.status, played.out, played.err), (0, b"", b""))
        problems = pcm.wine_capture_problems(".zip SoundPlayer.exe", played.capture, reference)
        self.assertFalse(problems, "\n".join(problems))
