#!/usr/bin/env bash
# Installs the dependencies, builds the system and runs its server program,
# zelserver-x11. Without arguments it shows the server's usage (-help);
# other arguments are passed to the server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
server=build/release/apps/zelserver-x11/zelserver-x11
[[ $# -gt 0 ]] && exec "$server" "$@"
# Usage output ends the server with status 1: here that is success.
status=0
"$server" -help || status=$?
[[ $status -eq 1 ]] && exit 0
exit "$status"
