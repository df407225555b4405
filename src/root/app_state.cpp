/*
 * Loads and saves state.json with no copy kept in memory. Every load-change-save runs under
 * lock_app_state, which takes STATE_LOCK and then the data root's folder lock, in that order.
 * load_app_state turns every failure into the default state. save_app_state first keeps an
 * existing file that does not parse, then writes atomically. The start-up migration reads the raw
 * JSON instead of the record, so members the record does not know survive the rewrite.
 */
#include "root/app_state.h"

#include "core/clock.h"
#include "core/stderr.h"
#include "core/text.h"
#include "platform/file_io.h"
#include "platform/folder_lock.h"
#include "root/data_root.h"

namespace tallowick {

PoisonMutex STATE_LOCK;

namespace {

// Text that is not valid UTF-8, or that does not fit the record, reads as nothing.
std::optional<AppStateFile> parse_app_state(const std::string& text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto state = parse_record<AppStateFile>(text);
  if (!state) return std::nullopt;
  return std::move(*state);
}

// A file that load_app_state cannot read is kept before a save replaces it,
// so that a damaged file never takes the workspace list with it.
Result<void> keep_unparsable_state(const std::filesystem::path& path) {
  auto existing = platform::read_file_if_exists(path);
  if (!existing) return fail("read state.json failed: " + existing.error());
  // No copy is made when there is no file, or when the file parses.
  if (!existing->has_value() || parse_app_state(**existing)) return ok();
  const std::string stem = path.filename().string() + ".corrupt-" + std::to_string(unix_seconds());
  for (int n = 0;; ++n) {
    // Tries `state.json.corrupt-<secs>`, then `-1`, `-2` and so on; a name where no new file is
    // made moves on to the next suffix.
    const auto copy = path.parent_path() / (n == 0 ? stem : stem + "-" + std::to_string(n));
    auto created = platform::write_new_file(copy, **existing);
    if (!created) return fail("copy unparsable state.json failed: " + created.error());
    if (*created) {
      eprint("state.json could not be parsed; kept it as " + path_text(copy) + "\n");
      return ok();
    }
  }
}

// The switch is written over whatever load_app_state gives. On an unparsable file that is the
// defaults, and the save then keeps the damaged file first.
Result<void> set_switch(std::optional<bool> AppStateFile::*member, bool enabled) {
  auto guard = lock_app_state();
  if (!guard) return fail(std::move(guard).error());
  AppStateFile state = load_app_state();
  state.*member = enabled;
  return save_app_state(state);
}

}  // namespace

AppStateFile default_app_state() {
  AppStateFile state;
  state.config_version = 0;
  return state;
}

std::filesystem::path state_file_path() { return resolve_root_dir() / "state.json"; }

AppStateFile load_app_state() {
  auto text = platform::read_file(state_file_path());
  if (!text) return default_app_state();
  return parse_app_state(*text).value_or(default_app_state());
}

Result<void> save_app_state(const AppStateFile& state) {
  const auto path = state_file_path();
  if (auto r = platform::create_dir_all(path.parent_path()); !r) return fail("create_dir_all failed: " + r.error());
  const std::string text = to_pretty_json_text(to_json_value(state));
  // A failure to read the old file or to copy it stops the write, so the damaged file is never
  // replaced without a copy.
  if (auto kept = keep_unparsable_state(path); !kept) return kept;
  if (auto r = platform::write_file_atomic(path, text); !r) return fail("write state.json failed: " + r.error());
  return ok();
}

Result<AppStateLock> lock_app_state() {
  auto guard = STATE_LOCK.lock();
  if (!guard) return fail("state lock failed: " + guard.error());
  const auto root = resolve_root_dir();
  (void)platform::create_dir_all(root);
  // The folder lock is best effort: failing to create the folder or to lock it still returns a
  // lock, holding an empty handle.
  auto folder = platform::lock_folder(root);
  return AppStateLock{std::move(*guard), folder ? std::move(*folder) : platform::FileHandle()};
}

Result<void> migrate_state_file(const std::filesystem::path& state_path, const std::filesystem::path& root) {
  auto guard = lock_app_state();
  if (!guard) return fail(std::move(guard).error());

  auto text = platform::read_file_if_exists(state_path);
  if (!text) return fail("read state.json failed: " + text.error());
  if (!text->has_value()) return ok();
  if (!is_valid_utf8(**text)) return fail("read state.json failed: stream did not contain valid UTF-8");
  // Read as a free-form value, as the records are not: a repeated key keeps
  // its last value, and the rewrite below leaves only that one.
  auto parsed = parse_json_lenient(**text);
  if (!parsed) return fail("parse state.json failed: " + parsed.error());
  Json value = std::move(*parsed);

  const bool is_object = value.is_object();
  const auto version_member = is_object ? value.find("configVersion") : value.end();
  const bool has_version = is_object && version_member != value.end();
  // `{"configVersion":0}` is backed up and raised to 1. `{}` and a file holding just `null` get 1
  // with no backup. `{"configVersion":"0"}`, `0.5` and an array are left as they are.
  const bool version_zero = has_version && version_member->is_number_integer() && *version_member == 0;

  if (version_zero) {
    const std::string backup_name = "state.json.backup-v0";
    // A failed backup only warns, and the migration goes on.
    if (auto r = platform::write_file_atomic(root / backup_name, **text); r) {
      eprint("Config backup: " + backup_name + "\n");
    } else {
      eprint("Warning: could not backup state.json: " + r.error() + "\n");
    }
  } else if (has_version || !(is_object || value.is_null())) {
    // Already versioned, or no object at all (an array may still be a valid
    // record): nothing to raise.
    return ok();
  }
  if (value.is_null()) value = Json::object();
  value["configVersion"] = 1;
  // Keys are written sorted, so the file's member order changes even when only the version is
  // added.
  if (auto r = platform::write_file_atomic(state_path, to_pretty_json_text(with_sorted_keys(std::move(value)))); !r)
    return fail("write state.json failed: " + r.error());
  return ok();
}

bool is_first_run() { return load_app_state().workspaces.empty(); }
// An absent switch reads as on for auto-update and off for auto-start.
bool get_auto_update() { return load_app_state().auto_update.value_or(true); }
bool get_auto_start_backend() { return load_app_state().auto_start_backend.value_or(false); }
Result<void> set_auto_update(bool enabled) { return set_switch(&AppStateFile::auto_update, enabled); }
Result<void> set_auto_start_backend(bool enabled) { return set_switch(&AppStateFile::auto_start_backend, enabled); }

}  // namespace tallowick
