#!/usr/bin/env bash
# build.sh <kind> [targets...]: configures and builds into build/<kind>
# (everything, or only the targets named). Warnings are errors unless
# ZEL_WERROR=OFF is set.
#   test     g++, AddressSanitizer and UndefinedBehaviorSanitizer, tests built
#            (what CI runs)
#   debug    plain g++ debug build with tests
#   release  optimised g++ build with the benchmarks
#   clang    clang++ with the libFuzzer programs; every library instrumented
#            for coverage, AddressSanitizer and UndefinedBehaviorSanitizer;
#            tests built
#   tsan     g++ with ThreadSanitizer, tests built
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-test}
shift || true
args=(-G Ninja -S . -B "build/$kind")
case "$kind" in
  test)    args+=(-DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON -DZEL_TESTS=ON) ;;
  debug)   args+=(-DCMAKE_BUILD_TYPE=Debug -DZEL_TESTS=ON) ;;
  release) args+=(-DCMAKE_BUILD_TYPE=Release -DZEL_TESTS=OFF -DZEL_BENCH=ON) ;;
  clang)   args+=(-DCMAKE_BUILD_TYPE=Debug -DZEL_TESTS=ON -DZEL_FUZZ=ON
                  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14) ;;
  tsan)    args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_TSAN=ON -DZEL_TESTS=ON) ;;
  *) echo "usage: $0 <test|debug|release|clang|tsan> [targets...]" >&2; exit 2 ;;
esac
args+=(-DZEL_WERROR="${ZEL_WERROR:-ON}")
cmake "${args[@]}" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "build/$kind" -j "${ZEL_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
