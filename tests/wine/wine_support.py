"""What the Windows tests share: one Wine session, a console run, its dialog.

Each test makes a fresh starting folder holding the program and
pnglib\\vorl.dll (the stand-in or the real library), starts the console from
it, and answers the real Wine open-file dialog with xdotool as a user would:
typing a path and pressing Enter or Escape.  All runs share one 32-bit Wine prefix and
a private Xvfb display, made for this run in a temporary folder that is also
the runs' HOME, TMPDIR and XDG folders; at the end the Wine server is stopped
and the folder removed, so nothing of the user's own Wine, X session, home or
/tmp is touched.  KEEP_WINE_TESTS=1 keeps the folder for a look afterwards.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

# No step may wait for ever, but a machine busy with builds may be slow:
# Wine's first start, one run of the console, a window's appearing.
prefix_timeout = 240
run_timeout = 60
window_timeout = 30

repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

address_line = re.compile("[0-9A-F]{8}")
hex32 = "[0-9A-F]{32}"
# Wine's cmd words the pause "Press any key to continue..."; Windows' cmd
# "Press any key to continue . . . ".
pause_line = re.compile(r"Press any key to continue( \. \. \.|\.\.\.) ?")

# The dialog's own notifications, seen in Wine's commdlg trace: its set-up
# is done, it has shown a folder's files, its selection changed.  Waiting
# for them rather than for a while keeps the keys in step on a busy machine.
dialog_ready = re.compile(r":trace:commdlg:SendCustomDlgNotificationMessage ([0-9A-F]{8}) -601\n")
folder_shown = "SendCustomDlgNotificationMessage {window} -603"
selection_changed = "SendCustomDlgNotificationMessage {window} -602"
dialog_trace = "-all,trace+commdlg"


class setup_error(Exception):
    pass


def z_path(path):
    """The Windows path Wine gives a Unix path on its Z: drive."""
    return "Z:" + path.replace("/", "\\")


def write_file(path, content):
    with open(path, "wb") as f:
        f.write(content)


def read_text(path):
    """A file written by a Windows program, its line ends made plain."""
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\r\n", "\n").replace("\r", "\n")
    except FileNotFoundError:
        return None


def wait_until(condition, timeout, step=0.1):
    """Polls until the condition holds; its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


