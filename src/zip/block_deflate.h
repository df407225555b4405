// Deflate for the ZIP writer, in blocks of a fixed size: each block is
// compressed on its own, with the end of the block before it as its
// dictionary, and the compressed blocks join into one Deflate stream. So a
// pool of threads can share the work while the stream's bytes depend only on
// the content and the level, never on how many threads made them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/thread_pool.h"

namespace tallowick::zip {

// The content of every block but an entry's last.
inline constexpr std::size_t kDeflateBlock = 1 << 20;
// What a block takes of the one before it: Deflate's window.
inline constexpr std::size_t kDeflateWindow = 32 * 1024;

// One block to compress: `bytes` holds `dictionary` bytes of the previous
// block's end, then the block's content. The last block ends the stream.
struct BlockInput {
  std::string bytes;
  std::size_t dictionary = 0;
  bool last = false;

  std::string_view content() const { return std::string_view(bytes).substr(dictionary); }
  // The input of the block after this one in `storage` (its content
  // dropped): this block's end as its dictionary.
  BlockInput next(std::string storage) const;
};

struct DeflatedBlock {
  std::string data;          // compressed
  std::uint32_t crc32 = 0;   // of the content
  std::uint64_t size = 0;    // of the content
};

// A Deflate stream (raw, as ZIP stores it) of one level.
class Deflater {
 public:
  explicit Deflater(int level);
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater();

  int level() const { return level_; }
  // Error: "deflate failed".
  Result<DeflatedBlock> compress(const BlockInput& block);

 private:
  struct Stream;
  int level_;
  std::unique_ptr<Stream> stream_;
};

// Blocks compressed in the order they were submitted. With one thread or
// fewer everything happens on the caller's thread at submit(); otherwise on
// a pool of at most `threads`, which holds at most twice as many blocks as
// it has threads: the caller takes results before it submits more.
class BlockPipeline {
 public:
  BlockPipeline(int level, unsigned threads);
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;
  // Waits for the blocks still being compressed.
  ~BlockPipeline();

  // Whether the next submit() must wait until a result has been taken.
  bool full() const;
  void submit(BlockInput block);
  // The oldest result not taken yet, waited for. Only after a submit().
  Result<DeflatedBlock> take();
  // An empty string with room for a block's input, from a block compressed
  // before when there is one: fresh memory costs more than reusing it.
  std::string storage();

 private:
  struct Job {
    BlockInput input;
    std::exception_ptr thrown;
    std::optional<Result<DeflatedBlock>> result;
  };

  int level_;
  std::size_t limit_;
  std::unique_ptr<Deflater> inline_deflater_;  // with one thread
  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::vector<std::string> spare_;  // storage of compressed blocks' inputs
  std::unique_ptr<ThreadPool> pool_;  // last: it ends before what its tasks use
};

}  // namespace tallowick::zip
