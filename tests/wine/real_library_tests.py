"""The real library for 32-bit Windows (pnglib\\vorl.dll) under Wine: through
the console with the real dialog, and through the command line vorl.exe,
every format and every error the Linux library gives, checked against the
Linux build's pictures and messages for the same files."""

import json
import os
import random
import re
import shutil
import subprocess
import unittest

import wine_support as support
from wine_support import address_line, hex32, pause_line, run_timeout, wine_test, write_file, z_path

linux_build = os.environ.get("VORL_LINUX_BUILD_DIR", os.path.join(support.repo, "build"))
linux_vorl = os.path.join(linux_build, "bin", "vorl")
picture_check = os.path.join(linux_build, "test_bin", "picture_check")
fixtures = os.path.join(linux_build, "fixtures")
shared_fixtures = os.path.join(os.path.dirname(support.repo), "shared", "fixtures")


def fixture(name):
    return os.path.join(fixtures, name)


def setUpModule():
    for needed in (linux_vorl, picture_check, os.path.join(fixtures, "fixtures.done")):
        if not os.path.exists(needed):
            raise support.setup_error(f"'{needed}' is missing: build {linux_build} and run its ctest step "
                                      "'fixtures' first (scripts/test-wine does both)")


def noise(count, seed=1234):
    return random.Random(seed).randbytes(count)


def run_program(command, **kwargs):
    """Status and standard error, line ends made plain, of a program run to its end."""
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=run_timeout, **kwargs)
    return done.returncode, done.stderr.decode("utf-8", "replace").replace("\r\n", "\n")


def error_lines(stderr):
    """The command line's messages, without its progress lines."""
    return [line for line in stderr.split("\n") if line.startswith("vorl: ") and not re.fullmatch(r"vorl: *\d+%", line)]


def pictures_agree(test, windows_png, linux_png):
    """The plot areas alike as two builds of the transforms draw them: 0.1
    levels apart on average, at most 4 in any pixel and more than 2 in no
    more than 0.1 % of them; the line picture_check printed."""
    done = subprocess.run([picture_check, "compare-builds", windows_png, linux_png], capture_output=True, text=True,
                          timeout=run_timeout)
    test.assertEqual(done.returncode, 0, "the Windows and the Linux pictures differ: " + done.stdout + done.stderr)
    return done.stdout.strip()


def brightest_hz(png):
    done = subprocess.run([picture_check, "tone", png], capture_output=True, text=True, timeout=run_timeout)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return [float(value) for value in done.stdout.split()]


class real_library_test(wine_test):

    def windows(self, *arguments, program=None):
        """vorl.exe run under Wine with these arguments: status, standard error."""
        return run_program(["wine", program or support.session.command_line_exe, *arguments],
                           env=support.session.env)

    def linux(self, *arguments):
        # Its own home and cache, as the Windows runs have.
        return run_program([linux_vorl, *arguments], env=support.session.env)

    def render_both(self, source, name):
        """The picture of `source` from both libraries, in this case's folder."""
        folder = os.path.join(self.case, name)
        os.makedirs(folder)
        audio = os.path.join(folder, os.path.basename(source))
        shutil.copyfile(source, audio)
        windows_png = os.path.join(folder, "windows.png")
        linux_png = os.path.join(folder, "linux.png")
        status, errors = self.windows(z_path(audio), z_path(windows_png))
        self.assertEqual(status, 0, errors)
        self.assertTrue(os.path.isfile(windows_png), "no picture written")
        status, errors = self.linux(audio, linux_png)
        self.assertEqual(status, 0, errors)
        return windows_png, linux_png


