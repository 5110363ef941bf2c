#!/usr/bin/env python3
"""The report's page in headless Chromium: it loads with no console
errors and fetches nothing from outside its folder, the suspicious files
come first with the reason in their verdict, a click on a header sorts the
rows (numbers as numbers, missing figures last) and a second click
reverses them, the search box and "only suspicious" hide the other rows,
file names read back exactly as they are and break only after a path's
separators (or a space), the table's CSV lies beside it, a phone-wide
window shows one card per file and nothing wider than the screen, and
screenshots are taken.  A second page, of names that are not UTF-8 and
hold control characters, is valid UTF-8, shows them escaped and finds
their pictures.

    browser_check.py WRITE_PAGE PICTURE

WRITE_PAGE writes the page as vorl --report does, for files whose figures
this check chooses; PICTURE stands in for every file's picture.  With
VORL_REPORT_SCREENSHOT set, the screenshot is also saved there (and the
phone's beside it, "-phone" before its suffix).  Exits 77
(skipped, with the reason) when Chromium, its driver or Selenium is
missing.
"""
import html.parser
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"


def skip(reason):
    print("Skipped")
    print(reason)
    sys.exit(77)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError as e:
    skip(f"needs Selenium for Python 3 (Debian: python3-selenium): {e}")
for program in (CHROMIUM, DRIVER):
    if not os.access(program, os.X_OK):
        skip(f"needs {program} (Debian: chromium, chromium-driver)")

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


def analysed(file, suspicious, band, cutoff_hz, clipped=0):
    return {
        "file": file,
        "format": {"name": "FLAC", "codec": "flac", "lossy": False, "sample_rate": 44100, "channels": 2,
                   "bits": 16, "bit_rate": None, "vbr": False, "duration_s": 3.0},
        "verdict": {"band_limit": band, "band_limit_text": band.replace("_", " "), "cutoff_hz": cutoff_hz,
                    "upsampled": False, "effective_bits": 16, "dual_mono": False, "inverted": False,
                    "suspicious": suspicious},
        "loudness": {"integrated_lufs": -12.5, "range_lu": 4.0, "true_peak_dbtp": -0.5},
        "channels": [{"name": "front left", "clipped_runs": clipped}],
        "image": {"width": 1200, "height": 800, "plot_areas": []},
    }


TRICKY = 'a <b>Tom & "Jerry"</b> \'live\'.flac'
LONG = "library/Some artist of the sixties/Studio takes 1962-1964/24-bit masters/01 take.wav"
FILES = [  # in the order of the lines; the page puts the suspicious first, then by path
    analysed("x.wav", True, "lossy_steep", 11025, clipped=3),
    analysed("calm.flac", False, "full_band", None),
    analysed(TRICKY, True, "lossy_steep", 16000),
    analysed("grey.flac", False, "cannot_tell", 9000),
    analysed(LONG, False, "full_band", None),
]
FIRST = [TRICKY, "x.wav", "grey.flac", "calm.flac", LONG]


# A name in Latin-1 as the library writes it: its byte escaped in "file",
# the bytes in "file_bytes"; a failure whose name and message hold a Latin-1
# byte and terminal escapes as they are.
LATIN1 = dict(analysed("caf\\xe9.flac", False, "full_band", None), file_bytes=b"caf\xe9.flac".hex())
HOSTILE_FAILURE = b"bad\xe9\x1b]0;title\x07\x1b[2J.flac\t'bad\xe9\x1b[2J.flac' is not an audio file\n"


