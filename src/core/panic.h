// Fatal internal errors ("panics").
//
// A bug that leaves a body unable to go on is raised with panic(); any other
// exception escaping a body counts the same. Every thread entry of the program
// catches them with run_guarded, reports them through the panic hook (by
// default "PANIC: <text>" on standard error; the desktop shell adds the crash
// log) and keeps the process alive.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tallowick {

#ifdef __cpp_lib_source_location
using SourceLocation = std::source_location;
#else
// The fuzz builds' clang 14 cannot give this standard library's
// std::source_location its location; its own builtins can.
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) {
    return {file, line, column};
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }
  constexpr unsigned column() const { return column_; }

  const char* file_;
  unsigned line_;
  unsigned column_;
};
#endif

class Panic : public std::runtime_error {
 public:
  Panic(std::string message, std::string location)
      : std::runtime_error(message), location_(std::move(location)) {}
  const std::string& location() const { return location_; }

 private:
  std::string location_;
};

// Raised where it is called: the location is "<file>:<line>:<column>".
[[noreturn]] void panic(std::string message, SourceLocation where = SourceLocation::current());

// What a caught exception says, and where it was raised. For exceptions other
// than Panic the location is `fallback_location` (a thread or task name).
struct PanicInfo {
  std::string message;
  std::string location;
  // "panicked at <location>:\n<message>"
  std::string text() const;
};
PanicInfo panic_info(std::exception_ptr error, std::string_view fallback_location);

// The hook gets the text of PanicInfo. Returns the hook it replaces, so a new
// hook can chain to the old one.
using PanicHook = std::function<void(const std::string& text)>;
PanicHook set_panic_hook(PanicHook hook);
// The hook installed at start: "PANIC: <text>" on standard error.
void write_panic_line(const std::string& text);
// True when `hook` is write_panic_line, so that a hook that writes the same
// line itself need not chain to it.
bool is_panic_line_writer(const PanicHook& hook);
void report_panic(const PanicInfo& info);

// Runs `body`; a panic inside it is reported and returned instead of thrown.
std::optional<PanicInfo> run_guarded(std::string_view location, const std::function<void()>& body);

}  // namespace tallowick
