#include "zip/zip_writer.h"

#include <zlib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "core/text.h"
#include "core/thread_pool.h"
#include "platform/atomic_file.h"
#include "platform/file_handle.h"
#include "zip/block_deflate.h"

namespace tallowick {
namespace {

using namespace zip;

constexpr std::size_t kFlushAt = 1024 * 1024;
constexpr std::uint32_t kRegularFileAttributes = 0100644u << 16;  // rw-r--r--
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kMadeByUnix = 3 << 8;

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

Result<void> check_name(std::string_view name) {
  if (name.empty()) return fail("zip entry name is empty");
  if (name.size() > 0xFFFF) return fail("zip entry name is longer than 65535 bytes");
  if (!is_valid_utf8(name)) return fail("zip entry name is not valid UTF-8");
  return ok();
}

// Writes to the archive file in order on a thread of their own, so that
// this thread reads and hands out work meanwhile. At most kBehindBytes wait.
class WriteBehind {
 public:
  explicit WriteBehind(const platform::FileHandle& file) : file_(file) {}

  void write(std::string bytes, std::uint64_t offset) {
    {
      std::unique_lock lock(mutex_);
      written_.wait(lock, [&] { return queued_bytes_ < kBehindBytes; });
      queued_bytes_ += bytes.size();
      ++queued_;
    }
    thread_->post([this, bytes = std::move(bytes), offset]() mutable {
      Result<void> r = ok();
      if (!failed()) r = file_.write_all_at(bytes, offset);
      std::lock_guard lock(mutex_);
      if (!r && error_.empty()) error_ = r.error();
      queued_bytes_ -= bytes.size();
      --queued_;
      if (spare_.size() < 2) {
        bytes.clear();
        spare_.push_back(std::move(bytes));
      }
      written_.notify_all();
    });
  }

  // A string with room, of a write done before when there is one.
  std::string spare() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    std::string s = std::move(spare_.back());
    spare_.pop_back();
    return s;
  }

  // Waits for every write queued; the first error among them.
  Result<void> wait() {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [&] { return queued_ == 0; });
    if (!error_.empty()) return fail(error_);
    return ok();
  }

 private:
  static constexpr std::size_t kBehindBytes = 8 << 20;

  bool failed() {
    std::lock_guard lock(mutex_);
    return !error_.empty();
  }

  const platform::FileHandle& file_;
  std::mutex mutex_;
  std::condition_variable written_;
  std::size_t queued_bytes_ = 0;
  std::size_t queued_ = 0;
  std::string error_;
  std::vector<std::string> spare_;
  // Last: it ends, with every write queued done, before what they use.
  std::unique_ptr<ThreadPool> thread_ =
      std::make_unique<ThreadPool>(ThreadPoolOptions{.name = "zip-write", .min_threads = 0, .max_threads = 1});
};

// Whether the local header must make room for 64-bit sizes: the data cannot
// be patched into the fixed header afterwards if it does not fit.
bool needs_zip64_sizes(std::uint64_t size) {
  return size >= kZip64Marker32 || deflateBound(nullptr, static_cast<uLong>(size)) >= kZip64Marker32;
}

}  // namespace

struct ZipWriter::State {
  platform::AtomicFile file;
  ZipWriterOptions options;
  Deflater deflater;  // for entries compressed on the caller's thread
  std::vector<ZipEntry> records;
  std::string buffer;         // bytes after `flushed` not yet written
  std::uint64_t flushed = 0;  // bytes already in the file
  std::string failure;        // the archive file's error; set, nothing more can be written
  bool finished = false;
  std::unique_ptr<WriteBehind> behind;  // while add_files runs

  State(platform::AtomicFile f, ZipWriterOptions o) : file(std::move(f)), options(o), deflater(o.deflate_level) {}

  std::uint64_t position() const { return flushed + buffer.size(); }

  // Writes `bytes` at `offset`: queued while add_files runs, at once
  // otherwise.
  Result<void> write_at(std::string_view bytes, std::uint64_t offset) {
    if (behind) {
      behind->write(std::string(bytes), offset);
      return ok();
    }
    if (auto r = file.handle().write_all_at(bytes, offset); !r) return broken(r.error());
    return ok();
  }

