#!/usr/bin/env bash
# Builds the benchmarks (optimised) and runs them all, or the ones named.
#   scripts/bench.sh [NAME...]     e.g. scripts/bench.sh dispatch_bench window_bench
# window_bench and fetch_bench (bench/*.py) run the program under their own Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
if [ $# -eq 0 ]; then set -- $(find build/bench -maxdepth 1 -type f -executable -printf "%f\n" | sort) window_bench fetch_bench; fi
for name in "$@"; do
  echo "== $name"
  if [ "$name" = window_bench ] || [ "$name" = fetch_bench ]; then
    /usr/bin/python3 "bench/$name.py" build
  else
    "build/bench/$name"
  fi
done
