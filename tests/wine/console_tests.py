"""vorl_console.exe with the stand-in library (pnglib\\vorl.dll from
tests/test_generator), which records what it is handed and reports what it
is told: the console's exact lines, its calls to Windows, the dialog."""

import os
import re
import shutil
import subprocess
import time
import unittest

import wine_support as support
from wine_support import (address_line, dialog_trace, folder_shown, hex32, notice_is_open, open_dialog,
                          pause_line, run_timeout, selection_changed, wait_until, window_timeout, wine_test,
                          write_file, z_path)


class the_generator_file_handling(wine_test):
    def test_the_windows_file_operations_pass_their_checks(self):
        # Temporary file, replacing rename, input checks: run by a small
        # program of their own, one "ok" line per check.
        self.assertTrue(os.path.isfile(support.session.file_ops_check), f"{support.session.file_ops_check} was not built")
        folder = os.path.join(self.case, "folder")
        os.mkdir(folder)
        done = subprocess.run(["wine", support.session.file_ops_check, z_path(folder)], env=support.session.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=run_timeout)
        output = done.stdout.decode("utf-8", "replace").replace("\r", "")
        self.assertEqual(done.returncode, 0, "file_ops_check reported a failure:\n" + output)
        self.assertRegex(output, r"(?m)^ok ", "file_ops_check printed no checks")
        self.assertNotRegex(output, r"(?m)^FAILED ")


class console(wine_test):

    def test_a_full_run_prints_the_exact_lines_and_hands_the_library_its_paths(self):
        cases = [
            # name, input file, environment, the reports' lines, outcome
            ("success", "tone.wav",
             {"VORL_TEST_RESULT": "0", "VORL_TEST_PROGRESS": "0,0.5,1", "VORL_TEST_ERRORS": "a|NULL|b"},
             ["percent=0.00%, size=100", "percent=50.00%, size=100", "percent=100.00%, size=100",
              "error occurred.(a)", "error occurred.((null))", "error occurred.(b)"],
             "success"),
            ("failure, no size context", "song.flac",
             {"VORL_TEST_RESULT": "1", "VORL_TEST_PROGRESS": "0.25", "VORL_TEST_NULL_SIZE": "1",
              "VORL_TEST_ERRORS": "cannot decode"},
             ["percent=25.00%, size=0", "error occurred.(cannot decode)"],
             "fail"),
        ]
        for name, input_file, environment, reports, outcome in cases:
            with self.subTest(name):
                home = self.make_home(name.split(",")[0])
                write_file(os.path.join(home, input_file), b"RIFF")
                home_win = z_path(home)
                run = self.choose(home, home_win + "\\" + input_file, **environment)
                self.assert_lines(run, [address_line, *reports, self.image_line(home_win, outcome),
                                        pause_line])
                self.assertEqual(run.status, 0)
                self.assertEqual(run.record.get("count"), "3")
                self.assertEqual(run.record.get("argv[0]"), "vorl")
                self.assertEqual(run.record.get("argv[1]"), home_win + "\\" + input_file)
                self.assertEqual(run.record.get("argv[2]"), self.printed_image_path(run))
                self.assertEqual(run.record.get("progress_context"), "100")
                self.assertEqual(run.record.get("error_context"), "null")

    def test_reports_from_many_threads_arrive_as_whole_lines(self):
        home = self.make_home()
        write_file(os.path.join(home, "track.mp3"), b"ID3")
        run = self.choose(home, z_path(home) + "\\track.mp3", VORL_TEST_THREADS="8",
                          VORL_TEST_PROGRESS="0,0.5,1", VORL_TEST_ERRORS="x|NULL")
        self.assertEqual(run.status, 0)
        # Eight threads, each with three progress reports and two errors.
        report = re.compile(r"percent=(0|50|100)\.00%, size=100|error occurred\.\((x|\(null\))\)")
        self.assert_lines(run, [address_line, *[report] * 40, self.image_line(z_path(home), "success"),
                                pause_line])
        self.assertEqual(sum(line.startswith("percent=") for line in run.lines), 24)
        self.assertEqual(sum(line.startswith("error occurred.") for line in run.lines), 16)

    def test_cancelling_prints_only_the_pause(self):
        home = self.make_home()
        run = self.start_console(home, WINEDEBUG=dialog_trace)
        dialog = open_dialog(run)
        dialog.take_keyboard()
        dialog.press("Escape")
        self.assertTrue(dialog.closes(), "Escape did not close the dialog")
        run.finish()
        self.assert_lines(run, [pause_line])
        self.assertEqual(run.status, 0)
        self.assertEqual(run.record, {}, "the library was called after a cancel")

    def test_without_the_library_nothing_is_printed_and_no_dialog_opens(self):
        for name, library_folder in (("no pnglib folder", False), ("an empty pnglib folder", True)):
            with self.subTest(name):
                home = self.make_home(name.replace(" ", "_"), library=False)
                if library_folder:
                    os.mkdir(os.path.join(home, "pnglib"))
                run = self.start_console(home)
                dialog = open_dialog(run)
                dialog_seen = False
                deadline = time.monotonic() + run_timeout
                while run.running() and time.monotonic() < deadline:
                    if dialog.is_open():
                        dialog_seen = True
                        dialog.press("Escape")
                    time.sleep(0.2)
                run.finish()
                self.assertFalse(dialog_seen, "a dialog opened although no library could be loaded")
                self.assertFalse(run.timed_out)
                self.assertEqual(run.status, 0)
                self.assertEqual(run.output, "", "expected no output at all, no pause")

    def test_a_start_at_a_drive_root_keeps_the_doubled_separator(self):
        # The current folder is then "X:\\"; the program joins its names to
        # it with one more separator and passes the paths on as they are.
        root = self.make_home("drive")
        write_file(os.path.join(root, "take.ogg"), b"OggS")
        dosdevices = os.path.join(support.session.env["WINEPREFIX"], "dosdevices")
        letter = next(c for c in "xwvutsrqponmlkj" if not os.path.lexists(os.path.join(dosdevices, c + ":")))
        os.symlink(root, os.path.join(dosdevices, letter + ":"))
        drive = letter.upper() + ":"
        try:
            run = self.choose(root, drive + "\\take.ogg", WINEDEBUG="-all,+relay,trace+commdlg",
                              VORL_TEST_PROGRESS="1")
        finally:
            os.remove(os.path.join(dosdevices, letter + ":"))
        self.assert_lines(run, [address_line, "percent=100.00%, size=100",
                                self.image_line(drive + "\\", "success"), pause_line])
        self.assertEqual(run.status, 0)
        self.assertEqual(run.record.get("argv[1]"), drive + "\\take.ogg")
        self.assertEqual(run.record.get("argv[2]"), self.printed_image_path(run))

        # Wine's relay trace shows each string argument as it arrived, with
        # every backslash written twice.  Only the console's own process
        # counts, not the cmd that runs its pause.
        def traced(text):
            return '"' + text.replace("\\", "\\\\") + '"'
        first = re.search(r"(?m)^([0-9a-f]+):Call KERNEL32\.GetCurrentDirectoryA\(", run.errors)
        self.assertIsNotNone(first, "GetCurrentDirectoryA was not called")
        calls = [line for line in run.errors.split("\n") if line.startswith(first.group(1) + ":Call ")]
        expected_calls = [
            # what, the functions, a piece of the arguments
            ("asks for the current folder with a 260-character buffer", ["KERNEL32.GetCurrentDirectoryA("],
             "(00000104,"),
            ("makes the library folder current", ["KERNEL32.SetCurrentDirectoryA("],
             " " + traced(drive + "\\\\pnglib") + ")"),
            ("restores the starting folder", ["KERNEL32.SetCurrentDirectoryA("],
             " " + traced(drive + "\\") + ")"),
            ("loads the library by its bare name", ["KERNEL32.LoadLibraryA("],
             " " + traced("vorl.dll") + ")"),
            ("asks for the entry by its plain name", ["KERNEL32.GetProcAddress("],
             traced("vorl_generate_spectrogram") + ")"),
            ("opens the dialog", ["comdlg32.GetOpenFileNameA("], ""),
            ("makes a GUID", ["ole32.CoCreateGuid(", "combase.CoCreateGuid("], ""),
            ("frees the library", ["KERNEL32.FreeLibrary("], ""),
        ]
        for what, functions, arguments in expected_calls:
            with self.subTest(what):
                made = [line for line in calls if any(function in line for function in functions)]
                self.assertTrue(made, f"{' or '.join(functions)} was not called")
                self.assertTrue(any(arguments in line for line in made),
                                f"no call with {arguments}:\n" + "\n".join(made))