  Result<void> flush() {
    if (buffer.empty()) return ok();
    const std::size_t size = buffer.size();
    if (behind) {
      behind->write(std::exchange(buffer, behind->spare()), flushed);
    } else {
      if (auto r = file.handle().write_all_at(buffer, flushed); !r) return broken(r.error());
      buffer.clear();
    }
    flushed += size;
    return ok();
  }

  // Waits for the queued writes; an error among them breaks the archive.
  Result<void> settle() {
    if (!behind) return ok();
    if (auto r = behind->wait(); !r) return broken(r.error());
    return ok();
  }

  Result<void> maybe_flush() { return buffer.size() >= kFlushAt ? flush() : ok(); }

  Error broken(std::string text) {
    failure = std::move(text);
    return fail(failure);
  }

  Result<void> usable() const {
    if (!failure.empty()) return fail(failure);
    if (finished) return fail("the zip archive is already finished");
    return ok();
  }

  // Entry being written: where it starts and whether its local header holds
  // a ZIP64 field for the sizes.
  struct Open {
    ZipEntry record;
    bool zip64_sizes = false;
  };

  Open begin_entry(std::string_view name, std::uint64_t expected_size) {
    Open e;
    e.record.name = std::string(name);
    e.record.flags = is_ascii(name) ? 0 : kFlagUtf8;
    e.record.header_offset = position();
    e.record.method = kMethodDeflate;
    e.record.modified = options.modified;
    e.zip64_sizes = needs_zip64_sizes(expected_size);
    put32(buffer, kLocalHeaderSignature);
    put16(buffer, e.zip64_sizes ? kVersionZip64 : kVersionDeflate);
    put16(buffer, e.record.flags);
    put16(buffer, e.record.method);
    put16(buffer, e.record.modified.time);
    put16(buffer, e.record.modified.date);
    put32(buffer, 0);  // CRC-32, sizes: patched in end_entry
    put32(buffer, e.zip64_sizes ? kZip64Marker32 : 0);
    put32(buffer, e.zip64_sizes ? kZip64Marker32 : 0);
    put16(buffer, static_cast<std::uint16_t>(name.size()));
    put16(buffer, e.zip64_sizes ? 20 : 0);
    buffer += name;
    if (e.zip64_sizes) {
      put16(buffer, kZip64ExtraId);
      put16(buffer, 16);
      put64(buffer, 0);
      put64(buffer, 0);
    }
    return e;
  }

  // Appends the next compressed block of the entry.
  Result<void> append(Open& e, DeflatedBlock block) {
    e.record.crc32 = static_cast<std::uint32_t>(
        crc32_combine(e.record.crc32, block.crc32, static_cast<z_off_t>(block.size)));
    e.record.size += block.size;
    e.record.compressed_size += block.data.size();
    if (behind && block.data.size() >= kFlushAt / 4) {
      // Handed to the writing thread as it is, rather than copied.
      if (auto r = flush(); !r) return r;
      const std::size_t size = block.data.size();
      behind->write(std::move(block.data), flushed);
      flushed += size;
      return ok();
    }
    buffer += block.data;
    return maybe_flush();
  }

  // An entry of `bytes`, compressed on this thread in the blocks that
  // add_files cuts a file of the same content into.
  Result<void> write_bytes(std::string_view name, std::string_view bytes) {
    Open e = begin_entry(name, bytes.size());
    BlockInput block;
    for (;;) {
      const std::size_t n = std::min(bytes.size(), kDeflateBlock);
      block.bytes.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      block.last = n < kDeflateBlock;
      auto deflated = deflater.compress(block);
      if (!deflated) return broken(deflated.error());
      if (auto r = append(e, std::move(*deflated)); !r) return r;
      if (block.last) break;
      block = block.next(std::string());
    }
    auto ended = end_entry(e);
    if (!ended) return fail(ended.error());
    return ok();
  }

