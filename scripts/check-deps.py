#!/usr/bin/env python3
"""Checks the library graph against the includes.

usage: check-deps.py [--graph] [BUILD_DIR]

Reads the libraries that CMake declares (BUILD_DIR/zel-libraries.txt, written
at configure time by zel_write_library_graph; without BUILD_DIR the script
configures build/deps itself) and scans every source and header of each
library and of each test program. It fails when
- the declared graph of libraries has a cycle;
- a library names another one twice in its DEPS and PRIVATE_DEPS together
  (a second PRIVATE_DEPS adds to the first one instead of replacing it);
- a library's file includes a header of another library that the library
  does not declare itself in DEPS or PRIVATE_DEPS (reaching it through a
  third library is not enough: a library states everything it uses, so a
  change of someone else's DEPS cannot break it);
- a public header (top of the library folder) includes a header of a library
  declared only in PRIVATE_DEPS (its users would not get it);
- a library declares a library of ours none of whose headers it includes;
- a base library (kxcore/base) includes a header of kxcore/libs, kxcore/uilibs
  or libs;
- a file outside kxcore/base/crypto and kxcore/libs/ssl includes mbedtls;
- a test program, a test-support library or a program includes a header of a
  library it does not link (directly or through what it links);
- the graph in CONTRIBUTING.md is not the one --graph prints.
A library's files are those in its folder and every folder below it, but
tests/ and the folders of nested libraries.
With --graph it prints the graph as CONTRIBUTING.md shows it, lowest
library first.
"""

import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
MBEDTLS = re.compile(r'^\s*#\s*include\s*[<"]((?:mbedtls|psa)/[^>"]+)[>"]', re.M)
# Folders of the base libraries, and the folders above them whose headers a
# base library must not include.
BASE = "kxcore/base/"
ABOVE_BASE = ("kxcore/libs/", "kxcore/uilibs/", "libs/")
# The graph that CONTRIBUTING.md shows: the block under this heading, lines
# of at most GRAPH_WIDTH characters, the libraries a library uses from
# column GRAPH_DEPS_AT, its folder from GRAPH_FOLDER_AT.
CONTRIBUTING = os.path.join(ROOT, "CONTRIBUTING.md")
GRAPH_HEADING = "## Libraries and their order"
GRAPH_WIDTH = 79
GRAPH_DEPS_AT = 15
GRAPH_FOLDER_AT = 53
# The only folders whose code calls mbedtls.
MBEDTLS_USERS = ("kxcore/base/crypto/", "kxcore/libs/ssl/")


def load(build_dir):
    """Returns {target: (kind, folders, public deps, all deps)}."""
    path = os.path.join(build_dir, "zel-libraries.txt")
    targets = {}
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 5:
                continue
            kind, name, folders, public, every = parts
            split = lambda s, sep=";": [d for d in s.split(sep) if d]
            targets[name] = (kind, split(folders, ","), split(public), split(every))
    return targets


def find_cycle(graph):
    """Returns one cycle as a list of names, or None."""
    state = {}
    stack = []

    def visit(n):
        state[n] = 1
        stack.append(n)
        for d in graph.get(n, ()):
            if state.get(d) == 1:
                return stack[stack.index(d):] + [d]
            if d not in state:
                found = visit(d)
                if found:
                    return found
        stack.pop()
        state[n] = 2
        return None

    for n in sorted(graph):
        if n not in state:
            found = visit(n)
            if found:
                return found
    return None


def closure(graph, starts):
    seen = set()
    todo = list(starts)
    while todo:
        n = todo.pop()
        if n in seen:
            continue
        seen.add(n)
        todo.extend(graph.get(n, ()))
    return seen


def files_of(folder, skip_dirs, skip_files):
    """The sources and headers of a library: its folder and every folder
    below it but tests/ and the folders of other libraries (nested ones),
    less the sources of other targets (programs beside the library)."""
    out = []
    for base, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if d != "tests"
                         and os.path.join(base, d) not in skip_dirs)
        for fn in sorted(files):
            path = os.path.join(base, fn)
            if fn.endswith((".cxx", ".h")) and path not in skip_files:
                out.append(path)
    return out


