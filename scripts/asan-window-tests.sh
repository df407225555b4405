#!/usr/bin/env bash
# asan-window-tests.sh [CTEST ARGS...]
#   Builds the program and its tests with AddressSanitizer into build-asan/
#   and runs the tests of the real window (CTest label "window") against it.
#   WebKit's own libraries stay as Debian ships them; its allocator notices
#   the sanitizer and hands its memory to it, so a bad free of WebKit's
#   memory by the program is caught too. Fails when a test fails or when any
#   process wrote a report (kept in build-asan/asan-reports/). Leaks are not
#   looked for: GTK and WebKit keep memory to the end on purpose.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build-asan -G Ninja -DTALLOWICK_SANITIZE=address -DTALLOWICK_BUILD_BENCHMARKS=OFF
cmake --build build-asan

reports="$PWD/build-asan/asan-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Every process of the program writes its report to a file of its own: the
# window tests do not keep the program's standard error.
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=0"
while IFS='=' read -r name _; do
  case "$name" in PIP_*) unset "$name" ;; esac
done < <(env)
export PIP_CONFIG_FILE=/dev/null

status=0
(cd build-asan && ctest --output-on-failure -L window -j "$(nproc)" "$@") || status=$?
if compgen -G "$reports/asan*" > /dev/null; then
  echo "AddressSanitizer reports:" >&2
  cat "$reports"/asan* >&2
  status=1
fi
exit "$status"
