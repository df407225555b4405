/*
 * Decodes one ZIP entry's compressed bytes, which EntrySource reads from the archive in pieces of
 * at most 64 KiB. StreamDecoder holds the loop shared by stored, Deflate, bzip2, Zstandard, XZ and
 * LZMA: it keeps the current piece, hands it to a subclass's step(), and turns a step that neither
 * consumes nor produces into an error. XZ and LZMA share one liblzma stream; LZMA first collects
 * its own header, then starts a raw decoder limited by the entry's size. make_decoder() picks the
 * class by method number, and Deflate64 goes to its own decoder.
 */
#include "zip/zip_decoders.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "zip/zip_deflate64.h"
#include "zip/zip_format.h"

namespace tallowick::zip {
namespace {

constexpr std::size_t kPiece = 64 * 1024;
// zstd's window limit as a power of two: kMaxDecoderWindow.
constexpr int kZstdWindowLogMax = 26;
// The window limit is set as a log, so this check keeps it equal to the byte limit used elsewhere.
static_assert((1ull << kZstdWindowLogMax) == kMaxDecoderWindow);
// An XZ stream's dictionary plus the decoder's own tables.
constexpr std::uint64_t kXzMemoryLimit = kMaxDecoderWindow + (16ull << 20);

Error unexpected_end() { return fail("unexpected end of compressed data"); }

// A decoder over a library that consumes input and produces output in
// steps. The loop here feeds it pieces until it yields output or ends, and
// turns a stall at the end of the input into an error.
class StreamDecoder : public Decoder {
 public:
  explicit StreamDecoder(EntrySource source) : source_(std::move(source)) {}

  // After the end has been reported, and for an empty output span, every call returns 0 without
  // reading.
  Result<std::size_t> decode(std::span<char> out) final {
    if (ended_ || out.empty()) return std::size_t{0};
    for (;;) {
      // A new piece is fetched only once the previous one is fully consumed; input_ views the
      // source's buffer, which the next fetch overwrites.
      if (input_.empty() && !source_.at_end()) {
        auto piece = source_.next();
        if (!piece) return fail(piece.error());
        input_ = *piece;
      }
      const std::size_t before = input_.size();
      // The subclass learns whether the source is exhausted, which stored data and Zstandard need
      // to decide that the data has ended.
      auto step = this->step(input_, source_.at_end(), out);
      if (!step) return fail(step.error());
      if (step->ended) ended_ = true;
      if (step->produced > 0 || ended_) return step->produced;
      // A step that consumed nothing and produced nothing with no input left means the data
      // stopped early; with input left, the decoder refused it.
      if (input_.size() == before && input_.empty() && source_.at_end()) return unexpected_end();
      if (input_.size() == before && !input_.empty()) return fail("damaged compressed data");
    }
  }

 protected:
  struct Step {
    std::size_t produced = 0;
    bool ended = false;
  };
  // Decodes what it can of `in` (consuming from its front) into `out`.
  // `last` says that no input follows `in`.
  virtual Result<Step> step(std::string_view& in, bool last, std::span<char> out) = 0;

 private:
  EntrySource source_;
  std::string_view input_;
  bool ended_ = false;
};

// Input and output lengths of one library call, within the libraries' int
// and unsigned int limits.
std::size_t clamp_len(std::size_t n) { return std::min<std::size_t>(n, 1u << 30); }

class StoredDecoder final : public StreamDecoder {
 public:
  using StreamDecoder::StreamDecoder;

