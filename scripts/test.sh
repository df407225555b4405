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

# A test that failed runs once more, alone, after all the others: a window
# test can lose to a heavily loaded machine. Its first output stays above, and
# a second failure fails the run.
if ! (cd build && ctest --output-on-failure -j "$(nproc)"); then
  echo "Running the tests that failed once more, one at a time:"
  (cd build && ctest --rerun-failed --output-on-failure)
fi
scripts/fuzz.sh 20000