class wine_session:
    """One Wine prefix, one Xvfb display and the temporary folder they live in."""

    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.console_exe = os.path.join(self.build, "bin", "vorl_console.exe")
        self.test_library = os.path.join(self.build, "test_generator", "vorl.dll")
        # The real library's folder: vorl.dll and the fonts it falls back on.
        self.real_library = os.path.join(self.build, "bin", "pnglib")
        self.command_line_exe = os.path.join(self.build, "bin", "vorl.exe")
        self.file_ops_check = os.path.join(self.build, "test_bin", "file_ops_check.exe")
        self.work = None
        self.xvfb = None
        self.display = None
        self.server_root_was_there = True

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    # --- start ------------------------------------------------------------

    def start(self):
        for tool in ("wine", "wineboot", "wineserver", "Xvfb", "xdotool"):
            if not shutil.which(tool):
                raise setup_error(f"'{tool}' is not installed")
        for file in (self.console_exe, self.test_library, self.command_line_exe,
                     os.path.join(self.real_library, "vorl.dll")):
            if not os.path.isfile(file):
                raise setup_error(f"'{file}' is missing; build {self.build} first")
        self.work = os.path.realpath(tempfile.mkdtemp(prefix="vorl-wine."))
        for folder in ("tmp", "home", "data", "config", "cache", "state", "runtime", "cases"):
            os.mkdir(self.path(folder), 0o700)
        # Wine keeps its server's socket and lock in a folder named after
        # the prefix's device and inode.  Debian's Wine makes it in a
        # wine-XXXXXX folder under TMPDIR, here inside the work folder;
        # Wine's own builds in /tmp/.wine-UID, whatever TMPDIR says.
        self.server_root = f"/tmp/.wine-{os.getuid()}"
        self.server_root_was_there = os.path.lexists(self.server_root)
        self.env = self.environment()
        self.start_display()
        self.make_prefix()

    def environment(self):
        env = {name: value for name, value in os.environ.items()
               if not name.startswith(("WINE", "XDG_", "DBUS_", "WAYLAND_"))}
        env.update({
            "HOME": self.path("home"),
            "TMPDIR": self.path("tmp"),
            "TMP": self.path("tmp"),
            "TEMP": self.path("tmp"),
            "XDG_DATA_HOME": self.path("data"),
            "XDG_CONFIG_HOME": self.path("config"),
            "XDG_CACHE_HOME": self.path("cache"),
            "XDG_STATE_HOME": self.path("state"),
            "XDG_RUNTIME_DIR": self.path("runtime"),
            "WINEPREFIX": self.path("prefix"),
            "WINEARCH": "win32",
            "WINEDEBUG": "-all",
            # No Mono or Gecko install prompt, no menu entries or file
            # associations written for a desktop.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
        })
        return env

    def start_display(self):
        # Xvfb picks a free display number itself and reports it.  It must
        # not start over whenever its last client leaves: a program started
        # in that moment would find no display.
        reader, writer = os.pipe()
        with open(self.path("xvfb.log"), "wb") as log:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(writer), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                 "-noreset"],
                pass_fds=(writer,), stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=self.env)
        os.close(writer)
        number = b""
        deadline = time.monotonic() + window_timeout
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([reader], [], [], 0.2)
            if ready:
                piece = os.read(reader, 16)
                if not piece:
                    break
                number += piece
        os.close(reader)
        if not number.strip().isdigit():
            raise setup_error("Xvfb did not start:\n" + (read_text(self.path("xvfb.log")) or ""))
        self.display = int(number)
        self.env["DISPLAY"] = f":{self.display}"

    def wine_tool(self, command, timeout, what):
        log = self.path(command[0] + ".log")
        with open(log, "ab") as out:
            try:
                status = subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                        stderr=out, timeout=timeout).returncode
            except subprocess.TimeoutExpired:
                status = "timed out"
        if status != 0:
            raise setup_error(f"{what} failed ({status}):\n" + (read_text(log) or ""))

    def make_prefix(self):
        self.wine_tool(["wineboot", "-i"], prefix_timeout, "making the Wine prefix")
        self.wine_tool(["wineserver", "-w"], 60, "waiting for wineboot's server")
        # One server for the whole run keeps every start of the console
        # quick; it ends a minute after its last program even if this run
        # is killed before it can stop it.
        self.wine_tool(["wineserver", "-p60"], 30, "starting the Wine server")
        # Only these calls are traced when a test turns relay tracing on:
        # the narrow calls the console makes for its folders, library and
        # dialog.  Wine's ole32 hands CoCreateGuid on to combase.
        traced = ";".join([
            "kernel32.GetCurrentDirectoryA", "kernel32.SetCurrentDirectoryA", "kernel32.LoadLibraryA",
            "kernel32.GetProcAddress", "kernel32.FreeLibrary", "comdlg32.GetOpenFileNameA",
            "ole32.CoCreateGuid", "combase.CoCreateGuid"])
        self.wine_tool(["wine", "reg", "add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayInclude",
                        "/t", "REG_SZ", "/d", traced, "/f"], 60, "setting up relay tracing")

    # --- stop ---------------------------------------------------------------

    def stop(self):
        if self.work is None:
            return
        try:
            self.stop_wine()
        finally:
            self.stop_display()
            if os.environ.get("KEEP_WINE_TESTS") == "1":
                print(f"run_tests: work folder kept: {self.work}", file=sys.stderr)
            else:
                shutil.rmtree(self.work, ignore_errors=True)
            self.work = None

    def stop_wine(self):
        try:
            prefix = os.stat(self.env["WINEPREFIX"])
        except FileNotFoundError:
            return
        # With the same environment as the runs: Debian's Wine finds its
        # server folder through TMPDIR, and makes a new one where it finds
        # none.
        for command in (["wineserver", "-k"], ["wineserver", "-w"]):
            try:
                subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=30)
            except subprocess.TimeoutExpired:
                pass
        ours = os.path.join(self.server_root, f"server-{prefix.st_dev:x}-{prefix.st_ino:x}")
        if os.path.isdir(ours) and not os.path.islink(ours):
            shutil.rmtree(ours, ignore_errors=True)
        if not self.server_root_was_there:
            try:
                os.rmdir(self.server_root)
            except OSError:
                pass  # not there, or another Wine uses it now

    def stop_display(self):
        if self.xvfb is None:
            return
        self.xvfb.terminate()
        try:
            self.xvfb.wait(10)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
            self.xvfb.wait()
        # A server that had to be killed leaves its lock and socket behind;
        # they are ours only while the lock names our server.
        if self.display is not None:
            lock = f"/tmp/.X{self.display}-lock"
            try:
                with open(lock) as f:
                    if int(f.read().strip()) == self.xvfb.pid:
                        os.remove(lock)
                        os.remove(f"/tmp/.X11-unix/X{self.display}")
            except (OSError, ValueError):
                pass
        self.xvfb = None


