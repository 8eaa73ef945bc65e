#!/usr/bin/env python3
# whole.py PAGE...: the paths, file names and capitalised names in each manual
# page stay whole at every terminal width: no hyphenation cuts one.
import os, re, subprocess, sys

def render(page, width):
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH=str(width))
    text = subprocess.run(["man", "-E", "UTF-8", "-l", page], env=env, capture_output=True,
                          text=True, check=True).stdout
    text = re.sub(r".\x08", "", text)  # overstrikes for bold and underline
    lines = [line for line in text.splitlines() if line.strip()]
    return " ".join(" ".join(lines[1:-1]).split())  # without the header and footer

failed = False
for page in sys.argv[1:]:
    wide = render(page, 1000)
    names = set(re.findall(r"[^ ()\"]*(?:/|[a-z]\.[a-z])[^ ()\"]*", wide))
    names = {n.rstrip(",.;:") for n in names}
    names |= set(re.findall(r"\b[A-Z][a-z]{3,}\b", wide))
    for width in range(40, 101, 3):
        narrow = render(page, width)
        for name in sorted(names):
            if narrow.count(name) != wide.count(name):
                print(f"FAIL: {os.path.basename(page)} at {width} columns cuts {name}")
                failed = True
sys.exit(1 if failed else 0)