 private:
  // Copies as much as fits; the entry ends once the source is exhausted and every byte has been
  // copied out.
  Result<Step> step(std::string_view& in, bool last, std::span<char> out) override {
    const std::size_t n = std::min(in.size(), out.size());
    if (n > 0) std::memcpy(out.data(), in.data(), n);  // an empty entry's input has no buffer at all
    in.remove_prefix(n);
    return Step{n, last && in.empty()};
  }
};

class InflateDecoder final : public StreamDecoder {
 public:
  explicit InflateDecoder(EntrySource source) : StreamDecoder(std::move(source)) {
    // Negative window bits select raw Deflate, with no zlib header or trailer expected.
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~InflateDecoder() override { inflateEnd(&z_); }

 private:
  Result<Step> step(std::string_view& in, bool, std::span<char> out) override {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    // Both lengths are capped at 1 GiB so they fit the library's unsigned int fields; a larger
    // span is filled over several steps.
    z_.avail_in = static_cast<uInt>(clamp_len(in.size()));
    const uInt room = static_cast<uInt>(clamp_len(out.size()));
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = room;
    const uInt offered = z_.avail_in;
    const int rc = inflate(&z_, Z_NO_FLUSH);
    in.remove_prefix(offered - z_.avail_in);
    if (rc == Z_DATA_ERROR) return fail(std::string("damaged Deflate data: ") + (z_.msg ? z_.msg : "invalid data"));
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    // Z_BUF_ERROR falls through as a step with no progress, which the loop in decode() judges.
    return Step{room - z_.avail_out, rc == Z_STREAM_END};
  }

  z_stream z_{};
};

class Bzip2Decoder final : public StreamDecoder {
 public:
  explicit Bzip2Decoder(EntrySource source) : StreamDecoder(std::move(source)) {
    if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) throw std::bad_alloc();
  }
  ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&bz_); }

 private:
  Result<Step> step(std::string_view& in, bool, std::span<char> out) override {
    bz_.next_in = const_cast<char*>(in.data());
    bz_.avail_in = static_cast<unsigned>(clamp_len(in.size()));
    const unsigned room = static_cast<unsigned>(clamp_len(out.size()));
    bz_.next_out = out.data();
    bz_.avail_out = room;
    const unsigned offered = bz_.avail_in;
    const int rc = BZ2_bzDecompress(&bz_);
    in.remove_prefix(offered - bz_.avail_in);
    if (rc == BZ_MEM_ERROR) throw std::bad_alloc();
    // Any other result, such as a bad magic or sequence error, is reported as damage.
    if (rc != BZ_OK && rc != BZ_STREAM_END) return fail("damaged bzip2 data");
    return Step{room - bz_.avail_out, rc == BZ_STREAM_END};
  }

  bz_stream bz_{};
};

class ZstdDecoder final : public StreamDecoder {
 public:
  explicit ZstdDecoder(EntrySource source) : StreamDecoder(std::move(source)), dctx_(ZSTD_createDCtx()) {
    if (dctx_ == nullptr) throw std::bad_alloc();
    // Frames whose window needs more than 2^26 bytes (64 MiB) are then refused by the library with
    // an error.
    ZSTD_DCtx_setParameter(dctx_, ZSTD_d_windowLogMax, kZstdWindowLogMax);
  }
  ~ZstdDecoder() override { ZSTD_freeDCtx(dctx_); }

 private:
  Result<Step> step(std::string_view& in, bool last, std::span<char> out) override {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    const std::size_t rc = ZSTD_decompressStream(dctx_, &output, &input);
    in.remove_prefix(input.pos);
    if (ZSTD_isError(rc)) return fail(std::string("damaged Zstandard data: ") + ZSTD_getErrorName(rc));
    // 0 ends a frame; more input may hold further frames.
    return Step{output.pos, rc == 0 && last && in.empty()};
  }

  ZSTD_DCtx* dctx_;
};

// Out of memory is thrown rather than reported; the memory-limit text works out to 80 MiB, the 64
// MiB window plus 16 MiB.
std::string lzma_error_text(lzma_ret rc, const char* format) {
  switch (rc) {
    case LZMA_MEM_ERROR: throw std::bad_alloc();
    case LZMA_MEMLIMIT_ERROR:
      return std::string(format) + " data needs more than " + std::to_string(kXzMemoryLimit >> 20) +
             " MiB of memory to decode";
    case LZMA_OPTIONS_ERROR: return std::string("unsupported ") + format + " options";
    case LZMA_FORMAT_ERROR:
    case LZMA_DATA_ERROR:
    case LZMA_BUF_ERROR: return std::string("damaged ") + format + " data";
    default: return std::string(format) + " decoder error " + std::to_string(static_cast<int>(rc));
  }
}

