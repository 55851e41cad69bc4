#!/usr/bin/env python3
"""Checks that every relative link in the project's Markdown files resolves: the file or
folder it names exists, and a #fragment names a heading of the page it points to (as the
usual Markdown renderers make heading anchors). Links inside code are not links.

Usage: check_doc_links.py [source-folder]   (default: the folder above this script)
Exits non-zero, naming each broken link, when one does not resolve."""

import os
import re
import sys

SKIPPED_FOLDERS = {".git", "build"}
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")


def prose_lines(text):
    """The lines outside fenced and indented code blocks, with inline code spans blanked."""
    in_fence = False
    previous_blank = True
    in_indented = False
    for line in text.splitlines():
        if FENCE.match(line):
            in_fence = not in_fence
            continue
        if in_fence:
            continue
        if line.startswith("    ") and (previous_blank or in_indented):
            in_indented = True
            continue
        in_indented = False
        previous_blank = not line.strip()
        yield re.sub(r"`[^`]*`", "``", line)


def anchor_of(heading, seen):
    text = re.sub(r"`([^`]*)`", r"\1", heading)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    slug = re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")
    count = seen.get(slug, 0)
    seen[slug] = count + 1
    return slug if count == 0 else f"{slug}-{count}"


def anchors(path, cache):
    if path not in cache:
        seen = {}
        found = set()
        with open(path, encoding="utf-8") as file:
            for line in prose_lines(file.read()):
                match = HEADING.match(line)
                if match:
                    found.add(anchor_of(match.group(2), seen))
        cache[path] = found
    return cache[path]


def markdown_files(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(s for s in subfolders if s not in SKIPPED_FOLDERS)
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def broken_links(root):
    cache = {}
    for page in markdown_files(root):
        with open(page, encoding="utf-8") as file:
            text = file.read()
        for number, line in enumerate(prose_lines(text), 1):
            for target in LINK.findall(line):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                    continue  # another scheme: not a relative link
                path_part, _, fragment = target.partition("#")
                resolved = os.path.normpath(os.path.join(os.path.dirname(page), path_part)) \
                    if path_part else page
                where = os.path.relpath(page, root)
                if not os.path.exists(resolved):
                    yield f"{where}: {target}: no such file"
                elif fragment and resolved.endswith(".md") and \
                        fragment not in anchors(resolved, cache):
                    yield f"{where}: {target}: no such heading"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    broken = list(broken_links(os.path.abspath(root)))
    for line in broken:
        print(line)
    pages = sum(1 for _ in markdown_files(os.path.abspath(root)))
    print(f"{pages} pages checked, {len(broken)} broken links")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
