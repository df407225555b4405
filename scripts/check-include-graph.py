#!/usr/bin/env python3
"""check-include-graph.py [SOURCE_DIR]

Reads the #include lines of src/, tools/, bench/ and fuzz/ under SOURCE_DIR
(default: the repository) and fails when one of them points up, against the
dependency rules of the README's Layout, or when folders include each other
in a cycle. A folder that the rules do not place fails too, and so does a
folder of src/ that the README's Layout does not name, or one it names that
is gone: a new folder gets its place here and in the README.
"""

import os
import re
import sys

# Each folder and the folders it rests on directly; it may include those and
# everything they rest on. Among the subsystems a later one rests on the one
# before it (backend on python_env on root).
RESTS_ON = {
    "core": [],
    "platform": ["core"],
    "zip": ["platform"],
    "server_api": ["platform"],
    "framework": ["platform"],
    "interface_http": ["platform"],
    "root": ["zip", "server_api"],
    "python_env": ["root"],
    "backend": ["python_env"],
    "bridge": ["backend"],
    "diagnostics": ["bridge"],
    "shell": ["diagnostics", "framework", "interface_http"],
    # Test support, and the programs and harnesses at the top.
    "testing": ["zip"],
    "tools": ["shell", "testing"],
    "bench": ["shell", "testing"],
    "fuzz": ["shell", "testing"],
}

TOP_FOLDERS = ["src", "tools", "bench", "fuzz"]
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([A-Za-z0-9_]+)/[^>"]+[>"]')
LAYOUT_FOLDER = re.compile(r"^ {4}src/([A-Za-z0-9_]+)/")


def allowed_below(folder):
    """Every folder that `folder` may include."""
    seen = set()
    stack = list(RESTS_ON[folder])
    while stack:
        lower = stack.pop()
        if lower not in seen:
            seen.add(lower)
            stack.extend(RESTS_ON[lower])
    return seen


def is_test_file(name):
    # Tests, their fixtures and the test program's entry point may also use
    # the test support.
    stem = os.path.splitext(name)[0]
    return stem.endswith("_test") or "test_fixture" in stem or stem.endswith("_test_main")


def source_files(source_dir):
    """(folder, path) of every C and C++ file, folder as the rules name it."""
    for top in TOP_FOLDERS:
        base = os.path.join(source_dir, top)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith((".c", ".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                relative = os.path.relpath(path, base).split(os.sep)
                if top == "src" and len(relative) == 1:
                    continue  # nothing but CMakeLists.txt lives at src/ itself
                yield (relative[0] if top == "src" else top), path


def find_cycles(edges):
    """The strongly connected groups of more than one folder (Tarjan)."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return groups


def check(source_dir):
    """The problems found, one text each."""
    problems = []
    edges = {}
    unplaced = set()
    for folder, path in source_files(source_dir):
        shown = os.path.relpath(path, source_dir)
        if folder not in RESTS_ON:
            if folder not in unplaced:
                unplaced.add(folder)
                problems.append(f"src/{folder}: the folder {folder} has no place in the dependency rules")
            continue
        allowed = allowed_below(folder)
        # A test is a program of its own: its includes are no edge of the
        # folder's library.
        test = is_test_file(os.path.basename(path))
        if test:
            allowed |= {"testing"} | allowed_below("testing")
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match or match.group(1) == folder:
                    continue
                target = match.group(1)
                if target not in RESTS_ON:
                    continue  # a system header such as <sys/stat.h> or <gtest/gtest.h>
                if not test:
                    edges.setdefault(folder, set()).add(target)
                if target not in allowed:
                    problems.append(f"{shown}:{number}: {folder} includes {target}, which does not lie below it")
    for group in find_cycles(edges):
        problems.append("folders include each other in a cycle: " + ", ".join(group))
    return problems


def layout_problems(source_dir):
    """The folders of src/ that the README's Layout leaves out or names wrongly."""
    named = set()
    in_layout = False
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                in_layout = line.strip() == "## Layout"
            elif in_layout and (match := LAYOUT_FOLDER.match(line)):
                named.add(match.group(1))
    src = os.path.join(source_dir, "src")
    present = {name for name in os.listdir(src) if os.path.isdir(os.path.join(src, name))}
    return ([f"src/{name}: the README's Layout does not name it" for name in sorted(present - named)] +
            [f"src/{name}: the README's Layout names it, but there is no such folder"
             for name in sorted(named - present)])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    source_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(here)
    problems = check(source_dir) + layout_problems(source_dir)
    for problem in problems:
        print(problem)
    if problems:
        print("dependencies must point down only, and every folder of src/ has its line (README, Layout)",
              file=sys.stderr)
        return 1
    print("include graph: every dependency points down; the README's Layout names every folder of src/")
    return 0


if __name__ == "__main__":
    sys.exit(main())