session = None


# --- the console, the dialog ------------------------------------------------


class console_run:
    """One start of the console; a newline on its input answers the pause."""

    def __init__(self, start, environment):
        # What it printed and what the library recorded go beside the
        # starting folder, not into it.
        kept = start + ".run"
        os.mkdir(kept)
        self.stdout_path = os.path.join(kept, "stdout")
        self.stderr_path = os.path.join(kept, "stderr")
        self.record_path = os.path.join(kept, "record")
        env = dict(session.env)
        env["VORL_TEST_RECORD"] = self.record_path
        env.update(environment)
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(["wine", os.path.join(start, "vorl_console.exe")], cwd=start,
                                            env=env, stdin=subprocess.PIPE, stdout=out, stderr=err,
                                            start_new_session=True)
        self.process.stdin.write(b"\n")
        self.process.stdin.close()
        self.timed_out = False
        self.status = None

    def running(self):
        return self.process.poll() is None

    def finish(self):
        try:
            self.status = self.process.wait(run_timeout)
        except subprocess.TimeoutExpired:
            self.timed_out = True
            self.stop()
        self.output = read_text(self.stdout_path) or ""
        self.lines = self.output.split("\n")
        if self.lines[-1] == "":
            self.lines.pop()
        self.errors = read_text(self.stderr_path) or ""
        # What the library was handed, empty when it was not called.
        text = read_text(self.record_path) or ""
        self.record = dict(line.split("=", 1) for line in text.split("\n") if "=" in line)
        return self

    def stop(self):
        if self.running():
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.status = self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.status = self.process.wait()

    def trace_count(self, line):
        """How often the console's trace so far holds the line."""
        return (read_text(self.stderr_path) or "").count(":trace:commdlg:" + line + "\n")


