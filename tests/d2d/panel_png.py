#!/usr/bin/env python3
"""panel_png.py LINUX_TESK TESK_EXE EMULATOR...: draws the panel with tesk.exe
(Direct2D, under Wine on a private Xvfb) and with the Linux tesk (Cairo) at
scales 1 and 2 and compares them region by region:
- where a cell of 8 x 8 points is one flat fill in Cairo's picture, Windows'
  median colour there is within 2 of it in each channel (found: at most 1);
- every cell of 16 x 16 points has a mean colour within 24 of Cairo's in
  each channel (found: at most 19). Wine's Direct2D draws without
  antialiasing and ignores round caps, and its DirectWrite places glyphs up
  to a point apart over a long line, which moves edge pixels; text or an
  element missing or out of place moves a cell's mean further.
Exits 77 (skipped) without the Linux build's tesk or a display (test.sh's
windows stage gives Wine a private Xvfb)."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_png  # noqa: E402

FILL, FILL_CELL = 2, 8  # channel steps, points
MEAN, MEAN_CELL = 24, 16


def flat(picture, left, top, size):
    _, _, channels, rows = picture
    first = rows[top][left * channels:left * channels + 3]
    return all(rows[y][x * channels:x * channels + 3] == first
               for y in range(top, top + size) for x in range(left, left + size))


def compare(linux, windows, scale):
    a, b = compare_png.read_png(linux), compare_png.read_png(windows)
    if a[:2] != b[:2]:
        return [f"scale {scale}: {b[0]} x {b[1]} pixels, not {a[0]} x {a[1]}"]
    faults = []
    size = FILL_CELL * scale
    for p, q in zip(compare_png.cells(a, size), compare_png.cells(b, size)):
        if flat(a, p[0], p[1], size) and max(abs(x - y) for x, y in zip(p[2], q[2])) > FILL:
            faults.append(f"scale {scale}, fill at {p[0] // scale}, {p[1] // scale} pt: "
                          f"{q[2]} against {p[2]}")
    size = MEAN_CELL * scale
    worst = 0
    for p, q in zip(compare_png.cells(a, size), compare_png.cells(b, size)):
        mean = max(abs(x - y) for x, y in zip(p[3], q[3]))
        worst = max(worst, mean)
        if mean > MEAN:
            faults.append(f"scale {scale}, region at {p[0] // scale}, {p[1] // scale} pt: "
                          f"mean {tuple(round(v) for v in q[3])} against "
                          f"{tuple(round(v) for v in p[3])}")
    print(f"scale {scale}: the largest difference of a cell's mean is {worst:.1f}")
    return faults


def report(faults):
    """Prints the first faults and their count; the exit status."""
    for f in faults[:40]:
        print(f)
    if faults:
        print(f"{len(faults)} cells differ")
    return 1 if faults else 0


def against_linux(linux_tesk, draw_windows):
    """draw_windows(folder) leaves windows-1.png and windows-2.png in folder;
    they are compared with the Linux tesk's pictures at the same scales. The
    exit status: 77 (skipped) without the Linux tesk or a display."""
    if not os.access(linux_tesk, os.X_OK):
        print(f"skipped: no Linux tesk at {linux_tesk} (the release build makes it)")
        return 77
    if not os.environ.get("DISPLAY"):
        print("skipped: no display for Wine's Direct2D")
        return 77
    faults = []
    with tempfile.TemporaryDirectory() as folder:
        draw_windows(folder)
        for scale in (1, 2):
            linux = os.path.join(folder, f"linux-{scale}.png")
            subprocess.run([linux_tesk, "panel", "--png", linux, "--scale", str(scale)],
                           check=True, stdin=subprocess.DEVNULL)
            faults += compare(linux, os.path.join(folder, f"windows-{scale}.png"), scale)
    return report(faults)


def main():
    linux_tesk, tesk_exe, emulator = sys.argv[1], sys.argv[2], sys.argv[3:]

    def draw(folder):
        for scale in (1, 2):
            subprocess.run(emulator + [tesk_exe, "panel", "--png",
                                       os.path.join(folder, f"windows-{scale}.png"), "--scale",
                                       str(scale)], check=True, stdin=subprocess.DEVNULL)
    return against_linux(linux_tesk, draw)


if __name__ == "__main__":
    sys.exit(main())