// liblzma's stream, shared by XZ (a whole .xz stream) and ZIP's LZMA (a raw
// LZMA1 stream behind a small header of its own).
class LzmaStreamDecoder : public StreamDecoder {
 public:
  LzmaStreamDecoder(EntrySource source, const char* format) : StreamDecoder(std::move(source)), format_(format) {}
  ~LzmaStreamDecoder() override { lzma_end(&strm_); }

 protected:
  Result<Step> run(std::string_view& in, std::span<char> out) {
    strm_.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    strm_.avail_in = in.size();
    strm_.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    strm_.avail_out = out.size();
    const lzma_ret rc = lzma_code(&strm_, LZMA_RUN);
    // avail_in and avail_out are size_t here, so no clamping is needed.
    in.remove_prefix(in.size() - strm_.avail_in);
    const std::size_t produced = out.size() - strm_.avail_out;
    if (rc != LZMA_OK && rc != LZMA_STREAM_END) return fail(lzma_error_text(rc, format_));
    return Step{produced, rc == LZMA_STREAM_END};
  }

  lzma_stream strm_ = LZMA_STREAM_INIT;
  const char* format_;
};

class XzDecoder final : public LzmaStreamDecoder {
 public:
  explicit XzDecoder(EntrySource source) : LzmaStreamDecoder(std::move(source), "XZ") {
    // The memory limit bounds how large a dictionary the XZ headers can make the decoder allocate.
    if (lzma_stream_decoder(&strm_, kXzMemoryLimit, 0) != LZMA_OK) throw std::bad_alloc();
  }

 private:
  Result<Step> step(std::string_view& in, bool, std::span<char> out) override { return run(in, out); }
};

// ZIP's LZMA data: version (2 bytes), size of the properties (2 bytes), the
// properties, then the raw LZMA1 stream. With general purpose flag bit 1 the
// stream ends with an end marker; without it, after the entry's size.
class LzmaDecoder final : public LzmaStreamDecoder {
 public:
  LzmaDecoder(EntrySource source, std::uint64_t size, bool end_marker)
      : LzmaStreamDecoder(std::move(source), "LZMA"), size_(size), end_marker_(end_marker) {}

 private:
  Result<Step> step(std::string_view& in, bool last, std::span<char> out) override {
    if (!started_) {
      // The header is collected in two stages: first the 4 fixed bytes, then, once their last two
      // give the properties size, that many more. For the usual 5 property bytes the target grows
      // from 4 to 9.
      const std::size_t want = header_.size() < 4 ? 4 : 4 + get16(reinterpret_cast<const unsigned char*>(header_.data()) + 2);
      const std::size_t take = std::min(want - header_.size(), in.size());
      header_.append(in.data(), take);
      in.remove_prefix(take);
      if (header_.size() < want) {
        if (in.empty() && last) return unexpected_end();
        return Step{};
      }
      // Returning with nothing produced lets the loop in decode() call again, now with a target
      // that includes the properties.
      if (want == 4) return Step{};  // the properties follow
      if (auto r = start(); !r) return fail(r.error());
      started_ = true;
    }
    return run(in, out);
  }

