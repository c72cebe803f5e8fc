#!/usr/bin/env python3
"""layers.py [--root DIR] [--graph]: checks that the folders of the product's sources depend on each
other only downward.

Every folder that holds product sources (*.h, *.cpp outside tests/, bench/, fuzz/ and the build trees)
has a place in LAYERS below: a rank (higher ranks build on lower ones) and, for a folder that only one
edition builds, its platform. A concern with a platform half keeps it in linux/ and win32/ subfolders;
such a half ranks just above its concern and belongs to that platform. An #include "a/b.h" from folder
F is an edge F -> a. The check fails on:
  - an edge to a higher rank (upward) or to the same rank (sideways; a cycle needs one of the two);
  - an edge from a shared folder to a platform's folder, or from one platform's folder to the other's;
  - a folder that is not in the table (place it before it lands);
  - an #if on the platform (_WIN32, __linux__) outside the seam headers of SEAM_HEADERS and test support.
--graph prints the folder -> folder edges instead of checking them.
"""

import argparse
import os
import re
import sys

# folder: (rank, platform); platform None for a folder both editions build.
LAYERS = {
    "unicode": (0, None),
    "toolkit": (0, "linux"),
    "ole": (1, None),
    "drawhost/model": (1, None),
    "automation": (2, None),
    "bus": (2, "linux"),
    "com": (2, "win32"),
    "drawhost/io": (2, None),
    "drawhost/input": (2, None),
    "host": (3, None),
    "drawhost/commands": (3, None),
    "ui": (4, None),
    "drawhost/objects": (4, None),
    "testsupport": (5, None),
    "drawhost/gui": (5, "linux"),
    "app": (6, None),
    "testsupport/bus": (6, "linux"),
    "testsupport/com": (6, "win32"),
    "drawhost/cli": (6, None),
    "drawhost/app": (7, None),
}
PLATFORMS = ("linux", "win32")
# The only files that may ask which platform this is (test support, which checks both editions'
# answers, may ask too).
SEAM_HEADERS = {"ui/platform.h"}
MAY_ASK = ("testsupport",)
NOT_PRODUCT = {"build", "tests", "bench", "fuzz", "python", "docs", "data", "samples", "scripts", "cmake"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
PLATFORM_IF = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__unix__)\b")


def place(folder):
    """(rank, platform) of a folder, or None when the table has no place for it."""
    if folder in LAYERS:
        return LAYERS[folder]
    parent, half = os.path.split(folder)
    if half in PLATFORMS and parent in LAYERS:
        rank, platform = LAYERS[parent]
        if platform not in (None, half):
            return None  # a Windows half of a Linux-only folder makes no sense
        return rank + 0.5, half
    return None


def sources(root):
    for directory, children, files in os.walk(root):
        relative = os.path.relpath(directory, root)
        if relative == ".":
            children[:] = [c for c in children if c not in NOT_PRODUCT and not c.startswith(".")]
            continue
        for name in files:
            if name.endswith((".h", ".cpp")):
                yield relative.replace(os.sep, "/"), os.path.join(directory, name)


def read(root):
    """The folder -> folder edges (each with one include that makes it) and the platform #ifs."""
    edges = {}
    platform_ifs = []
    folders = set()
    for folder, path in sources(root):
        folders.add(folder)
        relative = os.path.relpath(path, root).replace(os.sep, "/")
        with open(path, encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if match and "/" in match.group(1):
                    target = os.path.dirname(match.group(1))
                    if target != folder:
                        edges.setdefault((folder, target), f"{relative}:{number}")
                asks = PLATFORM_IF.match(line) and relative not in SEAM_HEADERS
                if asks and not folder.startswith(MAY_ASK):
                    platform_ifs.append(f"{relative}:{number}: {line.strip()}")
    return folders, edges, platform_ifs


def faults(root):
    folders, edges, platform_ifs = read(root)
    found = []
    for folder in sorted(folders):
        if place(folder) is None:
            found.append(f"{folder}: not in the layer table (scripts/layers.py)")
    for (source, target), where in sorted(edges.items()):
        if place(source) is None:
            continue
        if place(target) is None:
            # An include of a folder that holds no product sources (a generated header's folder) is
            # judged by the nearest listed folder above it.
            parent = target
            while parent and place(parent) is None:
                parent = os.path.dirname(parent)
            if not parent:
                found.append(f"{where}: {source} -> {target}: not in the layer table")
                continue
            target_place = place(parent)
        else:
            target_place = place(target)
        (source_rank, source_platform), (target_rank, target_platform) = place(source), target_place
        if target_rank > source_rank:
            found.append(f"{where}: {source} -> {target} runs upward")
        elif target_rank == source_rank:
            found.append(f"{where}: {source} -> {target} runs sideways")
        if target_platform is not None and source_platform != target_platform:
            kind = "a shared folder" if source_platform is None else f"{source_platform} code"
            found.append(f"{where}: {source} -> {target}: {kind} reaches {target_platform} code")
    found += [f"{line}: only a seam header ({', '.join(sorted(SEAM_HEADERS))}) asks for the platform"
              for line in platform_ifs]
    return found, edges


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--graph", action="store_true", help="print the edges, check nothing")
    args = parser.parse_args()
    found, edges = faults(args.root)
    if args.graph:
        for (source, target) in sorted(edges):
            print(f"{source} -> {target}")
        return 0
    for fault in found:
        print(f"layers.py: {fault}")
    if found:
        return 1
    print(f"layers.py: {len(edges)} folder edges, all downward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