class the_dialog(wine_test):

    def test_a_missing_file_is_refused_and_the_dialog_stays_open(self):
        home = self.make_home()
        run = self.start_console(home, WINEDEBUG=dialog_trace)
        dialog = open_dialog(run)
        dialog.take_keyboard()
        dialog.type(z_path(home) + "\\missing.wav")
        dialog.press("Return")
        self.assertTrue(wait_until(notice_is_open, window_timeout, 0.2),
                        "no notice that the file does not exist")
        self.assertTrue(run.running() and dialog.is_open(), "a missing file name closed the dialog")
        self.assertFalse(os.path.exists(run.record_path), "the library was called for a missing file")
        dialog.press("Return")
        self.assertTrue(wait_until(lambda: not notice_is_open(), window_timeout, 0.2),
                        "the notice did not go away")
        dialog.take_keyboard()
        dialog.press("Escape")
        self.assertTrue(dialog.closes(), "Escape did not close the dialog")
        run.finish()
        self.assert_lines(run, [pause_line])
        self.assertEqual(run.record, {}, "the library was called")
        # OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST
        self.assertIn(":trace:commdlg:GetOpenFileNameA flags 0x00081800\n", run.errors,
                      "the dialog was not asked with the flags 0x00081800")

    def test_a_folder_shows_only_the_supported_files(self):
        # The dialog opens on "All supported files": in a folder holding a
        # text file and an audio file, the first one listed is the audio file.
        home = self.make_home()
        os.mkdir(os.path.join(home, "choices"))
        write_file(os.path.join(home, "choices", "a_notes.txt"), b"text")
        write_file(os.path.join(home, "choices", "b_voice.wav"), b"RIFF")
        run = self.start_console(home, WINEDEBUG=dialog_trace)
        dialog = open_dialog(run)
        dialog.take_keyboard()
        shown = dialog.notifications(folder_shown)
        dialog.type(z_path(home) + "\\choices")
        dialog.press("Return")
        dialog.wait_for(folder_shown, shown + 1, "show the folder typed")
        # Into the list, then its first entry.
        selected = dialog.notifications(selection_changed)
        dialog.press("shift+Tab", "Home")
        dialog.wait_for(selection_changed, selected + 1, "select the first file listed")
        dialog.press("Return")
        closed = dialog.closes()
        run.finish()
        self.assertTrue(closed, "the dialog stayed open after it was answered")
        self.assert_lines(run, [address_line, self.image_line(z_path(home), "success"), pause_line])
        self.assertEqual(run.record.get("argv[1]"), z_path(home) + "\\choices\\b_voice.wav")
