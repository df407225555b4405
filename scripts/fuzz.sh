#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each one.
#   scripts/fuzz.sh [RUNS]   RUNS inputs per target (default 100000);
#                            0 runs until stopped.
# New inputs go to a scratch copy of the seed corpus, never into the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-100000}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTALLOWICK_BUILD_FUZZERS=ON >/dev/null
cmake --build build-fuzz --target fuzzers

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in build-fuzz/fuzz/*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  mkdir -p "$scratch/$name"
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$scratch/$name/"; fi
  options=()
  # Room for nesting past the JSON reader's depth limit (512 levels), from
  # the start rather than grown slowly from the longest seed.
  if [ "$name" = json_record_fuzz ]; then options+=(-max_len=16384 -len_control=0); fi
  echo "fuzz: $name ($runs runs)"
  "$target" -runs="$runs" -print_final_stats=0 "${options[@]}" "$scratch/$name" 2>"$scratch/$name.log" || {
    tail -50 "$scratch/$name.log" >&2
    exit 1
  }
done