class the_built_files(unittest.TestCase):
    """32-bit programs and libraries that need no DLL beyond Windows' own (the
    runtime, threads and every library linked in), the libraries exporting
    their entry under its plain name."""

    windows_own_dlls = {"kernel32.dll", "msvcrt.dll", "comdlg32.dll", "ole32.dll", "user32.dll",
                        "advapi32.dll", "bcrypt.dll"}

    @classmethod
    def setUpClass(cls):
        cls.headers = {}
        objdump = shutil.which("i686-w64-mingw32-objdump")
        if objdump is None:
            raise AssertionError("i686-w64-mingw32-objdump is not installed")
        session = support.session
        for name, path in (("vorl_console.exe", session.console_exe), ("vorl.exe", session.command_line_exe),
                           ("pnglib\\vorl.dll", os.path.join(session.real_library, "vorl.dll")),
                           ("the stand-in vorl.dll", session.test_library)):
            cls.headers[name] = subprocess.run([objdump, "-p", path], capture_output=True, text=True,
                                               check=True).stdout

    def test_every_file_is_32_bit_x86(self):
        for name, headers in self.headers.items():
            with self.subTest(name):
                self.assertRegex(headers, r"(?m)file format pei-i386$", "not a 32-bit x86 file")

    def test_the_programs_are_console_programs(self):
        for name in ("vorl_console.exe", "vorl.exe"):
            with self.subTest(name):
                self.assertRegex(self.headers[name], r"(?m)^Subsystem\s+0+3\s+\(Windows CUI\)")

    def test_everything_needs_only_windows_own_dlls(self):
        for name, headers in self.headers.items():
            with self.subTest(name):
                needed = re.findall(r"(?m)^\s*DLL Name: (\S+)", headers)
                self.assertTrue(needed, "no imports found")
                for dll in needed:
                    self.assertIn(dll.lower(), self.windows_own_dlls, "a bare Windows does not have it")

    def test_ffmpegs_buffers_come_from_the_librarys_own_allocator_not_msvcrts_heap(self):
        # See generator/system/ffmpeg_memory_win32.cpp.
        imports = re.search(r"(?ms)^\s*DLL Name: msvcrt\.dll\n(.*?)(?:^\s*DLL Name:|\Z)",
                            self.headers["pnglib\\vorl.dll"])
        self.assertIsNotNone(imports, "pnglib\\vorl.dll imports nothing from msvcrt.dll")
        functions = re.findall(r"(?m)^\s+[0-9a-f]+\s+\d+\s+(\w+)$", imports.group(1))
        self.assertIn("malloc", functions)
        self.assertEqual([f for f in functions if f.startswith("_aligned_")], [])

    def test_the_libraries_export_their_entry_undecorated_and_alone(self):
        for name in ("pnglib\\vorl.dll", "the stand-in vorl.dll"):
            with self.subTest(name):
                table = re.search(r"\[Ordinal/Name Pointer\] Table\n(.*?)(?:\n\n|\Z)", self.headers[name], re.S)
                self.assertIsNotNone(table, "exports nothing")
                self.assertEqual(re.findall(r"\] (\S+)", table.group(1)), ["vorl_generate_spectrogram"])