def check_names_page(browser, write_page, picture, work):
    report = work / "names"
    report.mkdir()
    lines = work / "names-lines"
    lines.write_bytes((json.dumps(LATIN1) + "\nfailures\n").encode() + HOSTILE_FAILURE)
    subprocess.run([write_page, str(report), str(lines), picture], check=True)
    raw = (report / "index.html").read_bytes()
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError as e:
        check(False, f"the page of odd names is not UTF-8: {e}")
    check(not any(b < 0x20 and b not in b"\t\n\r" for b in raw), "a control character on the page")
    driver = browser(javascript=True)
    try:
        driver.get((report / "index.html").as_uri())
        errors = [entry for entry in driver.get_log("browser") if entry["level"] in ("SEVERE", "ERROR")]
        check(not errors, f"console errors on the page of odd names: {errors}")
        shown = driver.find_element(By.CSS_SELECTOR, "#files td.file").text
        check(shown == "caf\\xe9.flac", f"the Latin-1 name: {shown!r}")
        loaded = driver.execute_script(
            "return Array.from(document.images).map(i => i.complete && i.naturalWidth > 0)")
        check(loaded == [True], f"the Latin-1 file's thumbnail loaded: {loaded}")
        failed = [cell.text for cell in driver.find_elements(By.CSS_SELECTOR, "#failures td")]
        check(failed == ["bad\\xe9\\e]0;title\\x07\\e[2J.flac", "'bad\\xe9\\e[2J.flac' is not an audio file"],
              f"the failure of an odd name: {failed}")
    finally:
        driver.quit()


class table_reader(html.parser.HTMLParser):
    """The rows of the files' table as the page's HTML has them, no script run."""

    def __init__(self):
        super().__init__()
        self.rows, self.in_files, self.cell = [], False, None

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self.in_files = dict(attrs).get("id") == "files"
        elif self.in_files and tag == "tr":
            self.rows.append([])
        elif self.in_files and tag == "td":
            self.cell = ""

    def handle_endtag(self, tag):
        if tag == "td" and self.cell is not None:
            self.rows[-1].append(self.cell)
            self.cell = None
        elif tag == "table":
            self.in_files = False

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


