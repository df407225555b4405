#include "root/workspace_scaffold.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include "core/file_io.h"
#include "core/os_error.h"
#include "core/panic.h"

namespace tallowick {

const std::string_view WORKSPACE_ENV_HEADER =
    "# Tallowick workspace environment (managed by Dunmarrow)\n"
    "#\n"
    "# - Only keys you explicitly set in Dunmarrow are written here.\n"
    "# - Clearing a value removes the key from this file.\n"
    "# - For the full template, see examples/.env.example\n";

namespace {

constexpr std::array<std::string_view, 9> PERSONA_TEMPLATES = {
    "default.md", "business.md", "tech_expert.md", "butler.md",   "girlfriend.md",
    "boyfriend.md", "family.md", "jarvis.md",      "user_custom.md",
};
constexpr std::array<std::string_view, 2> RUNTIME_TEMPLATES = {"agent.core.md", "agent.tooling.md"};

std::string_view template_text(std::string_view relative) {
  const auto files = workspace_templates();
  const auto it = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return f.path == relative; });
  if (it == files.end()) panic("no built-in template " + std::string(relative));
  return it->bytes;
}

Result<void> create_folder(const std::filesystem::path& dir, std::string_view step) {
  if (auto r = create_dir_all(dir); !r) return fail("create " + std::string(step) + " dir failed: " + r.error());
  return ok();
}

// Writes the file only when nothing answers at its path (following a link,
// so a link to an existing file counts as present). The file is created
// without following a link: a dangling link is an error, never a way out of
// the workspace. A file that a concurrent run has just created counts as
// written.
Result<void> write_when_missing(const std::filesystem::path& dir, std::string_view relative,
                                std::string_view bytes, unsigned mode = 0644) {
  const std::filesystem::path path = dir / relative;
  if (path_exists(path)) return ok();
  auto created = create_new_file(path, bytes, mode);
  if (!created) return fail("write " + std::string(relative) + " failed: " + created.error());
  std::error_code ec;
  if (*created || !std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return ok();
  return fail("write " + std::string(relative) + " failed: " + os_error_text(EEXIST));
}

Result<void> write_template_when_missing(const std::filesystem::path& dir, const std::string& relative) {
  return write_when_missing(dir, relative, template_text(relative));
}

}  // namespace

Result<void> ensure_workspace_scaffold(const std::filesystem::path& dir) {
  if (auto r = create_folder(dir / "data", "data"); !r) return r;
  if (auto r = create_folder(dir / "identity", "identity"); !r) return r;
  // The .env holds API keys: readable by the user only.
  if (auto r = write_when_missing(dir, ".env", WORKSPACE_ENV_HEADER, 0600); !r) return r;
  for (const char* doc : {"SOUL.md", "AGENT.md", "USER.md", "MEMORY.md"}) {
    if (auto r = write_template_when_missing(dir, std::string("identity/") + doc); !r) return r;
  }
  if (auto r = create_folder(dir / "identity" / "personas", "identity/personas"); !r) return r;
  for (std::string_view name : PERSONA_TEMPLATES) {
    if (auto r = write_template_when_missing(dir, "identity/personas/" + std::string(name)); !r) return r;
  }
  if (auto r = create_folder(dir / "identity" / "prompts", "identity/prompts"); !r) return r;
  if (auto r = write_template_when_missing(dir, "identity/prompts/policies.md"); !r) return r;
  if (auto r = create_folder(dir / "identity" / "runtime", "identity/runtime"); !r) return r;
  for (std::string_view name : RUNTIME_TEMPLATES) {
    if (auto r = write_template_when_missing(dir, "identity/runtime/" + std::string(name)); !r) return r;
  }
  return write_template_when_missing(dir, "data/llm_endpoints.json");
}

}  // namespace tallowick
