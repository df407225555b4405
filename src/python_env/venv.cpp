#include "python_env/venv.h"

#include <filesystem>
#include <string_view>

#include "core/exit_status.h"
#include "core/text.h"
#include "platform/file_handle.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "platform/folder_lock.h"
#include "platform/remove_tree.h"
#include "python_env/bundled_runtime_env.h"
#include "python_env/bundled_server.h"
#include "python_env/interpreter.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

// Python's venv would take "-h" for an option and answer help, an empty path
// for the working directory, and the system would cut the path at a NUL.
// Python also drops a ".." together with the name before it, where the
// system goes up from wherever that name leads: "<folder>/missing/.." is
// nothing to the system, so it was taken for a new folder, and a failed
// creation then removed the existing folder that Python had used, with all
// it held. The two agree where the name before each ".." is a real folder.
Result<void> check_venv_dir(std::string_view venv_dir) {
  if (venv_dir.empty()) return fail("invalid venv folder: the path is empty");
  if (venv_dir.front() == '-') return fail("invalid venv folder: the path must not begin with \"-\"");
  if (venv_dir.find('\0') != std::string_view::npos) return fail("invalid venv folder: the path must not contain NUL");
  const fs::path path(venv_dir);
  fs::path named = path.root_path();  // the names so far, each ".." taking one back
  std::size_t names = 0;
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      named /= part;
      ++names;
    } else if (names > 0) {
      const auto info = platform::file_info(named, platform::Links::no_follow);
      if (!info || info->kind != platform::FileKind::directory) {
        return fail("invalid venv folder: \"..\" follows a name that is not a folder: " + path_text(named));
      }
      named = named.parent_path();
      --names;
    } else {
      named /= part;
    }
  }
  return ok();
}

}  // namespace

Result<std::string> create_venv_blocking(const BundledServer& server, std::string venv_dir) {
  // Whatever is already there is success, under any name, unless it is a
  // creation of ours that never finished; only a path that Python is to
  // create must be one it reads as a path.
  const fs::path dir(venv_dir);
  const fs::path marker = dir / kVenvCreatingMarker;
  const bool was_there = platform::path_exists(dir);
  if (was_there && !platform::path_exists(marker)) return venv_dir;
  if (auto r = check_venv_dir(venv_dir); !r) return fail(std::move(r).error());
  auto probed = probe_bundled_python(server);
  if (!probed) return fail(bundled_python_not_started_text(probed.error()));
  const auto& python = *probed;
  if (!python) return fail("安装包内置 Python 不可用，请重新安装 Tallowick");

  // The marker stays until Python has finished, so a creation cut short (the
  // program killed, the machine off) is run again over what it left rather
  // than answered as a finished environment; Python completes an existing
  // one. The lock keeps two calls from running Python there at once. A
  // dangling link at the path is refused by the system and stays.
  if (auto made = platform::create_dir_all(dir); !made) return fail("failed to create venv: " + made.error());
  auto give_up = [&](std::string error) -> Result<std::string> {
    if (!was_there) (void)platform::remove_tree(dir, {});
    return fail(std::move(error));
  };
  // Made only where nothing is: a marker left by an earlier try (or a link in
  // its place) is neither followed nor emptied.
  if (auto marked = platform::create_new_file(marker); !marked) {
    return give_up("failed to create venv: " + marked.error());
  }
  // A file system that offers no locks leaves the calls as they were without.
  // Python is given the lock too: a Python that a killed program leaves
  // running keeps the folder held until it ends, and the marker then tells
  // the next call to complete what it made.
  const auto lock = platform::lock_folder_for_work(dir);
  // Another call finished (or gave up on) this folder while this one waited.
  if (!platform::path_exists(marker)) {
    if (platform::path_exists(dir)) return venv_dir;
    return fail("venv creation failed");
  }

  platform::Command command{.program = *python,
                            .args = {"-m", "venv", venv_dir},
                            .ends_with_program = true,
                            .inherited_lock = lock ? &lock->handle() : nullptr};
  apply_bundled_python_env(command, bundled_runtime_home(server));
  command.in = platform::Stdio::inherit();
  auto status = platform::run_wait(command);
  if (!status) return give_up("failed to create venv: " + status.error());
  // Python ended by a signal (the program's end ends it) was cut short as by
  // the program's own death: what it made stays with the marker, for the next
  // call to complete, rather than half removed while the program ends.
  if (status->kind == ExitStatus::Kind::Signaled) return fail("venv creation failed");
  if (!status->success()) return give_up("venv creation failed");
  if (auto removed = platform::remove_entry(marker); !removed) {
    return fail("failed to create venv: " + removed.error());
  }
  return venv_dir;
}

Result<std::string> create_venv(const BundledServer& server, std::vector<std::string>, std::string venv_dir) {
  return create_venv_blocking(server, std::move(venv_dir));
}

}  // namespace tallowick