  Result<void> start() {
    const auto* props = reinterpret_cast<const std::uint8_t*>(header_.data()) + 4;
    const std::size_t props_size = header_.size() - 4;
    // LZMA1 properties are 5 bytes: one byte of lc/lp/pb and a 4-byte dictionary size.
    if (props_size != 5) return fail("damaged LZMA data: unexpected properties size");
    lzma_options_lzma* options = nullptr;
    lzma_filter filter{LZMA_FILTER_LZMA1, nullptr};
    if (lzma_properties_decode(&filter, nullptr, props, props_size) != LZMA_OK)
      return fail("damaged LZMA data: bad properties");
    options = static_cast<lzma_options_lzma*>(filter.options);
    // Matches never reach further back than the data so far, which is
    // checked against the entry's size: a larger dictionary is never used.
    options->dict_size = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(std::min<std::uint64_t>(options->dict_size, size_), LZMA_DICT_SIZE_MIN,
                                  UINT32_MAX));
    // For example, a 1000-byte entry that announces an 8 MiB dictionary is decoded with the 4 KiB
    // minimum, while a 1 GiB entry that announces 128 MiB is refused here.
    if (options->dict_size > kMaxDecoderWindow) {
      free(options);
      return fail("LZMA dictionary larger than " + std::to_string(kMaxDecoderWindow >> 20) + " MiB");
    }
    // Allowing the end-of-payload marker accepts data that ends with a marker even when the flag
    // announcing it is not set.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // All ones in both halves tells liblzma the size is unknown, so only the end marker ends the
    // stream; otherwise it stops after size_ bytes.
    const std::uint64_t known = end_marker_ ? UINT64_MAX : size_;
    options->ext_size_low = static_cast<std::uint32_t>(known & 0xFFFFFFFF);
    options->ext_size_high = static_cast<std::uint32_t>(known >> 32);
    const lzma_filter chain[2] = {{LZMA_FILTER_LZMA1EXT, options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_ret rc = lzma_raw_decoder(&strm_, chain);
    // The decoder has been built from the options, so the block liblzma allocated for them is
    // released here, as on the refusal path above.
    free(options);
    if (rc != LZMA_OK) return fail(lzma_error_text(rc, format_));
    return ok();
  }

  std::uint64_t size_;
  bool end_marker_;
  bool started_ = false;
  std::string header_;
};

// General purpose flag bit 1: for LZMA, the data ends with an end marker.
constexpr std::uint16_t kFlagLzmaEndMarker = 1 << 1;

}  // namespace

EntrySource::EntrySource(const platform::FileHandle& file, std::uint64_t offset, std::uint64_t size)
    : file_(&file), offset_(offset), left_(size) {}

Result<std::string_view> EntrySource::next() {
  // An empty view is returned only once every byte has been read; StreamDecoder relies on at_end()
  // rather than on this.
  if (left_ == 0) return std::string_view();
  buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left_, kPiece)));
  auto n = file_->read_at(buffer_, offset_);
  if (!n) return fail(n.error());
  // A short read means the file is shorter than the entry's recorded compressed size, so it is an
  // error rather than a partial piece.
  if (*n < buffer_.size()) return fail("the archive file ends inside the entry's data");
  offset_ += *n;
  left_ -= *n;
  // The view stays valid only until the next call, which reuses buffer_.
  return std::string_view(buffer_.data(), *n);
}

bool is_supported_method(std::uint16_t method) {
  switch (method) {
    case kMethodStored:
    case kMethodDeflate:
    case kMethodDeflate64:
    case kMethodBzip2:
    case kMethodLzma:
    case kMethodZstd:
    case kMethodXz: return true;
    default: return false;
  }
}

// Only LZMA uses the flags and the size; the other decoders need only the source.
std::unique_ptr<Decoder> make_decoder(std::uint16_t method, std::uint16_t flags, EntrySource source,
                                      std::uint64_t size) {
  switch (method) {
    case kMethodStored: return std::make_unique<StoredDecoder>(std::move(source));
    case kMethodDeflate: return std::make_unique<InflateDecoder>(std::move(source));
    case kMethodDeflate64: return std::make_unique<Deflate64Decoder>(std::move(source));
    case kMethodBzip2: return std::make_unique<Bzip2Decoder>(std::move(source));
    case kMethodLzma:
      return std::make_unique<LzmaDecoder>(std::move(source), size, (flags & kFlagLzmaEndMarker) != 0);
    case kMethodZstd: return std::make_unique<ZstdDecoder>(std::move(source));
    case kMethodXz: return std::make_unique<XzDecoder>(std::move(source));
    default: return nullptr;
  }
}

}  // namespace tallowick::zip
