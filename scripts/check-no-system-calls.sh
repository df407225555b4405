#!/usr/bin/env bash
# check-no-system-calls.sh [--codecs] FOLDER...
#   Fails when a source file under a FOLDER reaches the operating system: a
#   POSIX or OS-library header, a call in the global namespace (::open,
#   ::kill, ...), the environment, file streams, or a std::filesystem
#   operation that touches the disk (paths as values are fine). Such code
#   belongs in src/platform/, so that another system's layer can be put beside
#   the POSIX one.
#   Tests (*_test.cpp, *test_fixture.h) are not checked: they make their
#   fixtures (FIFOs, mounts, permission bits, trees to compare) with the
#   system itself, apart from the layer under test; src/testing, their
#   library, is not given to the check for the same reason.
#   --codecs allows the compression libraries whose codecs src/zip wraps
#   (zlib, bzip2, xz, zstd).
set -uo pipefail

libraries='curl|zlib|bzlib|lzma|zstd|gtk|gdk|glib|gio|webkit2|libsoup|systemd|sodium'
if [ "${1:-}" = "--codecs" ]; then
  libraries='curl|gtk|gdk|glib|gio|webkit2|libsoup|systemd|sodium'
  shift
fi

patterns=(
  '#include <(unistd|fcntl|poll|dirent|signal|spawn|dlfcn|pwd|grp|termios|pthread|sched|syslog|netdb|ftw|glob|wordexp|libgen)\.h>'
  '#include <(sys|arpa|netinet|linux|asm|bits)/'
  "#include <(${libraries})"
  '#include <fstream>'
  '(^|[^A-Za-z0-9_>:.])::[a-z_][a-z0-9_]*\s*\('
  '(^|[^A-Za-z0-9_>.])(std::)?(fopen|freopen|tmpfile|popen|getenv|setenv|unsetenv|system)\s*\('
  '(std::filesystem|fs)::(exists|is_directory|is_regular_file|is_symlink|is_empty|status|symlink_status|file_size|create_director(y|ies)|remove|remove_all|rename|copy|copy_file|(recursive_)?directory_iterator|canonical|weakly_canonical|absolute|current_path|temp_directory_path|space|last_write_time|permissions|read_symlink|create_symlink|create_hard_link|equivalent|resize_file)\b'
  'std::(ifstream|ofstream|fstream|filebuf)\b'
)

status=0
for pattern in "${patterns[@]}"; do
  # Comments may name anything.
  if hits=$(grep -rnE --include='*.cpp' --include='*.h' --exclude='*_test.cpp' --exclude='*test_fixture.h' \
              "$pattern" "$@" | grep -vE '^[^:]+:[0-9]+:\s*//'); then
    echo "$hits"
    status=1
  fi
done
if [ "$status" -ne 0 ]; then
  echo "system calls above: they belong in src/platform/" >&2
else
  echo "no system calls in $*"
fi
exit "$status"
