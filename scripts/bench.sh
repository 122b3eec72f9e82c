#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them all; pass a filter regex to
# run only matching benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
for b in build/release/bench/bench_*; do
  [[ -x $b ]] || continue
  echo "== $(basename "$b")"
  "$b" ${1:+--benchmark_filter="$1"}
done