class the_console_with_the_real_library(real_library_test):

    def progress_lines(self, run):
        """The lines between the entry's address and the result line."""
        return run.lines[1:-2]

    def test_a_flac_and_an_mpc_file_become_pictures_in_the_starting_folder(self):
        for name in ("tone.flac", "tone.mpc"):
            with self.subTest(name):
                home = self.make_home(name.replace(".", "_"), library="real")
                shutil.copyfile(fixture(name), os.path.join(home, name))
                run = self.choose(home, z_path(home) + "\\" + name)
                self.assertFalse(run.timed_out, run.output)
                self.assertEqual(run.status, 0)
                self.assertGreaterEqual(len(run.lines), 4, run.output)
                self.assertRegex(run.lines[0], "^" + address_line.pattern + "$")
                self.assertRegex(run.lines[-2], "^" + re.escape(f"generate file '{z_path(home)}\\") + hex32 +
                                 re.escape(".png' success!") + "$")
                self.assertRegex(run.lines[-1], "^" + pause_line.pattern + "$")
                percents = []
                for line in self.progress_lines(run):
                    found = re.fullmatch(r"percent=(\d+\.\d\d)%, size=100", line)
                    self.assertIsNotNone(found, f"not a progress line: {line!r}\n" + run.output)
                    percents.append(float(found.group(1)))
                self.assertEqual(percents, sorted(percents), "progress went back")
                self.assertEqual(run.lines[-3], "percent=100.00%, size=100")
                images = [f for f in os.listdir(home) if f.endswith(".png")]
                self.assertEqual(len(images), 1, "one picture in the starting folder")
                self.assertEqual(z_path(os.path.join(home, images[0])), self.printed_image_path(run))
                # 3 kHz on the left, 5 kHz on the right, each within a row or two.
                left, right = brightest_hz(os.path.join(home, images[0]))
                self.assertAlmostEqual(left, 3000, delta=150)
                self.assertAlmostEqual(right, 5000, delta=150)

    def test_a_damaged_file_reports_its_cause_and_leaves_no_picture(self):
        home = self.make_home(library="real")
        with open(fixture("tone.tta"), "rb") as f:
            content = f.read()
        # The header survives; every frame after it is noise.
        write_file(os.path.join(home, "broken.tta"), content[:256] + noise(len(content) - 256))
        run = self.choose(home, z_path(home) + "\\broken.tta")
        self.assertFalse(run.timed_out, run.output)
        self.assertEqual(run.status, 0)
        _, linux_errors = self.linux(os.path.join(home, "broken.tta"), os.path.join(self.case, "linux.png"))
        linux_message = error_lines(linux_errors)[0][len("vorl: "):]
        expected = linux_message.replace(os.path.join(home, "broken.tta"), z_path(home) + "\\broken.tta")
        self.assertIn("damaged", expected)
        self.assertEqual([line for line in run.lines if line.startswith("error occurred.")],
                         [f"error occurred.({expected})"], run.output)
        self.assertRegex(run.lines[-2], "^" + re.escape(f"generate file '{z_path(home)}\\") + hex32 +
                         re.escape(".png' fail!") + "$")
        self.assertEqual(sorted(os.listdir(home)), ["broken.tta", "pnglib", "vorl_console.exe"])


