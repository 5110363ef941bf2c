#!/usr/bin/env python3
"""The Windows programs run under Wine as a user runs them on 32-bit Windows.

    tests/wine/run_tests.py [BUILD_DIR] [unittest options and test names]

BUILD_DIR (default: build-win32 of this checkout) is the cross build: it
holds bin/vorl_console.exe, bin/vorl.exe, bin/pnglib (the real library and
its fonts), test_generator/vorl.dll (the stand-in library) and
test_bin/file_ops_check.exe.  The real library's pictures are checked against
the Linux build's (VORL_LINUX_BUILD_DIR, default build/ of this checkout):
its bin/vorl, test_bin/picture_check and fixtures/.

console_tests.py drives the console with the stand-in library;
real_library_tests.py the real library, through the console and through the
command line; download_tests.py the zip cpack made in BUILD_DIR, unpacked
and run.  See wine_support.py for the Wine session they share.
"""

import os
import signal
import sys
import unittest

import console_tests
import download_tests
import real_library_tests
import wine_support as support


def stop_asked(number, frame):
    # unittest records any other exception as a test's error and goes on;
    # this one ends the run, through the clean-up.
    raise KeyboardInterrupt


def main():
    arguments = sys.argv[1:]
    build_dir = os.path.join(support.repo, "build-win32")
    if arguments and os.path.isdir(arguments[0]):
        build_dir = arguments.pop(0)
    if not os.path.isdir(build_dir):
        print(f"run_tests: no build folder '{build_dir}'", file=sys.stderr)
        return 2
    signal.signal(signal.SIGTERM, stop_asked)
    support.session = support.wine_session(build_dir)
    try:
        support.session.start()
        print(f"run_tests: display :{support.session.display}, prefix {support.session.env['WINEPREFIX']}",
              flush=True)
        loader = unittest.TestLoader()
        suite = unittest.TestSuite([loader.loadTestsFromModule(console_tests),
                                    loader.loadTestsFromModule(real_library_tests),
                                    loader.loadTestsFromModule(download_tests)])
        if arguments:
            names = [name for name in arguments if not name.startswith("-")]
            suite = loader.loadTestsFromNames(names, module=None) if names else suite
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        return 0 if result.wasSuccessful() else 1
    except support.setup_error as problem:
        print(f"run_tests: {problem}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("run_tests: stopped", file=sys.stderr)
        return 130
    finally:
        # A second stop asked for must not cut the clean-up short.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        support.session.stop()


if __name__ == "__main__":
    sys.exit(main())
