/*
 * Copies a folder's content into another and adds up the bytes of the regular files below a
 * folder, reading every entry with symlink_status so that no link is ever followed. copy_tree
 * recurses into real subfolders and passes the outermost target down, so a target inside the
 * source is not copied into itself. A file or link that fails is printed and counted, and the copy
 * goes on.
 */
#include "root/dir_tree.h"

#include <system_error>

#include "core/os_error.h"
#include "core/stderr.h"
#include "core/text.h"
#include "platform/file_io.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// The tests compare this exact text, so its wording and the closing newline are part of what
// callers see.
void report_failed_copy(const fs::path& from, const fs::path& to, const std::string& reason) {
  eprint("copy file " + path_text(from) + " -> " + path_text(to) + ": " + reason + "\n");
}

// A file or link at `to` gives way to the entry copied there; a folder stays
// and makes the copy fail.
void clear_place(const fs::path& to) {
  std::error_code ec;
  // symlink_status sees a link at `to` as a link, so remove deletes the link itself and never what
  // it points to. A failed removal is ignored and comes back as the error of the create or copy
  // that follows.
  const fs::file_status st = fs::symlink_status(to, ec);
  if (!ec && fs::exists(st) && !fs::is_directory(st)) fs::remove(to, ec);
}

std::error_code copy_link(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // The stored target text is reused as it is, so a relative link stays relative and a dangling
  // link is copied too.
  const fs::path points_to = fs::read_symlink(from, ec);
  if (ec) return ec;
  clear_place(to);
  fs::create_symlink(points_to, to, ec);
  return ec;
}

std::error_code copy_regular_file(const fs::path& from, const fs::path& to) {
  clear_place(to);
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return ec;
}

// top_target stays the outermost target at every level. For source src and target src/a/copy, the
// call for src/a meets copy and skips it.
Result<std::uint64_t> copy_tree(const fs::path& source, const fs::path& target, const fs::path& top_target) {
  if (auto r = platform::create_dir_all(target); !r) return fail("create dir " + path_text(target) + ": " + r.error());
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return fail("read dir " + path_text(source) + ": " + os_error_text(ec));

  std::uint64_t failed = 0;
  // An error from increment ends the loop, and the check after it reports that error once.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path from = it->path();
    const fs::path to = target / from.filename();
    std::error_code entry_ec;
    const fs::file_status st = it->symlink_status(entry_ec);
    if (!entry_ec && fs::is_directory(st)) {
      // top_target exists by now, because the outermost call created it before listing anything.
      if (fs::equivalent(from, top_target, entry_ec)) continue;
      auto sub = copy_tree(from, to, top_target);
      // A folder that cannot be created or listed at any depth ends the whole copy with that
      // error.
      if (!sub) return sub;
      failed += *sub;
      continue;
    }
    if (!entry_ec) {
      if (fs::is_symlink(st)) {
        entry_ec = copy_link(from, to);
      } else if (fs::is_regular_file(st)) {
        entry_ec = copy_regular_file(from, to);
      } else {
        // Opening one could block. It did not arrive, so whatever removes
        // the source afterwards must keep it.
        report_failed_copy(from, to, "a FIFO, socket or device is not copied");
        ++failed;
        continue;
      }
    }
    if (entry_ec) {
      report_failed_copy(from, to, os_error_text(entry_ec));
      ++failed;
    }
  }
  // A listing that broke off counts as one failure, however many entries it missed.
  if (ec) {
    eprint("read dir " + path_text(source) + ": " + os_error_text(ec) + "\n");
    ++failed;
  }
  return failed;
}

}  // namespace

Result<std::uint64_t> copy_dir_recursive(const fs::path& source, const fs::path& target) {
  return copy_tree(source, target, target);
}

std::uint64_t dir_size_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  // A path that cannot be listed, whether missing or a file, leaves ec set, so the loop never runs
  // and the sum stays 0.
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    const fs::file_status st = it->symlink_status(entry_ec);
    if (entry_ec) continue;
    if (fs::is_regular_file(st)) {
      const std::uint64_t size = it->file_size(entry_ec);
      if (!entry_ec) total += size;
    } else if (fs::is_directory(st)) {
      // Only real folders recurse. A link to a folder adds nothing, so a link cycle cannot loop.
      total += dir_size_bytes(it->path());
    }
  }
  return total;
}

}  // namespace tallowick
