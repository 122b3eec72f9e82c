#!/usr/bin/env python3
"""What scripts/ctest-run.py does with failing tests, on a small ctest
project of shell commands: only a test labelled realtime gets a second run,
one that passes then is listed, and anything else that fails fails the run.
"""

import os
import subprocess
import sys
import tempfile

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ctest-run.py")

# Each test appends a line to its own log, so the cases can count the runs;
# "flaky" ones fail on their first run only.
PROJECT = r"""
cmake_minimum_required(VERSION 3.25)
project(runner NONE)
enable_testing()
function(case name labels script)
  add_test(NAME ${name} COMMAND sh -c "echo run >> ${CMAKE_BINARY_DIR}/${name}.runs; ${script}")
  set_tests_properties(${name} PROPERTIES LABELS "${labels}")
endfunction()
case(steady "lib" "true")
case(flaky_realtime "lib;realtime" "[ $(wc -l < ${CMAKE_BINARY_DIR}/flaky_realtime.runs) -gt 1 ]")
case(flaky_plain "lib" "[ $(wc -l < ${CMAKE_BINARY_DIR}/flaky_plain.runs) -gt 1 ]")
case(broken_realtime "lib;realtime" "false")
"""

CASES = [
    # name, tests selected, exit status, runs of each test, listed as retried
    ("passes at once", ["steady"], 0, {"steady": 1}, []),
    ("realtime passes on its retry", ["steady", "flaky_realtime"], 0,
     {"steady": 1, "flaky_realtime": 2}, ["flaky_realtime"]),
    ("plain test is not retried", ["steady", "flaky_plain"], 1,
     {"steady": 1, "flaky_plain": 1}, []),
    ("realtime that fails twice fails", ["broken_realtime"], 1, {"broken_realtime": 2}, []),
    ("retry does not hide a plain failure", ["flaky_realtime", "flaky_plain"], 1,
     {"flaky_realtime": 2, "flaky_plain": 1}, ["flaky_realtime"]),
]


def main():
    failures = 0
    for name, tests, status, runs, retried in CASES:
        with tempfile.TemporaryDirectory() as top:
            src, build = os.path.join(top, "src"), os.path.join(top, "build")
            os.mkdir(src)
            with open(os.path.join(src, "CMakeLists.txt"), "w") as f:
                f.write(PROJECT)
            subprocess.run(["cmake", "-S", src, "-B", build], check=True, capture_output=True)
            pattern = "^(" + "|".join(tests) + ")$"
            result = subprocess.run([sys.executable, RUNNER, build, "-R", pattern],
                                    capture_output=True, text=True)
            got_runs = {}
            for t in runs:
                path = os.path.join(build, t + ".runs")
                got_runs[t] = sum(1 for _ in open(path)) if os.path.exists(path) else 0
            listed = [line.split(": ", 2)[2] for line in result.stdout.splitlines()
                      if line.startswith("ctest-run: passed only on its retry: ")]
            retried_file = os.path.join(build, "retried-tests.txt")
            in_file = open(retried_file).read().split() if os.path.exists(retried_file) else []
            problems = []
            if result.returncode != status:
                problems.append(f"exit {result.returncode}, expected {status}")
            if got_runs != runs:
                problems.append(f"runs {got_runs}, expected {runs}")
            if listed != retried or in_file != retried:
                problems.append(f"listed {listed} and {in_file}, expected {retried}")
            if problems:
                failures += 1
                print(f"FAIL {name}: " + "; ".join(problems))
                print(result.stdout + result.stderr)
            else:
                print(f"ok   {name}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
