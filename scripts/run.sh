#!/usr/bin/env bash
# Installs the dependencies, builds the virtual X display server, Xzel-core,
# and starts a desktop on it with scripts/desktop.sh: the first free display
# N, an xterm and a window manager, viewers from this machine only, a new
# password printed once. Other arguments go to the server; with -help it
# shows its usage and exits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release Xzel-core
server=build/release/xzel/Xzel-core

for a in "$@"; do
  case "$a" in
    -help | -h | --help | -usage)
      # Usage output ends the server with status 1: here that is success.
      status=0
      "$server" "$@" || status=$?
      [[ $status -eq 1 ]] && exit 0
      exit "$status"
      ;;
  esac
done

exec bash scripts/desktop.sh "$server" "$@"
