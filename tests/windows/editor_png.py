#!/usr/bin/env python3
"""editor_png.py LINUX_TESK VST3_HOST_TEST EMULATOR...: pictures the live VST 3
editor in its Win32 test host (under Wine on a private Xvfb) at scales 1 and 2
and compares them with the Linux tesk's panel pictures region by region, with
the tolerances of tests/d2d/panel_png.py: the window draws through the same
Direct2D canvas as tesk.exe's pictures, and its pixels are that canvas's.
Exits 77 (skipped) without the Linux build's tesk or a display."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "d2d"))
import panel_png  # noqa: E402


def main():
    linux_tesk, editor_test, emulator = sys.argv[1], sys.argv[2], sys.argv[3:]

    def draw(folder):
        subprocess.run(emulator + [editor_test, "--gtest_filter=WindowsEditor.PicturesOfTheLiveEditor"],
                       check=True, stdin=subprocess.DEVNULL,
                       env=dict(os.environ, TESK_EDITOR_PNG=os.path.join(folder, "windows")))
    return panel_png.against_linux(linux_tesk, draw)


if __name__ == "__main__":
    sys.exit(main())
