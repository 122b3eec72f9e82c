#!/usr/bin/env python3
"""ctest-run.py BUILD_DIR [ctest options...]

Runs the tests of BUILD_DIR once, in parallel. A test that fails fails the
run, except one labelled "realtime" (its behaviour is real time itself, see
cmake/ZelLibrary.cmake) and one whose only failure was LeakSanitizer's own
tracer giving up at exit after the test passed (its "fatal error", under a
full machine: no leak was found, and none was looked for): those get a
second run, alone, and one that passes then is listed as "passed only on
its retry" here and in BUILD_DIR/retried-tests.txt, so that it is seen.
Exits with ctest's verdict.
"""

import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree


def junit_path(build):
    return os.path.abspath(os.path.join(build, "Testing", "Temporary", "ctest-run.xml"))


def ctest(build, *args):
    cmd = ["ctest", "--test-dir", build, "--output-on-failure", "--timeout", "600",
           "--output-junit", junit_path(build), *args]
    return subprocess.call(cmd)


def tracer_gave_up(build, failed):
    """The failed tests that passed but whose LeakSanitizer tracer crashed."""
    try:
        root = ElementTree.parse(junit_path(build)).getroot()
    except (OSError, ElementTree.ParseError):
        return set()
    names = set()
    for case in root.iter("testcase"):
        name = case.get("name")
        if name not in failed:
            continue
        out = "".join(e.text or "" for e in case.iter("system-out"))
        if ("LeakSanitizer has encountered a fatal error" in out and "[  PASSED  ]" in out
                and "ERROR: LeakSanitizer: detected memory leaks" not in out):
            names.add(name)
    return names


def realtime_tests(build, selection):
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1", *selection],
                         check=True, capture_output=True, text=True).stdout
    names = set()
    for test in json.loads(out).get("tests", []):
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS" and "realtime" in prop.get("value", []):
                names.add(test["name"])
    return names


def failed_log(build):
    return os.path.join(build, "Testing", "Temporary", "LastTestsFailed.log")


def run_tests(build, *args):
    """ctest's verdict; a run that passes leaves the last run's list of
    failures in place, so it goes first."""
    if os.path.exists(failed_log(build)):
        os.remove(failed_log(build))
    return ctest(build, *args)


def failed_tests(build):
    path = failed_log(build)
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.rstrip("\n").split(":", 1)[1] for line in f if ":" in line]


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build, selection = sys.argv[1], sys.argv[2:]
    retried_file = os.path.join(build, "retried-tests.txt")
    if os.path.exists(retried_file):
        os.remove(retried_file)
    if run_tests(build, "-j", str(os.cpu_count() or 1), *selection) == 0:
        return 0
    failed = failed_tests(build)
    if not failed:
        return 1  # ctest itself failed, not a test
    realtime = realtime_tests(build, selection) | tracer_gave_up(build, set(failed))
    others = [t for t in failed if t not in realtime]
    again = [t for t in failed if t in realtime]
    if again:
        print(f"ctest-run: {len(again)} realtime or tracer-crashed test(s) failed; "
              "running them once more, alone")
        pattern = "^(" + "|".join(re.escape(t) for t in again) + ")$"
        still = set(failed_tests(build)) if run_tests(build, "-R", pattern) != 0 else set()
        retried = [t for t in again if t not in still]
        if retried:
            with open(retried_file, "w") as f:
                f.writelines(t + "\n" for t in retried)
        for t in retried:
            print(f"ctest-run: passed only on its retry: {t}")
        others += [t for t in again if t in still]
    for t in others:
        print(f"ctest-run: FAILED: {t}")
    return 1 if others else 0


if __name__ == "__main__":
    sys.exit(main())
