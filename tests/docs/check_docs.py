#!/bin/sh
''':'
if [ -x /usr/bin/python3 ]; then exec /usr/bin/python3 "$0" "$@"; fi
exec python3 "$0" "$@"
'''
"""The README and the pages under docs/ lead where they say: every relative link and picture
names a file of the repository (and, with #anchor, a heading of that page), and every
repository path quoted in backticks names a file or folder that exists. Files are moved and
renamed often; a page that still points at the old place sends a reader nowhere.

Run with no arguments from anywhere: it checks the tree it lives in."""

import os
import re
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
CODE_SPAN = re.compile(r"`([^`\n]+)`")
FENCE = re.compile(r"^\s*```")
# Quoted paths are checked only when they start in one of the repository's own folders.
TOP_FOLDERS = ("bench/", "cmake/", "docs/", "drivers/", "flight/", "packaging/", "platform/",
               "scripts/", "sim/", "tests/", "tools/")
# A quoted path with one of these stands for many (drivers/.../<CHIP>Registers.h, *_output_N).
PLACEHOLDER = re.compile(r"\.\.\.|[<>*{}\[\]$]|_N[._]|_N$")
# A class named by its path without a suffix (flight/estimator/AidedAHRS) is its header.
SUFFIXES = ("", ".h", ".cpp", ".py", ".sh", ".cmake")


def slug(heading):
    """The anchor a Markdown renderer gives a heading: lower case, punctuation dropped,
    spaces as hyphens."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(path):
    """Every anchor of a page, a repeated heading numbered as renderers do."""
    seen = {}
    result = set()
    in_fence = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if FENCE.match(line):
                in_fence = not in_fence
                continue
            m = None if in_fence else re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
            if not m:
                continue
            base = slug(m.group(1))
            count = seen.get(base, 0)
            seen[base] = count + 1
            result.add(base if count == 0 else f"{base}-{count}")
    return result


def repository_path_exists(root, quoted):
    path = quoted.rstrip("/.,:;")
    if ":" in path:  # file:line
        path = path.split(":", 1)[0]
    return any(os.path.exists(os.path.join(root, path + suffix)) for suffix in SUFFIXES)


def problems_in(root, page):
    """Every broken link and missing quoted path of one page, as 'page:line: what'."""
    found = []
    here = os.path.dirname(os.path.join(root, page))
    in_fence = False
    with open(os.path.join(root, page), encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines, start=1):
        if FENCE.match(line):
            in_fence = not in_fence
            continue
        if in_fence:
            continue
        for target in LINK.findall(line):
            if re.match(r"^[a-z]+:", target):
                continue  # http:, https:, mailto: lead outside the repository
            file_part, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(here, file_part)) if file_part else \
                os.path.join(root, page)
            if not os.path.exists(linked):
                found.append(f"{page}:{number}: link to {target}: no such file")
            elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
                found.append(f"{page}:{number}: link to {target}: no such heading")
        for quoted in CODE_SPAN.findall(LINK.sub("", line)):
            if " " in quoted or not quoted.startswith(TOP_FOLDERS) or PLACEHOLDER.search(quoted):
                continue
            if not repository_path_exists(root, quoted):
                found.append(f"{page}:{number}: `{quoted}`: no such file or folder")
    return found


def pages(root):
    names = ["README.md"]
    docs = os.path.join(root, "docs")
    names += sorted("docs/" + n for n in os.listdir(docs) if n.endswith(".md"))
    return names


class TheCheckItself(unittest.TestCase):
    """The check on a small tree whose faults are known."""

    def test_finds_what_is_broken_and_passes_what_is_sound(self):
        cases = [
            # (page text, problems expected)
            ("[ok](other.md) [ok](other.md#a-heading-here) [top](#title)", []),
            ("![pic](pic.png) [out](https://example.org/x) `flight/Thing` `flight/Thing.h`", []),
            ("`flight/` `docs/other.md:12` `drivers/.../<CHIP>Registers.h` `*_output_N.txt`", []),
            ("[gone](missing.md)", ["link to missing.md: no such file"]),
            ("[wrong](other.md#no-such)", ["link to other.md#no-such: no such heading"]),
            ("[wrong](#nowhere)", ["link to #nowhere: no such heading"]),
            ("see `flight/Moved.cpp`", ["`flight/Moved.cpp`: no such file or folder"]),
            ("```\n[in a fence](missing.md) `flight/Moved.cpp`\n```", []),
        ]
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "docs"))
            os.makedirs(os.path.join(root, "flight"))
            open(os.path.join(root, "flight", "Thing.h"), "w").close()
            open(os.path.join(root, "docs", "pic.png"), "w").close()
            with open(os.path.join(root, "docs", "other.md"), "w") as f:
                f.write("# Other\n\n```\n# not a heading\n```\n\n## A `heading`, here\n")
            for text, expected in cases:
                with self.subTest(text=text):
                    with open(os.path.join(root, "docs", "page.md"), "w") as f:
                        f.write("# Title\n\n" + text + "\n")
                    found = [p.split(": ", 1)[1] for p in problems_in(root, "docs/page.md")]
                    self.assertEqual(found, expected)

    def test_anchors_follow_the_renderers_rules(self):
        cases = [
            ("## halvane-replay", "halvane-replay"),
            ("#### With telemetry off and on", "with-telemetry-off-and-on"),
            ("## PPM decoder (`bench/ppm_bench.cpp`)", "ppm-decoder-benchppm_benchcpp"),
            ("### On the Pi itself (every model, and the only way for the Pi 1)",
             "on-the-pi-itself-every-model-and-the-only-way-for-the-pi-1"),
        ]
        for heading, anchor in cases:
            with self.subTest(heading=heading):
                self.assertEqual(slug(heading.lstrip("# ")), anchor)


class TheRepositorysPages(unittest.TestCase):
    def test_every_link_and_quoted_path_leads_somewhere(self):
        found = [p for page in pages(ROOT) for p in problems_in(ROOT, page)]
        self.assertEqual(found, [], "\n" + "\n".join(found))


if __name__ == "__main__":
    unittest.main()