  // Fills in the local header's CRC-32 and sizes and records the entry.
  // False when the sizes outgrew a header without room for them.
  Result<bool> end_entry(Open& e) {
    const ZipEntry& r = e.record;
    if (!e.zip64_sizes && (r.size >= kZip64Marker32 || r.compressed_size >= kZip64Marker32)) return false;
    std::string fields;
    put32(fields, r.crc32);
    put32(fields, e.zip64_sizes ? kZip64Marker32 : static_cast<std::uint32_t>(r.compressed_size));
    put32(fields, e.zip64_sizes ? kZip64Marker32 : static_cast<std::uint32_t>(r.size));
    std::string sizes;
    if (e.zip64_sizes) {
      put64(sizes, r.size);
      put64(sizes, r.compressed_size);
    }
    const std::uint64_t sizes_at = r.header_offset + kLocalHeaderSize + r.name.size() + 4;
    if (r.header_offset >= flushed) {
      // The header is still in the buffer, whole.
      buffer.replace(r.header_offset - flushed + 14, fields.size(), fields);
      if (e.zip64_sizes) buffer.replace(sizes_at - flushed, sizes.size(), sizes);
    } else {
      if (auto f = flush(); !f) return fail(f.error());
      if (auto w = write_at(fields, r.header_offset + 14); !w) return fail(w.error());
      if (e.zip64_sizes) {
        if (auto w = write_at(sizes, sizes_at); !w) return fail(w.error());
      }
    }
    records.push_back(r);
    return true;
  }

  // Drops everything of the entry that starts at `offset`.
  Result<void> roll_back(std::uint64_t offset) {
    if (offset >= flushed) {
      buffer.resize(offset - flushed);
      return ok();
    }
    buffer.clear();
    if (auto r = settle(); !r) return r;
    if (auto cut = file.handle().truncate(offset); !cut) return broken(cut.error());
    flushed = offset;
    return ok();
  }

