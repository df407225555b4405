/*
 * Compresses an entry in independent blocks that still join into one raw Deflate stream. Deflater
 * owns a reusable zlib stream: each compress() resets it, primes it with the block's dictionary
 * bytes, and ends a block with a sync flush so the next block's bytes can follow directly, or with
 * a finish for the last. BlockPipeline runs compress() either inline or on pool threads, keeps
 * jobs in a deque in submission order, and take() waits on the oldest. The caller checks full()
 * before submit(), gets strings from storage() and builds each following input with
 * BlockInput::next().
 */
#include "zip/block_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "zip/zip_format.h"

namespace tallowick::zip {

struct Deflater::Stream {
  z_stream z{};
};

Deflater::Deflater(int level) : level_(level), stream_(std::make_unique<Stream>()) {
  // Negative window bits give raw Deflate with no zlib header or checksum, as ZIP stores it;
  // memLevel 8 is zlib's usual default.
  if (deflateInit2(&stream_->z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
}

Deflater::~Deflater() { deflateEnd(&stream_->z); }

Result<DeflatedBlock> Deflater::compress(const BlockInput& block) {
  z_stream& z = stream_->z;
  // Resetting drops all history, so a block depends only on its own bytes and the dictionary,
  // whichever thread or stream compresses it.
  if (deflateReset(&z) != Z_OK) return fail("deflate failed");
  if (block.dictionary > 0 &&
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(block.bytes.data()),
                           static_cast<uInt>(block.dictionary)) != Z_OK)
    return fail("deflate failed");
  const std::string_view content = block.content();
  DeflatedBlock out;
  out.size = content.size();
  out.crc32 = crc32_update(0, content);
  // Room for the worst case, a sync marker and a spare: one call suffices
  // almost always; the loop covers the rest.
  out.data.resize(deflateBound(&z, static_cast<uLong>(content.size())) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  // A sync flush ends the block's output on a byte boundary with no final-block bit, so the next
  // block's output can be appended directly; only the last block ends the stream.
  const int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
  std::size_t produced = 0;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(out.data.data() + produced);
    z.avail_out = static_cast<uInt>(out.data.size() - produced);
    const int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) return fail("deflate failed");
    produced = out.data.size() - z.avail_out;
    // A sync flush is complete once deflate leaves output room unused; Z_FINISH is complete only
    // on Z_STREAM_END. Otherwise the buffer grows by 64 KiB and deflate continues.
    if (block.last ? rc == Z_STREAM_END : z.avail_out != 0) break;
    out.data.resize(out.data.size() + 64 * 1024);
  }
  out.data.resize(produced);
  return out;
}

BlockInput BlockInput::next(std::string storage) const {
  BlockInput after;
  // Takes at most the last 32 KiB of content: a 1 MiB block gives a 32 KiB dictionary, a 10-byte
  // block all 10 bytes.
  const std::string_view tail = content().substr(content().size() - std::min(content().size(), kDeflateWindow));
  after.bytes = std::move(storage);
  after.bytes.assign(tail);
  after.dictionary = tail.size();
  return after;
}

namespace {

// Each pool thread keeps one stream: setting one up costs more than
// compressing a small file.
Deflater& thread_deflater(int level) {
  thread_local std::unique_ptr<Deflater> deflater;
  // A stream is rebuilt only when the level asked for differs from the one it was made with.
  if (!deflater || deflater->level() != level) deflater = std::make_unique<Deflater>(level);
  return *deflater;
}

}  // namespace

// Two blocks per thread can be queued, so a thread can start the next block while its result waits
// to be taken.
BlockPipeline::BlockPipeline(int level, unsigned threads) : level_(level), limit_(2 * std::size_t{threads}) {
  if (threads <= 1) {
    limit_ = 1;
    inline_deflater_ = std::make_unique<Deflater>(level);
  } else {
    pool_ = std::make_unique<ThreadPool>(ThreadPoolOptions{.name = "zip-deflate", .min_threads = 0, .max_threads = threads});
  }
}

BlockPipeline::~BlockPipeline() { pool_.reset(); }

bool BlockPipeline::full() const { return jobs_.size() >= limit_; }

void BlockPipeline::submit(BlockInput block) {
  auto job = std::make_shared<Job>();
  job->input = std::move(block);
  jobs_.push_back(job);
  if (inline_deflater_) {
    job->result = inline_deflater_->compress(job->input);
    return;
  }
  // The job is shared with jobs_, so it stays alive until both this task and take() are done with
  // it.
  pool_->post([this, job] {
    std::optional<Result<DeflatedBlock>> result;
    std::exception_ptr thrown;
    try {
      result = thread_deflater(level_).compress(job->input);
    } catch (...) {
      thrown = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    job->result = std::move(result);
    job->thrown = thrown;
    // Input strings are recycled only up to the pool's limit; extra ones are freed with the job's
    // input.
    if (spare_.size() < limit_) {
      job->input.bytes.clear();
      spare_.push_back(std::move(job->input.bytes));
    }
    job->input = {};
    done_.notify_all();
  });
}

Result<DeflatedBlock> BlockPipeline::take() {
  std::shared_ptr<Job> job = jobs_.front();
  jobs_.pop_front();
  std::unique_lock lock(mutex_);
  // The result or exception is written under the mutex, so this wait cannot miss it; inline jobs
  // already have a result.
  done_.wait(lock, [&] { return job->result || job->thrown; });
  // What went wrong on a pool thread goes on on the caller's, as it would
  // have with one thread.
  if (job->thrown) std::rethrow_exception(job->thrown);
  return std::move(*job->result);
}

std::string BlockPipeline::storage() {
  {
    std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      std::string s = std::move(spare_.back());
      spare_.pop_back();
      return s;
    }
  }
  std::string s;
  s.reserve(kDeflateWindow + kDeflateBlock);
  return s;
}

}  // namespace tallowick::zip