class every_format(real_library_test):
    """Each format the Linux library reads gives the Linux library's picture."""

    formats = [
        # what, file, from the shared samples
        ("AAC in ADTS", "tone.aac", False),
        ("AAC in M4A", "tone.m4a", False),
        ("Monkey's Audio", "mac-399.ape", True),
        ("FLAC", "tone.flac", False),
        ("MP3", "tone.mp3", False),
        ("Musepack SV8", "tone.mpc", False),
        ("Musepack SV7", "click.mpc", True),
        ("Ogg Vorbis", "tone.ogg", False),
        ("TTA", "tone.tta", False),
        ("WAV", "tone.wav", False),
        ("WMA 1", "tone_v1.wma", False),
        ("WMA 2", "tone_v2.wma", False),
        ("WMA Lossless", "lossless.wma", True),
        ("WavPack", "tone.wv", False),
        ("5.1 FLAC at 48 kHz", "surround_5_1_48k.flac", False),
        ("8-bit WAV at 8 kHz", "mono_8k_u8.wav", False),
        ("24-bit WAV at 192 kHz", "mono_192k_s24.wav", False),
    ]

    def test_each_format_gives_the_linux_picture(self):
        for what, name, shared in self.formats:
            with self.subTest(what):
                source = os.path.join(shared_fixtures, name) if shared else fixture(name)
                if not os.path.isfile(source):
                    self.skipTest(f"{source} is not here (the shared samples are absent)")
                windows_png, linux_png = self.render_both(source, name.replace(".", "_"))
                pictures_agree(self, windows_png, linux_png)

    def test_a_name_in_the_ansi_code_page_is_read_and_written_as_given(self):
        # Wine hands the program its arguments in the ANSI code page (1252
        # here): "ö" and "é" arrive as single bytes, not as UTF-8.
        windows_png, linux_png = self.render_both(fixture("tone.flac"), "code_page")
        folder = os.path.dirname(windows_png)
        os.rename(os.path.join(folder, "tone.flac"), os.path.join(folder, "Björk café.flac"))
        status, errors = self.windows(z_path(folder) + "\\Björk café.flac", z_path(folder) + "\\Björk café.png")
        self.assertEqual(status, 0, errors)
        written = os.path.join(folder, "Björk café.png")
        self.assertTrue(os.path.isfile(written), "no picture under the name given: " + str(os.listdir(folder)))
        pictures_agree(self, written, linux_png)
        # The title is the file's name as the user sees it.
        with open(written, "rb") as f:
            content = f.read()
        self.assertIn("Björk café.flac".encode("latin-1"), content, "the name in the picture is not as given")

    def test_labels_fall_back_to_the_shipped_font_and_prefer_a_windows_one(self):
        fonts = os.path.join(support.session.env["WINEPREFIX"], "drive_c", "windows", "Fonts")
        present = [name for name in os.listdir(fonts) if name.lower() in ("segoeui.ttf", "arial.ttf", "tahoma.ttf")]
        if present:
            self.skipTest(f"this Wine has Windows fonts of its own: {present}")
        source = fixture("tone.flac")
        windows_png, linux_png = self.render_both(source, "shipped")
        # Both are labelled in DejaVu Sans: every pixel alike outside the plots too.
        self.assertRegex(pictures_agree(self, windows_png, linux_png), r"; 0 other pixels differ$")
        arial = os.path.join(fonts, "arial.ttf")
        shutil.copyfile("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", arial)
        try:
            windows_png, linux_png = self.render_both(source, "windows_font")
        finally:
            os.remove(arial)
        summary = pictures_agree(self, windows_png, linux_png)
        self.assertNotRegex(summary, r"; 0 other pixels differ$", "the labels did not change to the system's font")

    def test_without_any_font_the_result_says_so(self):
        app = os.path.join(self.case, "app")
        os.makedirs(os.path.join(app, "pnglib"))
        shutil.copyfile(support.session.command_line_exe, os.path.join(app, "vorl.exe"))
        shutil.copyfile(os.path.join(support.session.real_library, "vorl.dll"), os.path.join(app, "pnglib", "vorl.dll"))
        output = os.path.join(self.case, "out.png")
        status, errors = self.windows(z_path(fixture("tone.flac")), z_path(output),
                                      program=os.path.join(app, "vorl.exe"))
        self.assertEqual(status, 14, errors)
        self.assertIn("no font for the labels was found", errors)
        self.assertIn(z_path(app) + "\\pnglib\\fonts\\DejaVuSans.ttf", errors)
        self.assertFalse(os.path.exists(output))


class the_errors(real_library_test):
    """The results and messages of the Linux library, the paths in Windows' form."""

    def cases(self, folder):
        """name, input, output (Unix paths)"""
        out = os.path.join(folder, "out.png")
        write_file(os.path.join(folder, "empty.wav"), b"")
        write_file(os.path.join(folder, "noise.mp3"), noise(65536))
        write_file(os.path.join(folder, "list.m3u"), b"#EXTM3U\n#EXTINF:3,tone\n" + fixture("tone.wav").encode() + b"\n")
        write_file(os.path.join(folder, "live.m3u8"), b"#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n"
                   b"#EXTINF:3.0,\n" + fixture("tone.aac").encode() + b"\n#EXT-X-ENDLIST\n")
        os.mkdir(os.path.join(folder, "music.flac"))
        return [
            ("missing file", os.path.join(folder, "missing.flac"), out),
            ("folder as input", os.path.join(folder, "music.flac"), out),
            ("empty file", os.path.join(folder, "empty.wav"), out),
            ("random bytes", os.path.join(folder, "noise.mp3"), out),
            ("text playlist", os.path.join(folder, "list.m3u"), out),
            ("HLS playlist", os.path.join(folder, "live.m3u8"), out),
            ("a picture named .mp3", fixture("picture_named.mp3"), out),
            ("video without audio", fixture("video_only.mp4"), out),
            ("a header without samples", fixture("no_samples.wav"), out),
            ("output folder missing", fixture("tone.wav"), os.path.join(folder, "no_such_folder", "out.png")),
            ("output is a folder", fixture("tone.wav"), os.path.join(folder, "music.flac")),
        ]

    def test_each_error_gives_the_linux_result_and_message(self):
        folder = os.path.join(self.case, "files")
        os.mkdir(folder)
        for name, source, output in self.cases(folder):
            with self.subTest(name):
                before = sorted(os.listdir(folder))
                linux_status, linux_errors = self.linux(source, output)
                windows_status, windows_errors = self.windows(z_path(source), z_path(output))
                self.assertNotEqual(linux_status, 0)
                self.assertEqual(windows_status, linux_status, windows_errors)
                expected = [line.replace(source, z_path(source)).replace(output, z_path(output))
                            for line in error_lines(linux_errors)]
                # Folders are named as Windows names them.
                expected = [line.replace(os.path.dirname(output), z_path(os.path.dirname(output)))
                            for line in expected]
                self.assertEqual(error_lines(windows_errors), expected)
                self.assertEqual(sorted(os.listdir(folder)), before, "a file was left behind")


