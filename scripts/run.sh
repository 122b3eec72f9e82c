#!/usr/bin/env bash
# Installs the dependencies, builds the server program, zelserver-x11, and
# runs it. Without arguments it shows the server's parameters (-help); other
# arguments are passed to the server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release zelserver-x11
[[ $# -gt 0 ]] || set -- -help
exec build/release/apps/zelserver-x11/zelserver-x11 "$@"
