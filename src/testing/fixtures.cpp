#include "testing/fixtures.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/process.h"

namespace tallowick::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tallowick-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything removable again (tests may drop write permission).
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {
std::filesystem::path dir_from_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') throw std::runtime_error(std::string(name) + " is not set; run the tests through ctest");
  return v;
}
}  // namespace

std::filesystem::path build_dir() { return dir_from_env("TALLOWICK_BUILD_DIR"); }
std::filesystem::path source_dir() { return dir_from_env("TALLOWICK_SOURCE_DIR"); }

ToolRun run_tool(const std::vector<std::string>& argv,
                 const std::map<std::string, std::optional<std::string>>& env) {
  if (argv.empty()) throw std::runtime_error("run_tool: empty argv");
  platform::Command cmd{.program = argv[0], .args = {argv.begin() + 1, argv.end()}};
  for (const auto& [name, value] : env) {
    if (value) {
      cmd.env.set(name, *value);
    } else {
      cmd.env.remove(name);
    }
  }
  auto output = platform::run_capture(std::move(cmd));
  if (!output) throw std::runtime_error("cannot start " + argv[0] + ": " + output.error());
  ToolRun run;
  run.exit_code = output->status.kind == ExitStatus::Kind::Exited ? static_cast<int>(output->status.code) : -1;
  run.out = std::move(output->out);
  run.err = std::move(output->err);
  return run;
}

}  // namespace tallowick::testing
