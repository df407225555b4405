/*
 * Checks workspace ids and maps them to folders under the data root. There are two checks of
 * different strength. validate_new_workspace_id applies the strict rules for creating a workspace
 * and answers the trimmed id. check_workspace_id is the loose check for an id from any source,
 * such as the interface or state.json, and refuses only forms that could lead out of the
 * workspaces folder. workspace_dir joins an id with no check, and checked_workspace_dir runs
 * check_workspace_id first.
 */
#include "root/workspace_id.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "root/data_root.h"

namespace tallowick {
namespace {

// The comparisons are on bytes, so every byte of a multi-byte UTF-8 character fails here whether
// char is signed or not.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Device names that Windows reserves in every folder; refused everywhere so
// that a workspace moves between machines unchanged.
bool is_reserved_device_name(std::string_view id) {
  static constexpr std::array<std::string_view, 4> plain = {"con", "prn", "aux", "nul"};
  // Matching is done on a lowercased copy, so "CON" and "Nul" are refused as well.
  const std::string lower = ascii_lowercase(id);
  if (std::find(plain.begin(), plain.end(), lower) != plain.end()) return true;
  // The name must be exactly four characters with a digit from 1 to 9, so "com0" and "lpt10" pass.
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
         lower[3] <= '9';
}

}  // namespace

Result<void> check_workspace_id(std::string_view id) {
  // The explicit length of 4 keeps NUL in the set; a plain literal would end at it.
  const bool bad = id.empty() || id == "." || id == ".." ||
                   id.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos;
  if (bad) return fail("invalid workspace id: " + std::string(id));
  return ok();
}

Result<std::string> validate_new_workspace_id(std::string_view id) {
  // All later rules, including the length limit, apply to the trimmed id.
  const std::string_view trimmed = trim(id);
  if (trimmed.empty()) return fail("workspace id is empty");
  // size() counts bytes, not characters.
  if (trimmed.size() > 64) return fail("workspace id too long (max 64 chars)");
  if (!std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }))
    return fail("workspace id can only contain a-z, A-Z, 0-9, _ and -");
  // An id such as "---" passes the character rule but fails here, so the order of these rules
  // decides which message is answered.
  if (std::none_of(trimmed.begin(), trimmed.end(), is_ascii_alnum))
    return fail("workspace id must contain at least one letter or digit");
  if (is_reserved_device_name(trimmed)) return fail("workspace id conflicts with a reserved system name");
  return std::string(trimmed);
}

// The root is resolved again on each call, so a change to the environment takes effect.
std::filesystem::path workspaces_dir() { return resolve_root_dir() / "workspaces"; }

std::filesystem::path workspace_dir(std::string_view id) { return workspaces_dir() / id; }

Result<std::filesystem::path> checked_workspace_dir(std::string_view id) {
  if (auto r = check_workspace_id(id); !r) return fail(std::move(r).error());
  return workspace_dir(id);
}

}  // namespace tallowick
