#!/usr/bin/env bash
# build.sh <debug|test|release>: configures and builds into build/<kind>.
#   test     sanitizers on, tests built (what CI runs)
#   debug    plain debug build with tests
#   release  optimised build with the benchmarks
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-test}
args=(-G Ninja -S . -B "build/$kind")
case "$kind" in
  test)    args+=(-DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON -DZEL_TESTS=ON) ;;
  debug)   args+=(-DCMAKE_BUILD_TYPE=Debug -DZEL_TESTS=ON) ;;
  release) args+=(-DCMAKE_BUILD_TYPE=Release -DZEL_TESTS=OFF -DZEL_BENCH=ON) ;;
  *) echo "usage: $0 <test|debug|release>" >&2; exit 2 ;;
esac
[[ ${CI:-} == true ]] && args+=(-DZEL_WERROR=ON)
cmake "${args[@]}" >/dev/null
cmake --build "build/$kind" -j "$(nproc)"
