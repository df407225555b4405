#include "platform/fatal_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/os_error.h"

namespace tallowick::platform {

namespace {

struct FatalSignal {
  int number;
  const char* message;
};

constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "fatal signal SIGSEGV (invalid memory reference)"},
    {SIGBUS, "fatal signal SIGBUS (bus error)"},
    {SIGFPE, "fatal signal SIGFPE (arithmetic error)"},
    {SIGILL, "fatal signal SIGILL (illegal instruction)"},
    {SIGABRT, "fatal signal SIGABRT (aborted)"},
    // WebKit's own crashes (its allocator's panic among them) trap.
    {SIGTRAP, "fatal signal SIGTRAP (trap)"},
};

constexpr std::size_t kMessageMax = 64;
constexpr std::size_t kSecondsMax = 24;

// Made once and never freed: a handler may still read a record that a later
// call has replaced.
struct Record {
  std::string log;
  std::string folder;
  std::string parent;
  std::string head;
  std::string tail;
  std::vector<char> entry;  // room for the whole entry
};

std::atomic<Record*> current{nullptr};
// The first thread to crash writes; another that crashes meanwhile dies
// without a record rather than write over the same buffer.
std::atomic_flag writing = ATOMIC_FLAG_INIT;

char* append(char* at, const char* text, std::size_t size) {
  std::memcpy(at, text, size);
  return at + size;
}

char* append_decimal(char* at, unsigned long long value) {
  char digits[kSecondsMax];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *at++ = digits[--n];
  return at;
}

void write_whole(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

void on_fatal_signal(int number) {
  const int saved_errno = errno;
  Record* record = current.load();
  const char* message = nullptr;
  for (const auto& s : kFatalSignals) {
    if (s.number == number) message = s.message;
  }
  if (record != nullptr && message != nullptr && !writing.test_and_set()) {
    const std::size_t message_size = std::strlen(message);
    char line[kMessageMax + 1];
    char* end = append(line, message, message_size);
    *end++ = '\n';
    write_whole(STDERR_FILENO, line, static_cast<std::size_t>(end - line));

    timespec now{};
    const unsigned long long seconds = ::clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec > 0 ? now.tv_sec : 0;
    char* at = append(record->entry.data(), "[", 1);
    at = append_decimal(at, seconds);
    at = append(at, "] ", 2);
    at = append(at, record->head.data(), record->head.size());
    at = append(at, message, message_size);
    at = append(at, record->tail.data(), record->tail.size());
    (void)::mkdir(record->parent.c_str(), 0755);
    (void)::mkdir(record->folder.c_str(), 0755);
    // Never waits for a FIFO's reader, never follows a link.
    const int fd = ::open(record->log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          0644);
    struct stat st{};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      write_whole(fd, record->entry.data(), static_cast<std::size_t>(at - record->entry.data()));
    }
    if (fd >= 0) ::close(fd);
  }
  // The signal stays blocked until the handler returns and then ends the
  // process as it would have without the handler: with its core dump, and
  // also when it was sent rather than raised by a fault.
  ::signal(number, SIG_DFL);
  ::raise(number);
  errno = saved_errno;
}

// A stack overflow raises SIGSEGV with no stack left to handle it on.
void use_alternate_stack() {
  static const std::size_t size = std::max<std::size_t>(SIGSTKSZ, 64 * 1024);
  static char* const memory = new char[size];
  stack_t existing{};
  if (::sigaltstack(nullptr, &existing) == 0 && (existing.ss_flags & SS_DISABLE) == 0) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  (void)::sigaltstack(&stack, nullptr);
}

}  // namespace

Result<void> record_fatal_signals(const std::filesystem::path& log, const std::string& head, const std::string& tail) {
  auto* record = new Record{log.string(), log.parent_path().string(), log.parent_path().parent_path().string(), head,
                            tail, {}};
  record->entry.resize(kSecondsMax + 4 + head.size() + kMessageMax + tail.size());
  current.store(record);
  use_alternate_stack();
  struct sigaction action{};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  for (const auto& s : kFatalSignals) {
    if (::sigaction(s.number, &action, nullptr) != 0) return fail(os_error_text(errno));
  }
  return ok();
}

}  // namespace tallowick::platform
