"""The Windows download as `cpack -G ZIP` makes it in the build folder:
vorl-VERSION-win32.zip and, beside it, vorl-VERSION-win32-debug.zip.  What
the zip holds, its files stripped with their debugging information in the
other, and both programs run from it unpacked into a folder whose path has
spaces and letters outside ASCII, as a user starts them, drawing the Linux
library's pictures."""

import os
import re
import shutil
import subprocess
import unittest
import zipfile
import zlib

import real_library_tests as real
import wine_support as support
from wine_support import address_line, hex32, pause_line, wine_test, z_path

# Strictly under 8 MB: what a user downloads is mostly this file.
library_size_limit = 8_000_000

# Code page 1252 has these letters, so the programs see the folder under
# its own name in their narrow strings.
download_folder = "Téléchargements de Zoë"
music_folder = "Musique d'été"


def setUpModule():
    real.setUpModule()


def build_version():
    with open(os.path.join(support.session.build, "CMakeCache.txt"), encoding="utf-8") as cache:
        found = re.search(r"(?m)^CMAKE_PROJECT_VERSION:STATIC=(\S+)$", cache.read())
    if not found:
        raise support.setup_error("the Windows build's CMakeCache.txt names no project version")
    return found.group(1)


def download_paths():
    """The two zips of this build and the folder both unpack into."""
    version = build_version()
    top = f"vorl-{version}-win32"
    programs = os.path.join(support.session.build, top + ".zip")
    debug = os.path.join(support.session.build, top + "-debug.zip")
    for path in (programs, debug):
        if not os.path.isfile(path):
            raise AssertionError(f"'{path}' is missing: run cpack -G ZIP in {support.session.build} "
                                 "(scripts/test-wine does)")
    return programs, debug, top


def files_in(archive):
    """The files of a zip (not its folders), checked to stay inside the folder they unpack into."""
    with zipfile.ZipFile(archive) as z:
        names = [info.filename for info in z.infolist() if not info.is_dir()]
    for name in names:
        parts = name.split("/")
        if name.startswith("/") or "\\" in name or ".." in parts or ":" in name:
            raise AssertionError(f"{archive}: '{name}' would unpack outside its folder")
    return names


def unpack(archive, folder):
    files_in(archive)
    with zipfile.ZipFile(archive) as z:
        z.extractall(folder)


def objdump(*arguments):
    return subprocess.run(["i686-w64-mingw32-objdump", *arguments], capture_output=True, text=True,
                          check=True).stdout


def section_names(path):
    return re.findall(r"(?m)^\s*\d+ (\.\S+)\s", objdump("-h", path))


def debuglink(path, scratch):
    """The file name and CRC-32 that the .gnu_debuglink section records."""
    dumped = os.path.join(scratch, os.path.basename(path) + ".link")
    subprocess.run(["i686-w64-mingw32-objcopy", "--dump-section", ".gnu_debuglink=" + dumped, path,
                    dumped + ".copy"], capture_output=True, check=True)
    with open(dumped, "rb") as f:
        content = f.read()
    name = content.split(b"\0", 1)[0].decode()
    return name, int.from_bytes(content[-4:], "little")


