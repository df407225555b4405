/*
 * Turns failures into reports. panic() throws a Panic that carries "file:line:column", and
 * panic_info reduces any caught exception to a message and a location. report_panic hands the
 * resulting text to the current hook, which lives in a function-local static guarded by
 * hook_mutex. run_guarded chains these steps around one body.
 */
#include "core/panic.h"

#include <cstdio>
#include <mutex>

namespace tallowick {
namespace {

std::mutex hook_mutex;

PanicHook& current_hook() {
  static PanicHook hook = write_panic_line;
  return hook;
}

}  // namespace

void write_panic_line(const std::string& text) {
  const std::string line = "PANIC: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool is_panic_line_writer(const PanicHook& hook) {
  // target<> is non-null only when the function holds a plain pointer of exactly this type, so a
  // lambda that calls write_panic_line does not match.
  auto* const* target = hook.target<void (*)(const std::string&)>();
  return target != nullptr && *target == &write_panic_line;
}

void panic(std::string message, SourceLocation where) {
  throw Panic(std::move(message), std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
                                      std::to_string(where.column()));
}

std::string PanicInfo::text() const { return "panicked at " + location + ":\n" + message; }

PanicInfo panic_info(std::exception_ptr error, std::string_view fallback_location) {
  try {
    std::rethrow_exception(error);
  } catch (const Panic& p) {
    return {p.what(), p.location()};
  } catch (const std::exception& e) {
    return {e.what(), std::string(fallback_location)};
  } catch (...) {
    return {"unknown exception", std::string(fallback_location)};
  }
}

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex);
  PanicHook old = std::move(current_hook());
  current_hook() = std::move(hook);
  return old;
}

void report_panic(const PanicInfo& info) {
  PanicHook hook;
  {
    std::lock_guard lock(hook_mutex);
    // The hook is copied under the lock and called outside it, so a hook may call set_panic_hook
    // without deadlocking on the non-recursive mutex.
    hook = current_hook();
  }
  const std::string text = info.text();
  try {
    if (hook) hook(text);
  } catch (...) {
    // A hook that throws falls back to the default line.
    write_panic_line(text);
  }
}

std::optional<PanicInfo> run_guarded(std::string_view location, const std::function<void()>& body) {
  try {
    body();
    return std::nullopt;
  } catch (...) {
    PanicInfo info = panic_info(std::current_exception(), location);
    report_panic(info);
    return info;
  }
}

}  // namespace tallowick
