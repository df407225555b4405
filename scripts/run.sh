#!/usr/bin/env bash
# The run command: builds what running needs (the program with its interface,
# and the stand-in server beside it) and starts the program with the default
# data root (~/.tallowick unless TALLOWICK_ROOT names another). Without a
# display it runs under a virtual one (Xvfb) and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target tallowick-desktop tallowick-server
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display here; starting tallowick-desktop under Xvfb (a virtual display nobody sees)" >&2
  exec xvfb-run -a -s "-screen 0 1280x1024x24" env NO_AT_BRIDGE=1 build/tallowick-desktop "$@"
fi
exec build/tallowick-desktop "$@"