class the_analysis(real_library_test):
    """vorl.exe's --report over a folder: the pictures, the page and one JSON
    line per file, each holding the Linux build's verdicts and figures."""

    def test_a_report_holds_the_linux_analysis_of_each_file(self):
        folder = os.path.join(self.case, "library")
        os.makedirs(os.path.join(folder, "music"))
        for name in ("tone.flac", "music.mp3"):
            shutil.copyfile(fixture(name), os.path.join(folder, "music", name))
        status, errors = run_program(["wine", support.session.command_line_exe, "--report=report", "music"],
                                     env=support.session.env, cwd=folder)
        self.assertEqual(status, 0, errors)
        self.assertIn("vorl: the report is 'report\\index.html'", error_lines(errors))
        with open(os.path.join(folder, "report", "index.html"), encoding="utf-8") as page:
            self.assertIn("<h1>The analysis of 2 files</h1>", page.read())
        self.assertEqual(len(os.listdir(os.path.join(folder, "report", "images"))), 2)
        with open(os.path.join(folder, "report", "analysis.jsonl"), encoding="utf-8") as lines:
            windows = {json.loads(line)["file"].replace("\\", "/"): json.loads(line) for line in lines}
        status, errors = run_program([linux_vorl, "--jsonl=linux.jsonl", "-o", "linux", "music/tone.flac",
                                      "music/music.mp3"], cwd=folder)
        self.assertEqual(status, 0, errors)
        with open(os.path.join(folder, "linux.jsonl"), encoding="utf-8") as lines:
            linux = {json.loads(line)["file"]: json.loads(line) for line in lines}
        self.assertEqual(sorted(windows), sorted(linux))
        for name, expected in linux.items():
            with self.subTest(name):
                got = windows[name]
                self.assertEqual(got["format"], expected["format"])
                self.assertEqual(got["verdict"]["band_limit"], expected["verdict"]["band_limit"])
                self.assertEqual(got["verdict"]["suspicious"], expected["verdict"]["suspicious"])
                for figure in ("integrated_lufs", "true_peak_dbtp"):
                    self.assertAlmostEqual(got["loudness"][figure], expected["loudness"][figure], delta=0.05)


