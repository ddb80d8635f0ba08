#!/usr/bin/env python3
"""The source tree keeps its shape: every #include of product code points to the
same layer or one below it (app, shell, driver, reporting, platform, wire, top to
bottom), and every product source file has its header beside it, named alike
(NAME.cpp, or NAME_posix.cpp / NAME_win32.cpp for NAME.h). The entry points are
the one exception: nothing calls them. The other folders of code include only
what they are allowed to: the collector its own files and the wire format, the
maker's tools and the test bed what they read, and nothing includes tests/. A
new top-level folder of code must be given its place here.

    tests/layout_check.py [SOURCE_DIR]     prints each breach, exits 1 if any
"""
import pathlib
import re
import sys

LAYERS = ["app", "shell", "driver", "reporting", "platform", "wire"]  # top to bottom
PLATFORM_SUFFIXES = ("_posix", "_win32")
# Folders outside the program, and the top-level folders each may include from.
OTHERS = {
    "collector": {"collector", "wire"},
    "tools": {"tools", "driver", "platform", "wire"},
    "testbed": {"testbed", "wire"},
    "tests": {"tests", "cmake"} | set(LAYERS) | {"collector", "tools", "testbed"},
}
NOT_CODE = {"build", "cmake", "docs", "packaging", "scripts", ".ci", ".git"}
SOURCE = (".h", ".cpp")


def sources(folder):
    return sorted(p for p in folder.rglob("*") if p.suffix in SOURCE and p.is_file())


def other_breaches(root):
    ours = {p.name for p in root.iterdir() if p.is_dir()}
    for top in sorted(p for p in root.iterdir() if p.is_dir()):
        name = top.name
        if name in LAYERS or name in NOT_CODE:
            continue
        if name not in OTHERS:
            if sources(top):
                yield f"{name}/: a folder of code the layout does not know"
            continue
        for path in sources(top):
            relative = path.relative_to(root)
            for included in re.findall(r'^#include "([^"/]+)/[^"]+"', path.read_text(), re.M):
                if included in ours and included not in OTHERS[name]:
                    yield f"{relative}: includes {included}/, which {name}/ may not use"


def breaches(root):
    rank = {name: len(LAYERS) - i for i, name in enumerate(LAYERS)}
    for layer in LAYERS:
        if not (root / layer).is_dir():
            continue
        for path in sorted((root / layer).glob("*.[ch]*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            relative = path.relative_to(root)
            for included in re.findall(r'^#include "([^"/]+)/[^"]+"', path.read_text(), re.M):
                if included in rank and rank[included] > rank[layer]:
                    yield f"{relative}: includes {included}/, a layer above {layer}/"
            if path.suffix == ".cpp" and not path.stem.startswith("entry_"):
                stem = path.stem
                for suffix in PLATFORM_SUFFIXES:
                    if stem.endswith(suffix):
                        stem = stem[: -len(suffix)]
                if not (path.parent / f"{stem}.h").exists():
                    yield f"{relative}: no header {layer}/{stem}.h beside it"


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[1])
    found = list(breaches(root)) + list(other_breaches(root))
    for line in found:
        print(line)
    print(f"{len(found)} breaches of the layout")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