def graph_text(libs, lib_graph, public):
    """The graph as CONTRIBUTING.md shows it: one library a line, lowest
    level first, its libraries highest first, the private ones after
    "privately", and its folder in the last column."""
    level = {}

    def level_of(x):
        if x not in level:
            level[x] = 1 + max((level_of(d) for d in lib_graph[x]), default=-1)
        return level[x]

    rows = sorted(libs, key=lambda x: (level_of(x), x))
    short = lambda x: x[len("zel_"):] if x.startswith("zel_") else x
    lines = []
    for x in rows:
        ordered = sorted(lib_graph[x], key=lambda d: (-level_of(d), d))
        pub = [short(d) for d in ordered if d in public[x]]
        priv = [short(d) for d in ordered if d not in public[x]]
        words = pub if pub or priv else ["(none)"]
        if priv:
            if words:
                words[-1] += ","
            words += ["privately"] + priv
        folder = os.path.relpath(libs[x][1][0], ROOT)
        wrapped = [""]
        for w in words:
            if wrapped[-1] and len(wrapped[-1]) + 1 + len(w) > GRAPH_WIDTH - GRAPH_DEPS_AT:
                wrapped.append(w)
            else:
                wrapped[-1] = (wrapped[-1] + " " + w).lstrip()
        if len(x) >= GRAPH_DEPS_AT:
            lines.append(x)
            first = " " * GRAPH_DEPS_AT
        else:
            first = x.ljust(GRAPH_DEPS_AT)
        body = [first + wrapped[0]] + [" " * GRAPH_DEPS_AT + w for w in wrapped[1:]]
        if len(body[-1]) < GRAPH_FOLDER_AT:
            body[-1] = body[-1].ljust(GRAPH_FOLDER_AT) + folder
        else:
            body.append(" " * GRAPH_FOLDER_AT + folder)
        lines += body
    return "".join(l + "\n" for l in lines)


def shown_graph(text):
    """The first fenced block below the graph's heading, or None."""
    lines = text.splitlines(keepends=True)
    try:
        at = lines.index(GRAPH_HEADING + "\n")
        start = next(i for i in range(at, len(lines)) if lines[i].startswith("```"))
        end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith("```"))
    except (ValueError, StopIteration):
        return None
    return "".join(lines[start + 1:end])