class the_safety(real_library_test):
    """What docs/safety.md promises where it applies on Windows: names in the
    ANSI code page kept through the JSON lines and the report, a JSON lines
    file that is not vorl's or is read-only refused and left as it was, and a
    standard stream the program was started without opened on NUL."""

    def run_in(self, folder, *arguments, shell_prefix=None):
        command = ["wine", support.session.command_line_exe, *arguments]
        if shell_prefix:
            command = ["/bin/sh", "-c", shell_prefix + ' && exec "$@"', "sh", *command]
        return run_program(command, env=support.session.env, cwd=folder)

    def music(self, name, files):
        folder = os.path.join(self.case, name)
        os.makedirs(os.path.join(folder, "music"))
        for source, target in files:
            shutil.copyfile(fixture(source), os.path.join(folder, "music", target))
        return folder

    def test_names_in_the_ansi_code_page_keep_their_characters_through_the_json_lines_and_the_page(self):
        # "é" and "è" are one byte each in code page 1252: the JSON and the
        # page carry them as UTF-8, and the two files stay two.
        folder = self.music("ansi", [("tone.flac", "café.flac"), ("tone.ogg", "cafè.flac")])
        status, errors = self.run_in(folder, "--report=report", "music")
        self.assertEqual(status, 0, errors)
        with open(os.path.join(folder, "report", "analysis.jsonl"), encoding="utf-8") as lines:
            objects = [json.loads(line) for line in lines]
        self.assertEqual(sorted(o["file"] for o in objects), sorted(["music\\café.flac", "music\\cafè.flac"]))
        self.assertFalse(any("file_bytes" in o for o in objects), "a name the code page holds needs no bytes")
        with open(os.path.join(folder, "report", "index.html"), "rb") as page:
            text = page.read().decode("utf-8")
        self.assertIn("class=\"file\">music\\<wbr>café.flac</td>", text)
        self.assertIn("class=\"file\">music\\<wbr>cafè.flac</td>", text)
        self.assertEqual(len(os.listdir(os.path.join(folder, "report", "images"))), 2)
        status, errors = self.run_in(folder, "--report=report", "music")
        self.assertEqual(status, 0, errors)
        self.assertTrue(any(line.startswith("vorl: 0 rendered, 2 up to date, 0 failed") for line in error_lines(errors)),
                        errors)

    def test_a_json_lines_file_not_vorls_or_read_only_is_refused_and_left_as_it_was(self):
        folder = self.music("refused", [("tone.flac", "a.flac"), ("tone.ogg", "b.ogg")])
        notes = os.path.join(folder, "notes.jsonl")
        write_file(notes, b"hello\n")
        status, errors = self.run_in(folder, "--jsonl=notes.jsonl", "-o", "out", "music\\a.flac", "music\\b.ogg")
        self.assertEqual(status, 1, errors)
        self.assertIn("vorl: cannot use 'notes.jsonl' for the JSON lines: it holds no line of vorl's analysis, and it "
                      "is not rewritten (name a new file, or one vorl wrote)", error_lines(errors))
        with open(notes, encoding="utf-8") as f:
            self.assertEqual(f.read(), "hello\n")
        kept = os.path.join(folder, "kept.jsonl")
        line = json.dumps({"file": "old.flac", "format": {}, "verdict": {}}) + "\n"
        write_file(kept, line.encode())
        os.chmod(kept, 0o444)
        status, errors = self.run_in(folder, "--jsonl=kept.jsonl", "-o", "out", "music\\a.flac", "music\\b.ogg")
        self.assertEqual(status, 1, errors)
        self.assertIn("vorl: cannot use 'kept.jsonl' for the JSON lines: it is read-only", error_lines(errors))
        with open(kept, encoding="utf-8") as f:
            self.assertEqual(f.read(), line)
        self.assertEqual(os.listdir(os.path.join(folder, "out")) if os.path.isdir(os.path.join(folder, "out")) else [],
                         [])

    def test_closed_standard_error_takes_no_file_of_the_run(self):
        folder = self.music("closed", [("tone.flac", "a.flac"), ("tone.ogg", "b.ogg")])
        status, errors = self.run_in(folder, "--jsonl=J.jsonl", "-o", "out", "music\\a.flac", "music\\b.ogg",
                                     shell_prefix="exec 2>&-")
        self.assertEqual(status, 0, errors)
        with open(os.path.join(folder, "J.jsonl"), encoding="utf-8") as lines:
            objects = [json.loads(line) for line in lines]
        self.assertEqual(len(objects), 2)
        for name in ("a.png", "b.png"):
            with open(os.path.join(folder, "out", name), "rb") as picture:
                content = picture.read()
            self.assertTrue(content.startswith(b"\x89PNG\r\n\x1a\n"), name)
            self.assertNotIn(b"vorl: ", content, "a line of progress went into " + name)
