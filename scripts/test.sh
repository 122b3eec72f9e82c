#!/usr/bin/env bash
# What CI runs, step by step, warnings as errors in every build:
#   1. the dependencies;
#   2. the library graph against the includes (scripts/check-deps.py);
#   3. everything with AddressSanitizer and UndefinedBehaviorSanitizer
#      (g++, build/test) and every test;
#   4. everything with clang++ (build/clang), the libFuzzer programs
#      included, every test, and a minute of fuzzing for every harness
#      (scripts/fuzz.sh);
#   5. the libraries with threads and their tests under ThreadSanitizer
#      (g++, build/tsan): plat (threads, conditions, timers, the log
#      destinations), its log channel over IPC (plat/ipc), io (event
#      loop, resolver thread, message IPC, worker threads), svr (updates
#      encoded on worker threads), rtp (audio packetized and video
#      packetised on worker threads), the video packetisers of rfb
#      (the real encoder on their own thread) and what Xzel's X thread and
#      its server core's thread hand each other (xzel/handoff);
#   6. the optimised build with the benchmarks (not run).
# Each step prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
export ZEL_WERROR=ON
step_name=""
step_start=$SECONDS
step() {
  [[ -n $step_name ]] && echo "test.sh: $step_name took $((SECONDS - step_start)) s"
  step_name=$*
  step_start=$SECONDS
  [[ $step_name == done ]] || echo "test.sh: === $step_name ==="
}

step "dependencies"
bash scripts/install-deps.sh

# The four build trees and the compiler cache take about 20 GiB; a full disk
# otherwise shows only as "No space left on device" halfway through a build.
for dir in "$PWD" "${TMPDIR:-/tmp}"; do
  free_kib=$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')
  if [[ -n $free_kib && $free_kib -lt $((20 * 1024 * 1024)) ]]; then
    echo "test.sh: warning: only $((free_kib / 1024 / 1024)) GiB free on the disk of $dir;" \
      "the builds need about 20 GiB" >&2
  fi
done

step "library graph"
python3 scripts/check-deps.py

step "sanitizer build and tests"
bash scripts/build.sh test
# intercept_tls_get_addr=0: the sanitizers of GCC 12 and Clang 14 take the
# bounds of a dynamic TLS block from the 16 bytes before it when it starts 16
# bytes into a page; under glibc 2.36 those are the header of a heap chunk,
# and at exit the leak check's tracer scans from that garbage and dies
# ("Tracer caught signal 11"), about one run in a hundred of a program that
# loads libcups (GnuTLS's TLS). The blocks are the dynamic linker's
# allocations, which the leak check keeps as roots without the guess.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Every test runs once. Only those labelled "realtime" (their behaviour is
# real time itself) get a second run when they fail, and each one that
# passes only then is listed at the end.
python3 scripts/ctest-run.py build/test

step "clang build, tests and fuzz targets"
bash scripts/build.sh clang
python3 scripts/ctest-run.py build/clang
# Every libFuzzer harness fuzzes for a minute (ZEL_FUZZ_SECONDS), the cores
# shared out, from its seeds and the corpus kept in build/clang/fuzz-corpus.
bash scripts/fuzz.sh build/clang "${ZEL_FUZZ_SECONDS:-60}"

step "ThreadSanitizer build and tests"
tsan_tests=(zel_plat_tests zel_platipc_tests zel_plat_logchild zel_io_tests zel_svr_tests
            zel_rtp_tests zel_rfb_tests zel_xzelhandoff_tests)
bash scripts/build.sh tsan "${tsan_tests[@]}"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
  python3 scripts/ctest-run.py build/tsan -L '^zel_(plat|platipc|io|svr|rtp|xzelhandoff)$'
# Of rfb only the tests of the packetisers, whose objects run threads, and the
# generation-6 video tests that run them beside timer packetisers.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
  python3 scripts/ctest-run.py build/tsan -L '^zel_rfb$' -R 'VideoPacketiser|SProtoV6Video'

step "release build with the benchmarks"
bash scripts/build.sh release
step "done"
for kind in test clang tsan; do
  if [[ -s build/$kind/retried-tests.txt ]]; then
    sed "s|^|test.sh: passed only on its retry in build/$kind: |" "build/$kind/retried-tests.txt"
  fi
done
