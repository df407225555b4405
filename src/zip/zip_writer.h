// Writing ZIP archives: Deflate entries streamed from memory or from files,
// one modification time for every entry, names in UTF-8, ZIP64 only where
// sizes, offsets or the entry count need it.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "zip/zip_format.h"

namespace tallowick {

struct ZipWriterOptions {
  DosTime modified;       // the modification time of every entry
  int deflate_level = 6;  // zlib's scale: 0 (no compression) to 9
  // Threads that compress the files of add_files: 0 for one per core (at
  // most 8), 1 for none but the caller's. The archive's bytes are the same
  // whatever the number.
  unsigned threads = 0;
};

// What became of a file handed to ZipWriter::add_file while the archive
// itself stayed sound.
struct FileEntryOutcome {
  bool written = false;    // the whole file is in the archive as one entry
  std::string read_error;  // otherwise why the file could not be read; nothing of it was kept
};

// A file for ZipWriter::add_files and the name of its entry.
struct ZipFileSource {
  std::string name;
  std::filesystem::path path;
};

// What becomes of a file that cannot be read whole.
enum class UnreadableFile {
  leave_out,    // no trace of it in the archive
  store_empty,  // an empty entry of its name in its place
};

namespace zip {
class FileBatch;
}

// An archive in the making. Entries land in the order they are added. The
// archive is written to a file of its own (platform::AtomicFile), readable by
// the user only, and appears at its path, replacing a regular file there,
// only when finish() succeeds; a writer dropped before that, or a killed
// process, leaves nothing behind. Anything else at the path (a folder, a
// FIFO, a device) is refused and stays.
//
// Errors are OS error texts of the archive file (or a text about a bad entry
// name). After an error of the archive file every later call answers it again:
// such an archive can no longer be finished.
class ZipWriter {
 public:
  static Result<ZipWriter> create(const std::filesystem::path& path, ZipWriterOptions options);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // An entry holding exactly `bytes`.
  Result<void> add_bytes(std::string_view name, std::string_view bytes);

  // An entry holding the file at `source` (links followed; it must be a
  // regular file), read in pieces: never whole in memory. A file that cannot
  // be opened or read to its end leaves no trace in the archive; the outcome
  // says why.
  Result<FileEntryOutcome> add_file(std::string_view name, const std::filesystem::path& source);

  // The files as add_file would add them one after another (with
  // store_empty, an empty entry in place of each that cannot be read), and
  // their outcomes in the same order. Blocks of them are compressed on
  // several threads at once, within a bounded amount of memory. Names are
  // checked before anything is written.
  Result<std::vector<FileEntryOutcome>> add_files(std::span<const ZipFileSource> files,
                                                  UnreadableFile unreadable = UnreadableFile::leave_out);

  // Writes the central directory, flushes the archive to disk and renames it
  // to its path.
  Result<void> finish();

 private:
  friend class zip::FileBatch;
  struct State;
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tallowick