def main():
    write_page, picture = sys.argv[1], sys.argv[2]
    # Chromium puts its singleton socket in its TMPDIR, and a socket's path
    # may hold 107 bytes at most: a short name, and a clear failure where
    # the temporary folder itself is too deep.
    work = pathlib.Path(tempfile.mkdtemp(prefix="vb-"))
    socket_path = len(str(work / "org.chromium.Chromium.XXXXXX" / "SingletonSocket"))
    if socket_path > 107:
        shutil.rmtree(work)
        print(f"the temporary folder {work.parent} is too deep for Chromium's socket ({socket_path} bytes of at "
              "most 107): set TMPDIR to a shorter path")
        sys.exit(1)
    driver = None
    try:
        report = work / "report"
        report.mkdir()
        lines = work / "lines"
        lines.write_text("".join(json.dumps(f) + "\n" for f in FILES) +
                         "failures\ncut <i>.flac\t'cut <i>.flac': the file is damaged & ends early\n")
        subprocess.run([write_page, str(report), str(lines), picture], check=True)
        page = report / "index.html"

        # Without a script: a plain table of every file, the names as they are.
        reader = table_reader()
        reader.feed(page.read_text(encoding="utf-8"))
        check(len(reader.rows) == len(FILES) + 1 and [row[1] for row in reader.rows[1:]] == FIRST,
              f"the table without a script: {[r[1:2] for r in reader.rows]}")
        csv = (report / "analysis.csv").read_bytes().decode("utf-8").split("\r\n")
        check(csv[0].startswith("file,verdict,reasons,") and len(csv) == len(FILES) + 2 and
              csv[2] == "x.wav,suspicious,lossy source: steep edge at 11.0 kHz; clipped: 3 runs,"
                        "\"FLAC, 44.1 kHz, stereo\",lossy steep,11025,-0.5,3,-12.5,4,16,16,no,,no,",
              f"the CSV: {csv}")

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        options.add_argument("--headless=new")
        options.add_argument(f"--user-data-dir={work / 'chromium'}")
        options.add_argument("--window-size=1500,900")
        options.add_argument("--disable-gpu")
        options.add_argument("--disable-dev-shm-usage")
        options.add_argument("--no-first-run")
        if os.geteuid() == 0:
            # Chromium will not sandbox itself as root.
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        home = work / "home"
        home.mkdir()
        environment = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                           XDG_CACHE_HOME=str(home / ".cache"), XDG_DATA_HOME=str(home / ".local/share"),
                           TMPDIR=str(work))
        def browser(javascript):
            # Its own profile each, so that one's settings do not reach the other.
            run_options = webdriver.ChromeOptions()
            for argument in options.arguments:
                if not argument.startswith("--user-data-dir="):
                    run_options.add_argument(argument)
            run_options.binary_location = CHROMIUM
            run_options.add_argument(f"--user-data-dir={work / ('chromium-' + str(javascript))}")
            run_options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
            if not javascript:
                run_options.add_experimental_option(
                    "prefs", {"profile.managed_default_content_settings.javascript": 2})
            return webdriver.Chrome(service=Service(DRIVER, env=environment, log_path=os.devnull),
                                    options=run_options)

        # Without JavaScript: every row shown, and no control that would not work.
        driver = browser(javascript=False)
        driver.get(page.as_uri())
        shown = [row.text for row in driver.find_elements(By.CSS_SELECTOR, "#files tbody td.file") if row.is_displayed()]
        check(shown == FIRST, f"the rows without JavaScript: {shown}")
        check(not driver.find_elements(By.ID, "only-suspicious") and not driver.find_elements(By.ID, "search"),
              "a filter without JavaScript to run it")
        check(driver.find_element(By.ID, "csv").get_attribute("href") == (report / "analysis.csv").as_uri(),
              "the CSV's link")
        driver.quit()

        driver = browser(javascript=True)
        driver.get(page.as_uri())

        errors = [entry for entry in driver.get_log("browser") if entry["level"] in ("SEVERE", "ERROR")]
        check(not errors, f"console errors: {errors}")
        outside = driver.execute_script(
            "return performance.getEntriesByType('resource').map(e => e.name)"
            ".filter(n => !n.startsWith('file:'))")
        check(outside == [], f"fetched from outside the folder: {outside}")
        loaded = driver.execute_script(
            "return Array.from(document.images).map(i => i.complete && i.naturalWidth > 0)")
        check(loaded == [True] * len(FILES), f"thumbnails loaded: {loaded}")

        def files_shown():
            return [row.find_elements(By.CSS_SELECTOR, "td.file")[0].text
                    for row in driver.find_elements(By.CSS_SELECTOR, "#files tbody tr") if row.is_displayed()]

        def header(words):
            return driver.find_element(By.XPATH, f"//table[@id='files']//th[starts-with(., '{words}')]")

        check(files_shown() == FIRST, f"the rows, suspicious first: {files_shown()}")
        verdicts = [cell.text for cell in driver.find_elements(By.CSS_SELECTOR, "#files tbody td.verdict")]
        check(verdicts == ["lossy source: steep edge at 16.0 kHz", "lossy source: steep edge at 11.0 kHz; clipped: 3 runs",
                           "cannot tell", "clean", "clean"], f"the verdicts: {verdicts}")
        check(header("Verdict").get_attribute("aria-sort") == "ascending", "the verdict's header shows the order")

        # A long path breaks after its separators (or a space), never inside a word.
        lines = driver.execute_script("""
            var cell = Array.from(document.querySelectorAll('#files td.file'))
                .find(c => c.textContent.startsWith('library/'));
            var walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT), node, lines = [], top = null;
            while ((node = walker.nextNode())) {
              for (var i = 0; i < node.length; ++i) {
                var range = document.createRange();
                range.setStart(node, i);
                range.setEnd(node, i + 1);
                var rect = range.getBoundingClientRect();
                if (top === null || Math.abs(rect.top - top) > 2) { lines.push(''); top = rect.top; }
                lines[lines.length - 1] += node.data[i];
              }
            }
            return lines;""")
        check(len(lines) > 1 and "".join(lines) == LONG and all(line[-1] in "/ " for line in lines[:-1]),
              f"the long name's lines: {lines}")
        check(driver.execute_script("return document.querySelectorAll('#files b, #failures i').length") == 0,
              "a file name's markup became elements")
        failure_text = driver.find_element(By.CSS_SELECTOR, "#failures td.message").text
        check(failure_text == "'cut <i>.flac': the file is damaged & ends early", f"the failure: {failure_text!r}")

        # Numbers as numbers (9 before 11, which text would not give), the
        # files without a cut-off last both ways.
        header("Cut-off").click()
        check(files_shown() == ["grey.flac", "x.wav", TRICKY, "calm.flac", LONG], f"cut-off up: {files_shown()}")
        check(header("Cut-off").get_attribute("aria-sort") == "ascending", "the header shows its order")
        check(header("Verdict").get_attribute("aria-sort") is None, "the header sorted before is cleared")
        header("Cut-off").click()
        check(files_shown() == [TRICKY, "x.wav", "grey.flac", "calm.flac", LONG], f"cut-off down: {files_shown()}")
        check(header("Cut-off").get_attribute("aria-sort") == "descending", "the header shows the other order")
        header("File").click()
        check(files_shown() == [TRICKY, "calm.flac", "grey.flac", LONG, "x.wav"], f"by name: {files_shown()}")
        header("File").click()
        check(files_shown() == ["x.wav", LONG, "grey.flac", "calm.flac", TRICKY], f"by name down: {files_shown()}")
        header("Clipped").click()
        header("Clipped").click()
        check(files_shown()[0] == "x.wav", f"clipped runs down: {files_shown()}")
        header("Verdict").click()
        # suspicious, cannot tell, clean; equal ones as they stood
        check(files_shown() == ["x.wav", TRICKY, "grey.flac", LONG, "calm.flac"], f"by verdict: {files_shown()}")
        header("Verdict").click()
        check(files_shown() == [LONG, "calm.flac", "grey.flac", "x.wav", TRICKY], f"by verdict down: {files_shown()}")
        header("File").click()

        only = driver.find_element(By.ID, "only-suspicious")
        only.click()
        check(files_shown() == [TRICKY, "x.wav"], f"only suspicious: {files_shown()}")
        driver.save_screenshot(str(work / "report.png"))
        only.click()
        check(len(files_shown()) == len(FILES), f"all again: {files_shown()}")

        # The search: names and verdicts, any case, with "only suspicious" too.
        search = driver.find_element(By.ID, "search")
        search.send_keys("CLIPPED")
        check(files_shown() == ["x.wav"], f"searched for a verdict: {files_shown()}")
        search.clear()
        search.send_keys("take")
        check(files_shown() == [LONG], f"searched for a name: {files_shown()}")
        only.click()
        check(files_shown() == [], f"searched and only suspicious: {files_shown()}")
        only.click()
        search.clear()
        search.send_keys(" ")
        search.clear()
        driver.execute_script("arguments[0].dispatchEvent(new Event('input'))", search)
        check(len(files_shown()) == len(FILES), f"all again after the search: {files_shown()}")
        driver.quit()

        # A phone, 390 px wide (a window is never narrower than 500 px):
        # a card per file, each figure under its column's name, nothing
        # wider than the screen.
        driver = browser(javascript=True)
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
        driver.get(page.as_uri())
        width = driver.execute_script("return window.innerWidth")
        wide = driver.execute_script("return document.documentElement.scrollWidth")
        check(width == 390 and wide <= width, f"the page on a phone: {wide} px wide in a {width} px window")
        cards = driver.execute_script("""
            return Array.from(document.querySelectorAll('#files tbody tr')).map(function (row) {
              var box = row.getBoundingClientRect();
              return [getComputedStyle(row).display, Math.round(box.left), Math.round(box.right)];
            });""")
        check(len(cards) == len(FILES) and all(c[0] == "block" and c[1] >= 0 and c[2] <= width for c in cards),
              f"the cards: {cards}")
        label = driver.execute_script(
            "return getComputedStyle(document.querySelector('#files tbody td[data-label=\"Cut-off (kHz)\"]'),"
            " '::before').content")
        check(label == '"Cut-off (kHz): "', f"a figure's label on a card: {label}")
        check(not driver.find_element(By.CSS_SELECTOR, "#files thead").is_displayed(), "the header row on a phone")
        driver.save_screenshot(str(work / "report-phone.png"))
        driver.quit()
        driver = None
        check_names_page(browser, write_page, picture, work)

        for name in ("report.png", "report-phone.png"):
            shot = (work / name).read_bytes() if (work / name).exists() else b""
            check(shot.startswith(b"\x89PNG\r\n\x1a\n") and len(shot) > 10000, f"the screenshot {name}: {len(shot)} bytes")
        if os.environ.get("VORL_REPORT_SCREENSHOT"):
            target = pathlib.Path(os.environ["VORL_REPORT_SCREENSHOT"])
            shutil.copyfile(work / "report.png", target)
            shutil.copyfile(work / "report-phone.png", target.with_name(target.stem + "-phone" + target.suffix))
    finally:
        if driver:
            driver.quit()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit(1)
    print("the page sorts, searches, filters and shows its files as written, on a phone too")


main()