  void write_central_directory() {
    const std::uint64_t start = position();
    for (const ZipEntry& r : records) {
      std::string extra;
      if (r.size >= kZip64Marker32) put64(extra, r.size);
      if (r.compressed_size >= kZip64Marker32) put64(extra, r.compressed_size);
      if (r.header_offset >= kZip64Marker32) put64(extra, r.header_offset);
      const std::uint16_t version = extra.empty() ? kVersionDeflate : kVersionZip64;
      put32(buffer, kCentralHeaderSignature);
      put16(buffer, kMadeByUnix | version);
      put16(buffer, version);
      put16(buffer, r.flags);
      put16(buffer, r.method);
      put16(buffer, r.modified.time);
      put16(buffer, r.modified.date);
      put32(buffer, r.crc32);
      put32(buffer, r.compressed_size >= kZip64Marker32 ? kZip64Marker32 : static_cast<std::uint32_t>(r.compressed_size));
      put32(buffer, r.size >= kZip64Marker32 ? kZip64Marker32 : static_cast<std::uint32_t>(r.size));
      put16(buffer, static_cast<std::uint16_t>(r.name.size()));
      put16(buffer, static_cast<std::uint16_t>(extra.empty() ? 0 : extra.size() + 4));
      put16(buffer, 0);  // comment
      put16(buffer, 0);  // disk
      put16(buffer, 0);  // internal attributes
      put32(buffer, kRegularFileAttributes);
      put32(buffer, r.header_offset >= kZip64Marker32 ? kZip64Marker32 : static_cast<std::uint32_t>(r.header_offset));
      buffer += r.name;
      if (!extra.empty()) {
        put16(buffer, kZip64ExtraId);
        put16(buffer, static_cast<std::uint16_t>(extra.size()));
        buffer += extra;
      }
    }
    const std::uint64_t end = position();
    const std::uint64_t size = end - start;
    const std::uint64_t count = records.size();
    const bool zip64 = count >= kZip64Marker16 || size >= kZip64Marker32 || start >= kZip64Marker32;
    if (zip64) {
      put32(buffer, kZip64EndSignature);
      put64(buffer, kZip64EndSize - 12);
      put16(buffer, kMadeByUnix | kVersionZip64);
      put16(buffer, kVersionZip64);
      put32(buffer, 0);  // this disk
      put32(buffer, 0);  // disk of the central directory
      put64(buffer, count);
      put64(buffer, count);
      put64(buffer, size);
      put64(buffer, start);
      put32(buffer, kZip64LocatorSignature);
      put32(buffer, 0);
      put64(buffer, end);
      put32(buffer, 1);  // disks
    }
    put32(buffer, kEndSignature);
    put16(buffer, 0);
    put16(buffer, 0);
    put16(buffer, count >= kZip64Marker16 ? kZip64Marker16 : static_cast<std::uint16_t>(count));
    put16(buffer, count >= kZip64Marker16 ? kZip64Marker16 : static_cast<std::uint16_t>(count));
    put32(buffer, size >= kZip64Marker32 ? kZip64Marker32 : static_cast<std::uint32_t>(size));
    put32(buffer, start >= kZip64Marker32 ? kZip64Marker32 : static_cast<std::uint32_t>(start));
    put16(buffer, 0);  // comment
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path, ZipWriterOptions options) {
  // The archive is a file the user asked for: it never takes the place of
  // anything but a regular file.
  auto file = platform::AtomicFile::create(path, 0600, platform::AtomicFile::Replaces::regular_file);
  if (!file) return fail(file.error());
  // Archives may hold secrets (.env): only the user may read them, even when
  // an older archive of the same name had wider permissions. A FAT stick
  // gives it the bits of its mount.
  if (auto r = file->handle().set_mode(0600, platform::ModeChange::where_kept); !r) return fail(r.error());
  return ZipWriter(std::make_unique<State>(std::move(*file), options));
}

Result<void> ZipWriter::add_bytes(std::string_view name, std::string_view bytes) {
  State& s = *state_;
  if (auto r = s.usable(); !r) return r;
  if (auto r = check_name(name); !r) return r;
  return s.write_bytes(name, bytes);
}

Result<FileEntryOutcome> ZipWriter::add_file(std::string_view name, const std::filesystem::path& source) {
  const ZipFileSource file{std::string(name), source};
  auto outcomes = add_files({&file, 1}, UnreadableFile::leave_out);
  if (!outcomes) return fail(std::move(outcomes).error());
  return std::move(outcomes->front());
}

namespace zip {

// The files of one add_files call on their way into the archive. This
// thread reads them in blocks, which a pipeline compresses, and writes what
// comes out in order: the steps below, queued as the files are read, say
// what to do with each result.
class FileBatch {
 public:
  struct Step {
    enum class Kind { begin, block, end, drop } kind;
    std::size_t file = 0;
    std::uint64_t size = 0;  // begin: the size the file had when opened
    std::string why;         // drop: why the file is left out
  };

  FileBatch(ZipWriter::State& state, std::span<const ZipFileSource> files, UnreadableFile unreadable)
      : s_(state),
        files_(files),
        unreadable_(unreadable),
        pipeline_(state.options.deflate_level,
                  state.options.threads == 0 ? default_zip_threads() : state.options.threads),
        outcomes_(files.size()) {
    if (state.options.threads != 1) s_.behind = std::make_unique<WriteBehind>(s_.file.handle());
  }

  ~FileBatch() {
    if (s_.behind) (void)s_.behind->wait();
    s_.behind.reset();
  }

  Result<std::vector<FileEntryOutcome>> run() {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (auto r = read(i); !r) return fail(r.error());
    }
    while (!steps_.empty()) {
      if (auto r = apply_next(); !r) return fail(r.error());
    }
    if (auto r = s_.flush(); !r) return fail(r.error());
    if (auto r = s_.settle(); !r) return fail(r.error());
    return std::move(outcomes_);
  }