def main(argv):
    show_graph = "--graph" in argv
    args = [a for a in argv if not a.startswith("--")]
    if args:
        build_dir = os.path.abspath(args[0])
    else:
        build_dir = os.path.join(ROOT, "build", "deps")
        subprocess.run(["cmake", "-G", "Ninja", "-S", ROOT, "-B", build_dir,
                        "-DZEL_TESTS=ON", "-DZEL_BENCH=ON"],
                       check=True, stdout=subprocess.DEVNULL)
    targets = load(build_dir)
    libs = {n: t for n, t in targets.items() if t[0] == "library"}
    if not libs:
        print("check-deps: no libraries declared in " + build_dir)
        return 1

    # Declared graph among our own libraries.
    graph = {n: [d for d in t[3] if d in targets] for n, t in targets.items()}
    public = {n: [d for d in t[2] if d in targets] for n, t in targets.items()}
    errors = []
    for n in sorted(libs):
        twice = sorted({d for d in graph[n] if graph[n].count(d) > 1})
        if twice:
            errors.append("%s: %s names %s more than once in DEPS and PRIVATE_DEPS"
                          % (os.path.relpath(libs[n][1][0], ROOT), n, " ".join(twice)))
    lib_graph = {n: [d for d in graph[n] if d in libs] for n in libs}
    cycle = find_cycle(lib_graph)
    if cycle:
        errors.append("cycle in the declared graph: " + " -> ".join(cycle))

    # Which library owns an include "<prefix>/<path>": the library whose
    # folder, seen from its include root, is the longest such prefix and
    # holds that file ("plat/json/JsonValue.h" belongs to the nested
    # library, "plat/Exception.h" to plat).
    by_prefix = {}
    for n, t in libs.items():
        folder, root = t[1][0], t[1][1]
        by_prefix.setdefault(os.path.relpath(folder, root), []).append(n)

    def owner(inc):
        parts = inc.split("/")
        for cut in range(len(parts) - 1, 0, -1):
            prefix = "/".join(parts[:cut])
            rest = "/".join(parts[cut:])
            for n in by_prefix.get(prefix, ()):
                if os.path.isfile(os.path.join(libs[n][1][0], rest)):
                    return n
        return None

    def scan(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            yield m.group(1), line

    def rel(path):
        return os.path.relpath(path, ROOT)

    def check_mbedtls(path):
        if rel(path).startswith(MBEDTLS_USERS):
            return
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in MBEDTLS.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            errors.append("%s:%d: includes \"%s\"; only kxcore/base/crypto and "
                          "kxcore/libs/ssl call mbedtls" % (rel(path), line, m.group(1)))

    lib_dirs = {t[1][0] for t in libs.values()}
    other_sources = {p for t in targets.values() if t[0] != "library" for p in t[1]}
    missing = {}  # library -> libraries to add to its DEPS
    unused = {}  # library -> declared libraries none of whose headers it includes
    for n, (kind, folders, _, _) in sorted(libs.items()):
        folder = folders[0]
        direct = set(graph[n])
        pub = set(public[n])
        used = set()
        is_base = rel(folder).startswith(BASE)
        for path in files_of(folder, lib_dirs - {folder}, other_sources):
            is_public = os.path.dirname(path) == folder and path.endswith(".h")
            check_mbedtls(path)
            for inc, line in scan(path):
                o = owner(inc)
                if o is None or o == n:
                    continue
                used.add(o)
                if is_base and rel(libs[o][1][0]).startswith(ABOVE_BASE):
                    errors.append("%s:%d: base library %s includes \"%s\" of %s, which "
                                  "stands above kxcore/base" % (rel(path), line, n, inc, o))
                if o not in direct:
                    missing.setdefault(n, set()).add(o)
                    errors.append("%s:%d: %s includes \"%s\" of %s, not in its DEPS"
                                  % (rel(path), line, n, inc, o))
                elif is_public and o not in pub:
                    errors.append("%s:%d: public header of %s includes \"%s\" of %s, "
                                  "which is only in PRIVATE_DEPS" % (rel(path), line, n, inc, o))
        for d in sorted(set(lib_graph[n]) - used):
            unused.setdefault(n, set()).add(d)
            errors.append("%s: %s declares %s but includes none of its headers"
                          % (rel(folder), n, d))

    # Test programs, test-support libraries and programs: what they link.
    for n, (kind, folders, _, _) in sorted(targets.items()):
        if kind == "library":
            continue
        reach = closure(graph, [n])
        # Its sources and the headers beside them that they include.
        todo = list(folders)
        seen = set()
        while todo:
            path = todo.pop()
            if path in seen or not os.path.isfile(path):
                continue
            seen.add(path)
            check_mbedtls(path)
            for inc, line in scan(path):
                local = os.path.join(os.path.dirname(path), inc)
                if os.path.isfile(local):
                    todo.append(os.path.normpath(local))
                o = owner(inc)
                if o is not None and o not in reach:
                    errors.append("%s:%d: %s includes \"%s\" of %s, which it does not link"
                                  % (rel(path), line, n, inc, o))

    if show_graph:
        if cycle:
            print("check-deps: " + errors[0])
            return 1
        sys.stdout.write(graph_text(libs, lib_graph, public))
        return 0

    if not cycle:
        with open(CONTRIBUTING, encoding="utf-8") as f:
            shown = shown_graph(f.read())
        if shown is None:
            errors.append("CONTRIBUTING.md: no graph block under \"%s\"" % GRAPH_HEADING)
        elif shown != graph_text(libs, lib_graph, public):
            errors.append("CONTRIBUTING.md: the library graph differs from the declared one; "
                          "put the output of scripts/check-deps.py --graph in its place")

    errors = list(dict.fromkeys(errors))
    for e in errors:
        print("check-deps: " + e)
    for n in sorted(missing):
        print("check-deps: %s: add to DEPS (or PRIVATE_DEPS): %s"
              % (n, " ".join(sorted(missing[n]))))
    for n in sorted(unused):
        print("check-deps: %s: drop from DEPS (or PRIVATE_DEPS): %s"
              % (n, " ".join(sorted(unused[n]))))
    if errors:
        print("check-deps: %d problem(s)" % len(errors))
        return 1
    print("check-deps: %d libraries, %d other targets, graph acyclic, includes declared"
          % (len(libs), len(targets) - len(libs)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
