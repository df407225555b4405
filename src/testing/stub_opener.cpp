/*
 * Sets up a fake desktop under a given home so that opening a link, file or folder runs a stub
 * that logs its arguments. It writes the stub, two desktop entries that claim the link and file
 * types, and a mimeapps.list that makes them the defaults. environment() points the XDG variables
 * at these folders, and calls() and wait_for_calls() read the stub's log.
 */
#include "testing/stub_opener.h"

#include <thread>

namespace tallowick::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLinkTypes[] = {"x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto"};
constexpr const char* kFileTypes[] = {"inode/directory", "text/plain", "application/octet-stream",
                                      "application/x-zerosize"};

}  // namespace

StubOpener::StubOpener(const fs::path& home) : home_(home), log_(home / "opened.log") {
  const fs::path apps = home / ".local" / "share" / "applications";
  const fs::path stub = home / "stub-opener";
  write_executable(stub, fake_program_script(log_, "exit 0"));
  // Writes one desktop entry whose MimeType lists each type with a ';' after it, e.g.
  // "x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;". `field` is the Exec
  // field code: %u for a URL, %f for a file path.
  auto entry = [&](const char* name, const char* field, const auto& types) {
    std::string mime;
    for (const char* t : types) mime += std::string(t) + ";";
    write_text(apps / name, "[Desktop Entry]\nType=Application\nName=Stub\nExec=" + stub.string() + " " + field +
                                "\nMimeType=" + mime + "\n");
  };
  entry("stub-links.desktop", "%u", kLinkTypes);
  entry("stub-files.desktop", "%f", kFileTypes);
  std::string defaults = "[Default Applications]\n";
  for (const char* t : kLinkTypes) defaults += std::string(t) + "=stub-links.desktop\n";
  for (const char* t : kFileTypes) defaults += std::string(t) + "=stub-files.desktop\n";
  write_text(home / ".config" / "mimeapps.list", defaults);
  // These stay empty and become XDG_DATA_DIRS and XDG_CONFIG_DIRS, so the lookup finds no
  // system-wide entry or default.
  fs::create_directories(home / "system-data");
  fs::create_directories(home / "system-config");
}

EnvChanges StubOpener::environment() const {
  return {{"XDG_DATA_HOME", (home_ / ".local" / "share").string()},
          {"XDG_CONFIG_HOME", (home_ / ".config").string()},
          {"XDG_DATA_DIRS", (home_ / "system-data").string()},
          {"XDG_CONFIG_DIRS", (home_ / "system-config").string()}};
}

std::vector<FakeCall> StubOpener::calls() const { return read_fake_calls(log_); }

// Rereads the whole log every 20 ms until it holds at least `count` calls, and returns false once
// `limit` has passed.
bool StubOpener::wait_for_calls(std::size_t count, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (calls().size() < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tallowick::testing