 private:
  // Reads file `i` to its end in blocks (as read() would, only from the
  // known offset on) and queues them.
  Result<void> read(std::size_t i) {
    auto in = platform::open_for_reading(files_[i].path);
    if (!in) return queue({Step::Kind::drop, i, 0, std::move(in).error()});
    auto size = in->size();
    if (!size) return queue({Step::Kind::drop, i, 0, std::move(size).error()});
    if (auto r = queue({Step::Kind::begin, i, *size, {}}); !r) return r;
    BlockInput block{pipeline_.storage()};
    std::uint64_t offset = 0;
    for (;;) {
      const std::size_t have = block.bytes.size();
      block.bytes.resize(have + kDeflateBlock);
      auto n = in->read_at(std::span<char>(block.bytes.data() + have, kDeflateBlock), offset);
      if (!n) return queue({Step::Kind::drop, i, 0, std::move(n).error()});
      block.bytes.resize(have + *n);
      offset += *n;
      block.last = *n < kDeflateBlock;
      if (block.last) {
        if (auto r = submit(std::move(block)); !r) return r;
        return queue({Step::Kind::end, i, 0, {}});
      }
      BlockInput next = block.next(pipeline_.storage());
      if (auto r = submit(std::move(block)); !r) return r;
      block = std::move(next);
    }
  }

  Result<void> submit(BlockInput block) {
    while (pipeline_.full()) {
      if (auto r = apply_through_block(); !r) return r;
    }
    pipeline_.submit(std::move(block));
    return queue({Step::Kind::block, 0, 0, {}});
  }

  Result<void> queue(Step step) {
    steps_.push_back(std::move(step));
    return ok();
  }

  // Applies steps up to and including the oldest block's.
  Result<void> apply_through_block() {
    for (;;) {
      const bool was_block = steps_.front().kind == Step::Kind::block;
      if (auto r = apply_next(); !r) return r;
      if (was_block) return ok();
    }
  }

  Result<void> apply_next() {
    Step step = std::move(steps_.front());
    steps_.pop_front();
    switch (step.kind) {
      case Step::Kind::begin:
        open_ = s_.begin_entry(files_[step.file].name, step.size);
        return ok();
      case Step::Kind::block: {
        auto block = pipeline_.take();
        if (!block) return s_.broken(block.error());
        return s_.append(*open_, std::move(*block));
      }
      case Step::Kind::end: {
        auto ended = s_.end_entry(*open_);
        if (!ended) return fail(ended.error());
        if (*ended) {
          open_.reset();
          outcomes_[step.file] = {true, {}};
          return ok();
        }
        return leave_out(step.file, "the file grew past 4 GiB while it was read");
      }
      case Step::Kind::drop:
        return leave_out(step.file, std::move(step.why));
    }
    return ok();
  }

  // Drops what was written of the file, and stores an empty entry in its
  // place when asked to.
  Result<void> leave_out(std::size_t file, std::string why) {
    if (open_) {
      if (auto r = s_.roll_back(open_->record.header_offset); !r) return r;
      open_.reset();
    }
    outcomes_[file] = {false, std::move(why)};
    if (unreadable_ == UnreadableFile::store_empty) return s_.write_bytes(files_[file].name, "");
    return ok();
  }

  ZipWriter::State& s_;
  std::span<const ZipFileSource> files_;
  UnreadableFile unreadable_;
  BlockPipeline pipeline_;
  std::deque<Step> steps_;
  std::optional<ZipWriter::State::Open> open_;
  std::vector<FileEntryOutcome> outcomes_;
};

}  // namespace zip

Result<std::vector<FileEntryOutcome>> ZipWriter::add_files(std::span<const ZipFileSource> files,
                                                           UnreadableFile unreadable) {
  State& s = *state_;
  if (auto r = s.usable(); !r) return fail(r.error());
  for (const ZipFileSource& file : files) {
    if (auto r = check_name(file.name); !r) return fail(r.error());
  }
  return zip::FileBatch(s, files, unreadable).run();
}

Result<void> ZipWriter::finish() {
  State& s = *state_;
  if (auto r = s.usable(); !r) return r;
  s.write_central_directory();
  if (auto r = s.flush(); !r) return r;
  s.finished = true;
  if (auto r = s.file.commit(); !r) return s.broken(r.error());
  return ok();
}

}  // namespace tallowick
