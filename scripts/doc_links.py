#!/usr/bin/env python3
"""doc_links.py [--root DIR] [--paths]: checks that the relative links of the Markdown files (the
README and everything under docs/) lead to files that exist.

A link is [text](target) or ![text](target) outside fenced code blocks and code spans; a target with a
scheme (https:, mailto:) or only an anchor (#...) is not a file and is left alone; an anchor after a
file is cut off. --paths also lists code spans that name a file of the repository (`a/b.cpp`) which
does not exist, for a reader to look at (they are not failures: a span may name a build output).
"""

import argparse
import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
SPAN = re.compile(r"`[^`\n]*`")
PATH_SPAN = re.compile(r"`([A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.-]+)+\.(?:h|cpp|py|sh|cmake|md|txt|ui|rc|wxs|dot|svg|json|jsonl|dxf))`")
FENCE = re.compile(r"^\s*(```|~~~)")


def markdown_files(root):
    names = []
    if os.path.exists(os.path.join(root, "README.md")):
        names.append("README.md")
    docs = os.path.join(root, "docs")
    for directory, children, files in os.walk(docs):
        children.sort()
        for name in sorted(files):
            if name.endswith(".md"):
                names.append(os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/"))
    return names


def prose_lines(text):
    """(number, line) of the lines outside fenced code blocks, code spans blanked."""
    fenced = False
    for number, line in enumerate(text.split("\n"), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def broken_links(root):
    found = []
    for name in markdown_files(root):
        with open(os.path.join(root, name), encoding="utf-8") as f:
            text = f.read()
        for number, line in prose_lines(text):
            for target in LINK.findall(SPAN.sub("``", line)):
                if re.match(r"^[A-Za-z][A-Za-z0-9+.-]*:", target) or target.startswith("#"):
                    continue
                path = target.split("#", 1)[0]
                full = os.path.normpath(os.path.join(root, os.path.dirname(name), path))
                if not os.path.exists(full):
                    found.append(f"{name}:{number}: {target} does not exist")
    return found


def missing_paths(root):
    found = []
    for name in markdown_files(root):
        with open(os.path.join(root, name), encoding="utf-8") as f:
            text = f.read()
        for number, line in enumerate(text.split("\n"), 1):
            for path in PATH_SPAN.findall(line):
                candidates = [path, os.path.join("drawhost", path), os.path.join(os.path.dirname(name), path)]
                if not any(os.path.exists(os.path.join(root, c)) for c in candidates):
                    found.append(f"{name}:{number}: `{path}` names no file")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--paths", action="store_true")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    broken = broken_links(root)
    for line in broken:
        print(line)
    if args.paths:
        for line in missing_paths(root):
            print("note:", line)
    if broken:
        print(f"doc links: {len(broken)} broken", file=sys.stderr)
        return 1
    print(f"doc links: {len(markdown_files(root))} files, every relative link resolves")
    return 0


if __name__ == "__main__":
    sys.exit(main())
