#!/usr/bin/env bash
# Builds the benchmarks (optimised) and runs them all, or the ones named.
#   scripts/bench.sh [NAME...]     e.g. scripts/bench.sh dispatch_bench
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
if [ $# -eq 0 ]; then set -- $(cd build/bench && ls); fi
for name in "$@"; do
  echo "== $name"
  "build/bench/$name"
done
