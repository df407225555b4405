#!/usr/bin/env bash
# check-no-test-hooks.sh PROGRAM
#   Fails when the program carries a test hook: the names of the test
#   program's variables and commands, which only its own entry point
#   (src/shell/desktop_test_main.cpp) may hold.
set -uo pipefail

[ -f "$1" ] || { echo "no such program: $1" >&2; exit 2; }
if hits=$(strings -a "$1" | grep -E 'TALLOWICK_TEST|TALLOWICK_TRACE|test_channel_echo|--automation'); then
  echo "$hits"
  echo "test hooks above are in $1: they belong in the test program's entry point" >&2
  exit 1
fi
echo "no test hooks in $1"