def xdotool(*arguments, timeout=10):
    """What xdotool printed, or None when it found nothing or failed."""
    try:
        done = subprocess.run(["xdotool", *arguments], env=session.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return done.stdout.decode() if done.returncode == 0 else None


class open_dialog:
    """Wine's open-file dialog of a console run, used from the keyboard."""

    def __init__(self, run):
        self.run = run
        self.window = None  # the dialog's Win32 handle, as the trace writes it

    def visible_window(self):
        found = xdotool("search", "--onlyvisible", "--name", "^Open$")
        return found.split()[0] if found else None

    def is_open(self):
        return self.visible_window() is not None

    def wait_for(self, trace_line, count, what):
        """Waits until the trace holds the dialog's notification `count` times."""
        line = trace_line.format(window=self.window)
        wait_until(lambda: self.run.trace_count(line) >= count or not self.run.running(), window_timeout)
        if self.run.trace_count(line) < count:
            raise AssertionError(f"the dialog did not {what}")

    def notifications(self, trace_line):
        return self.run.trace_count(trace_line.format(window=self.window))

    def take_keyboard(self):
        """Waits until the dialog is set up and shown, then gives it the keyboard.

        Wine's window takes the focus only once it is mapped, so this retries
        until then."""
        def ready():
            if not self.run.running():
                return "ended"
            done = dialog_ready.search(read_text(self.run.stderr_path) or "")
            if not done:
                return None
            self.window = done.group(1)
            x_window = self.visible_window()
            if x_window and xdotool("windowfocus", "--sync", x_window, timeout=5) is not None:
                return "ready"
            return None
        state = wait_until(ready, window_timeout, 0.2)
        if state != "ready":
            raise AssertionError("the open-file dialog did not appear" +
                                 (": the console ended" if state == "ended" else ""))

    def type(self, text):
        xdotool("type", "--delay", "15", "--", text, timeout=60)

    def press(self, *keys):
        xdotool("key", *keys)

    def closes(self):
        """After an answer the dialog must go away; one that stays (the
        answer was refused) is cancelled so that the test ends now, not at
        the console's timeout."""
        if wait_until(lambda: not self.is_open(), 10, 0.2):
            return True
        self.press("Escape")
        time.sleep(1)
        self.press("Escape")
        return False


def notice_is_open():
    """Wine's "File does not exist" notice: a window of the program without a title."""
    found = xdotool("search", "--onlyvisible", "--classname", r"^vorl_console\.exe$") or ""
    return any(xdotool("getwindowname", window) == "\n" for window in found.split())


# --- the tests ----------------------------------------------------------------


class wine_test(unittest.TestCase):
    """A fresh case folder per test, with a starting folder as a user has it."""

    maxDiff = None

    def setUp(self):
        self.case = os.path.join(session.path("cases"), self.id().rsplit(".", 1)[-1])
        os.makedirs(self.case, exist_ok=True)
        self.runs = []

    def tearDown(self):
        # A test that failed half-way leaves its console waiting.
        for run in self.runs:
            run.stop()

    def make_home(self, name="start", library="stand-in"):
        """A starting folder: the program, and pnglib\\vorl.dll, the stand-in
        library, the "real" one with its fonts, or none."""
        home = os.path.join(self.case, name)
        os.makedirs(home)
        shutil.copyfile(session.console_exe, os.path.join(home, "vorl_console.exe"))
        if library == "real":
            shutil.copytree(session.real_library, os.path.join(home, "pnglib"))
        elif library:
            os.mkdir(os.path.join(home, "pnglib"))
            shutil.copyfile(session.test_library, os.path.join(home, "pnglib", "vorl.dll"))
        return home

    def start_console(self, home, **environment):
        run = console_run(home, environment)
        self.runs.append(run)
        return run

    def choose(self, home, typed, **environment):
        """A run in which the user types a path into the dialog and presses Enter."""
        run = self.start_console(home, WINEDEBUG=environment.pop("WINEDEBUG", dialog_trace), **environment)
        dialog = open_dialog(run)
        dialog.take_keyboard()
        dialog.type(typed)
        dialog.press("Return")
        closed = dialog.closes()
        run.finish()
        self.assertTrue(closed, "the dialog stayed open after it was answered\n" + run.output)
        return run

    def assert_lines(self, run, expected):
        """The console printed exactly these lines: text, or a pattern a line must match."""
        self.assertFalse(run.timed_out, "the console did not end:\n" + run.output)
        self.assertEqual(len(run.lines), len(expected), "lines printed:\n" + run.output)
        for number, (line, want) in enumerate(zip(run.lines, expected), 1):
            if isinstance(want, str):
                self.assertEqual(line, want, f"line {number}")
            else:
                self.assertRegex(line, "^(?:" + want.pattern + ")$", f"line {number}")

    def image_line(self, folder, outcome):
        return re.compile(re.escape(f"generate file '{folder}\\") + hex32 + re.escape(f".png' {outcome}!"))

    def printed_image_path(self, run):
        for line in run.lines:
            found = re.fullmatch(r"generate file '(.*)' (success|fail)!", line)
            if found:
                return found.group(1)
        return None
