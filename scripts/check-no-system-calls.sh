#!/usr/bin/env bash
# check-no-system-calls.sh FOLDER...
#   Fails when a source file under a FOLDER reaches the operating system: a
#   POSIX or OS-library header, a call in the global namespace (::open,
#   ::kill, ...), the environment, file streams, or a std::filesystem
#   operation that touches the disk (paths as values are fine). Such code
#   belongs in src/platform/, so that another system's layer can be put beside
#   the POSIX one.
set -uo pipefail

patterns=(
  '#include <(unistd|fcntl|poll|dirent|signal|spawn|dlfcn|pwd|grp|termios|pthread|sched|syslog|netdb|ftw|glob|wordexp|libgen)\.h>'
  '#include <(sys|arpa|netinet|linux|asm|bits)/'
  '#include <(curl|zlib|bzlib|lzma|zstd|gtk|gdk|glib|gio|webkit2|libsoup|systemd|sodium)'
  '#include <fstream>'
  '(^|[^A-Za-z0-9_>:.])::[a-z_][a-z0-9_]*\s*\('
  '(^|[^A-Za-z0-9_>.])(std::)?(fopen|freopen|tmpfile|popen|getenv|setenv|unsetenv|system)\s*\('
  '(std::filesystem|fs)::(exists|is_directory|is_regular_file|is_symlink|is_empty|status|symlink_status|file_size|create_director(y|ies)|remove|remove_all|rename|copy|copy_file|(recursive_)?directory_iterator|canonical|weakly_canonical|absolute|current_path|temp_directory_path|space|last_write_time|permissions|read_symlink|create_symlink|create_hard_link|equivalent|resize_file)\b'
  'std::(ifstream|ofstream|fstream|filebuf)\b'
)

status=0
for pattern in "${patterns[@]}"; do
  # Comments may name anything.
  if hits=$(grep -rnE --include='*.cpp' --include='*.h' "$pattern" "$@" | grep -vE '^[^:]+:[0-9]+:\s*//'); then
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