class the_zip(unittest.TestCase):
    """What the two zips hold, read from the files themselves."""

    @classmethod
    def setUpClass(cls):
        cls.programs_zip, cls.debug_zip, cls.top = download_paths()
        cls.scratch = os.path.join(support.session.path("cases"), "the_zip")
        os.makedirs(cls.scratch, exist_ok=True)
        unpack(cls.programs_zip, cls.scratch)
        unpack(cls.debug_zip, cls.scratch)
        cls.folder = os.path.join(cls.scratch, cls.top)

    def test_it_holds_the_programs_the_library_its_font_the_licence_and_a_readme(self):
        expected = ["LICENSE", "README.txt", "pnglib/fonts/DejaVuSans-LICENSE.txt", "pnglib/fonts/DejaVuSans.ttf",
                    "pnglib/vorl.dll", "vorl.exe", "vorl_console.exe"]
        self.assertEqual(sorted(files_in(self.programs_zip)), [self.top + "/" + name for name in expected])
        self.assertEqual(sorted(files_in(self.debug_zip)),
                         [self.top + "/" + name for name in
                          ("pnglib/vorl.dll.debug", "vorl.exe.debug", "vorl_console.exe.debug")])
        for shipped, source in (("LICENSE", os.path.join(support.repo, "LICENSE")),
                                ("pnglib/fonts/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
                                ("pnglib/fonts/DejaVuSans-LICENSE.txt", "/usr/share/doc/fonts-dejavu-core/copyright")):
            with self.subTest(shipped), open(os.path.join(self.folder, shipped), "rb") as a, open(source, "rb") as b:
                self.assertEqual(a.read(), b.read(), f"not the same as {source}")

    def test_the_programs_and_the_library_are_stripped_and_the_library_is_under_8_mb(self):
        size = os.path.getsize(os.path.join(self.folder, "pnglib", "vorl.dll"))
        self.assertLess(size, library_size_limit, f"pnglib\\vorl.dll is {size} bytes")
        for name in ("vorl_console.exe", "vorl.exe", "pnglib/vorl.dll"):
            with self.subTest(name):
                shipped = section_names(os.path.join(self.folder, name))
                self.assertIn(".text", shipped)
                self.assertEqual([s for s in shipped if s.startswith(".debug")], [], "debugging information left in")
                self.assertIn(".debug_info", section_names(os.path.join(self.folder, name + ".debug")))

    def test_each_file_links_to_its_debug_file_by_name_and_checksum(self):
        for name in ("vorl_console.exe", "vorl.exe", "pnglib/vorl.dll"):
            with self.subTest(name):
                linked, crc = debuglink(os.path.join(self.folder, name), self.scratch)
                self.assertEqual(linked, os.path.basename(name) + ".debug")
                with open(os.path.join(self.folder, name + ".debug"), "rb") as f:
                    self.assertEqual(crc, zlib.crc32(f.read()), "the debug file is not the one linked")

    def test_the_debug_file_names_the_entrys_function_and_source(self):
        # What a crash report's address is turned into: the entry's address
        # in the shipped library, looked up in its debug file.
        library = os.path.join(self.folder, "pnglib", "vorl.dll")
        headers = objdump("-p", library)
        base = int(re.search(r"(?m)^ImageBase\s+([0-9a-fA-F]+)$", headers).group(1), 16)
        rva = int(re.search(r"\[\s*0\] \+base\[\s*1\] ([0-9a-f]+) Export RVA", headers).group(1), 16)
        done = subprocess.run(["i686-w64-mingw32-addr2line", "-f", "-e", library + ".debug", hex(base + rva)],
                              capture_output=True, text=True, check=True)
        function, place = done.stdout.split("\n")[:2]
        self.assertEqual(function, "vorl_generate_spectrogram")
        self.assertRegex(place, r"generator/entry\.cpp:\d+$")

    def test_the_readme_has_windows_line_ends_and_every_exit_status(self):
        with open(os.path.join(self.folder, "README.txt"), "rb") as f:
            content = f.read()
        self.assertGreater(content.count(b"\r\n"), 50)
        self.assertEqual(content.count(b"\n"), content.count(b"\r\n"), "a line ends without CR")
        self.assertEqual(content.count(b"\r"), content.count(b"\r\n"), "a CR without LF")
        text = content.decode("ascii").replace("\r\n", "\n")
        self.assertTrue(text.startswith(f"vorl {build_version()} for Windows"), text[:80])
        for what in ("vorl_console.exe", "vorl.exe -r -o", "pnglib\\fonts\\", "LICENSE",
                     f"vorl-{build_version()}-win32-debug.zip"):
            self.assertIn(what, text)
        # Each result of the library that vorl.exe can end with, by its
        # value in the header (a stop asked for ends by the signal instead).
        with open(os.path.join(support.repo, "generator", "include", "vorl.h"), encoding="utf-8") as header:
            results = dict(re.findall(r"\b(vorl_[a-z_]+) = (\d+)", header.read()))
        self.assertEqual(len(results), 18)
        del results["vorl_interrupted"]
        statuses = re.search(r"\nvorl\.exe with one audio file:\n\n(.*?)\n\n", text, re.S)
        self.assertIsNotNone(statuses, "no list of statuses for one file")
        listed = re.findall(r"(?m)^ +(\d+)  \S", statuses.group(1))
        self.assertEqual(listed, sorted(results.values(), key=int))
        batch = re.search(r"\nvorl\.exe with several files, or with -r:\n\n(.*?)\n\n", text, re.S)
        self.assertIsNotNone(batch, "no list of statuses for several files")
        self.assertEqual(re.findall(r"(?m)^ +(\d+)  \S", batch.group(1)), ["0", "1", "20"])


class the_unpacked_download(real.real_library_test):
    """Both programs run from the zip unpacked where a user keeps downloads."""

    def unpack_download(self):
        programs_zip, _, top = download_paths()
        downloads = os.path.join(self.case, download_folder)
        unpack(programs_zip, downloads)
        return downloads, os.path.join(downloads, top)

    def no_windows_fonts(self):
        fonts = os.path.join(support.session.env["WINEPREFIX"], "drive_c", "windows", "Fonts")
        return not any(name.lower() in ("segoeui.ttf", "arial.ttf", "tahoma.ttf") for name in os.listdir(fonts))

    def test_the_console_started_from_it_draws_the_linux_picture_in_its_folder(self):
        downloads, app = self.unpack_download()
        music = os.path.join(self.case, "music")
        os.mkdir(music)
        shutil.copyfile(real.fixture("tone.flac"), os.path.join(music, "tone.flac"))
        run = self.choose(app, z_path(music) + "\\tone.flac")
        self.assertFalse(run.timed_out, run.output)
        self.assertEqual(run.status, 0)
        # The console prints its folder in the code page, as Windows hands it over.
        with open(run.stdout_path, "rb") as f:
            lines = f.read().decode("cp1252").replace("\r\n", "\n").split("\n")
        if lines[-1] == "":
            lines.pop()
        self.assertRegex(lines[0], "^" + address_line.pattern + "$")
        self.assertEqual(lines[-3], "percent=100.00%, size=100", "\n".join(lines))
        self.assertRegex(lines[-2], "^" + re.escape(f"generate file '{z_path(app)}\\") + hex32 +
                         re.escape(".png' success!") + "$")
        self.assertRegex(lines[-1], "^" + pause_line.pattern + "$")
        pictures = [name for name in os.listdir(app) if name.endswith(".png")]
        self.assertEqual(len(pictures), 1, f"one picture in {app}: {os.listdir(app)}")
        linux_png = os.path.join(self.case, "linux.png")
        status, errors = self.linux(os.path.join(music, "tone.flac"), linux_png)
        self.assertEqual(status, 0, errors)
        summary = real.pictures_agree(self, os.path.join(app, pictures[0]), linux_png)
        if self.no_windows_fonts():
            # Labelled in the zip's own font, found under that folder's name.
            self.assertRegex(summary, r"; 0 other pixels differ$")

    def test_vorl_exe_in_it_draws_a_folder_into_another_with_r_and_o(self):
        downloads, app = self.unpack_download()
        music = os.path.join(downloads, music_folder)
        os.makedirs(os.path.join(music, "live"))
        shutil.copyfile(real.fixture("tone.flac"), os.path.join(music, "tone.flac"))
        shutil.copyfile(real.fixture("tone.mp3"), os.path.join(music, "live", "chanson été.mp3"))
        # From a Command Prompt in the unpacked folder, with paths relative to it.
        status, errors = real.run_program(["wine", os.path.join(app, "vorl.exe"), "-r", "-o", "images",
                                           "..\\" + music_folder], env=support.session.env, cwd=app)
        self.assertEqual(status, 0, errors)
        drawn = sorted(os.path.relpath(os.path.join(folder, name), os.path.join(app, "images"))
                       for folder, _, names in os.walk(os.path.join(app, "images")) for name in names)
        self.assertEqual(drawn, [os.path.join("live", "chanson été.png"), "tone.png"])
        # The Linux build over the same folder the same way, so that each
        # file is cut among the same number of workers.
        linux_images = os.path.join(self.case, "linux images")
        status, errors = self.linux("-r", "-o", linux_images, music)
        self.assertEqual(status, 0, errors)
        for picture in drawn:
            with self.subTest(picture):
                real.pictures_agree(self, os.path.join(app, "images", picture), os.path.join(linux_images, picture))
