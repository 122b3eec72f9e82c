#!/usr/bin/env bash
# Installs the dependencies, builds the system and runs its main program.
# No server program exists yet: this builds everything and runs the most
# complete program there is, the benchmarks of the hot paths.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
exec bash scripts/bench.sh "$@"
