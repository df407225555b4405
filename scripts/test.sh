#!/usr/bin/env bash
# The test command: installs what is missing, builds everything and runs every
# test, then gives each fuzz target a short run over its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build

# Tests never see the machine's pip configuration.
while IFS='=' read -r name _; do
  case "$name" in PIP_*) unset "$name" ;; esac
done < <(env)
export PIP_CONFIG_FILE=/dev/null

(cd build && ctest --output-on-failure -j "$(nproc)")
scripts/fuzz.sh 20000
