/*
 * Decodes Deflate64, Deflate with a 64 KiB window, a length code of 16 extra bits and two more
 * distance codes, straight from an EntrySource. Bits come in least significant first through a
 * 64-bit buffer that need() fills and take() empties. Huffman codes become flat tables indexed by
 * the next code-length bits. decode() is a state machine over block headers, stored blocks and
 * coded blocks; a pending match copy is carried across calls, so any output span size works. Every
 * byte emitted also goes into a 64 KiB ring window that back-references read.
 */
#include "zip/zip_deflate64.h"

#include <array>

namespace tallowick::zip {
namespace {

// The ring's size is a power of two so positions wrap with a mask; it equals the largest distance,
// 49153 plus 14 extra bits, 65536.
constexpr std::uint32_t kWindowSize = 1u << 16;
constexpr std::uint32_t kWindowMask = kWindowSize - 1;
constexpr unsigned kMaxCodeBits = 15;

// The last entry, symbol 285, is Deflate64's: base 3 plus 16 extra bits, lengths 3 to 65538.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                       15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,   49,   65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which the code-length code's 3-bit lengths are stored.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Builds the table of a code given each symbol's code length (0: unused).
// Incomplete codes are accepted; their missing codes fail when met.
bool build(Deflate64Decoder::Huffman& code, const std::uint8_t* lengths, unsigned count) {
  std::array<unsigned, kMaxCodeBits + 1> per_length{};
  for (unsigned i = 0; i < count; ++i) ++per_length[lengths[i]];
  per_length[0] = 0;
  // left counts the codes still free at the current length: each longer length doubles it and uses
  // per_length[len] of it. For lengths {2,1,3,3}: 2-1=1, 2-1=1, 2-2=0, a complete code.
  int left = 1;
  unsigned longest = 1;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
    left = (left << 1) - static_cast<int>(per_length[len]);
    if (left < 0) return false;  // more codes than the lengths allow
    if (per_length[len] != 0) longest = len;
  }
  std::array<std::uint32_t, kMaxCodeBits + 1> next{};
  std::uint32_t c = 0;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
    // Canonical first code per length; for {2,1,3,3} the codes come out as 10, 0, 110 and 111 for
    // symbols 0 to 3.
    c = (c + per_length[len - 1]) << 1;
    next[len] = c;
  }
  code.bits = longest;
  code.table.assign(std::size_t{1} << longest, 0);
  for (unsigned sym = 0; sym < count; ++sym) {
    const unsigned len = lengths[sym];
    if (len == 0) continue;
    const std::uint32_t value = next[len]++;
    std::uint32_t reversed = 0;
    // Codes are stored most significant bit first but read least significant first, so the bits
    // are reversed; the entry is repeated at every index whose low len bits match, and packs the
    // symbol above a 4-bit length.
    for (unsigned b = 0; b < len; ++b) reversed |= ((value >> b) & 1u) << (len - 1 - b);
    for (std::size_t i = reversed; i < code.table.size(); i += std::size_t{1} << len)
      code.table[i] = static_cast<std::uint16_t>(sym << 4 | len);
  }
  return true;
}

}  // namespace

Deflate64Decoder::Deflate64Decoder(EntrySource source) : source_(std::move(source)), window_(kWindowSize) {}

Error Deflate64Decoder::data_error(const char* what) const {
  return fail(std::string("damaged Deflate64 data: ") + what);
}

Error Deflate64Decoder::end_error() const {
  return fail(io_error_.empty() ? "unexpected end of compressed data" : io_error_);
}

bool Deflate64Decoder::need(unsigned n) {
  while (bit_count_ < n) {
    if (input_.empty()) {
      if (source_.at_end() || !io_error_.empty()) return false;
      auto piece = source_.next();
      if (!piece) {
        io_error_ = piece.error();
        return false;
      }
      input_ = *piece;
      continue;
    }
    // Take whole bytes while there is room: fewer trips through here.
    while (bit_count_ <= 56 && !input_.empty()) {
      bit_buffer_ |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(input_.front())) << bit_count_;
      input_.remove_prefix(1);
      bit_count_ += 8;
    }
  }
  return true;
}

std::uint32_t Deflate64Decoder::take(unsigned n) {
  const auto value = static_cast<std::uint32_t>(bit_buffer_ & ((std::uint64_t{1} << n) - 1));
  bit_buffer_ >>= n;
  bit_count_ -= n;
  return value;
}

Result<std::uint32_t> Deflate64Decoder::bits(unsigned n) {
  if (!need(n)) return end_error();
  return take(n);
}

Result<unsigned> Deflate64Decoder::symbol(const Huffman& code) {
  // Near the end of the data fewer bits than the longest code may be left;
  // the missing high bits read as zero and the code found must fit.
  need(code.bits);
  // Unused table slots hold 0, whose length 0 marks a code the lengths left undefined.
  const std::uint16_t entry = code.table[bit_buffer_ & ((std::uint64_t{1} << code.bits) - 1)];
  const unsigned len = entry & 15;
  if (len == 0 || len > bit_count_) {
    // A code longer than the bits left is the end of the data when fewer than the longest code
    // remained, otherwise a code that does not exist.
    if (bit_count_ < code.bits) return end_error();
    return data_error("invalid code");
  }
  take(len);
  return static_cast<unsigned>(entry >> 4);
}

Result<void> Deflate64Decoder::read_block_header() {
  auto header = bits(3);
  if (!header) return fail(header.error());
  last_block_ = (*header & 1) != 0;
  switch (*header >> 1) {
    case 0: {
      // The buffer holds whole bytes, so bit_count_ % 8 is what remains of the current byte;
      // dropping it aligns to the stored block's length fields.
      take(bit_count_ % 8);
      auto len = bits(16);
      if (!len) return fail(len.error());
      auto inverse = bits(16);
      if (!inverse) return fail(inverse.error());
      // The second length must be the first's ones' complement.
      if ((*len ^ 0xFFFF) != *inverse) return data_error("invalid stored block lengths");
      stored_left_ = *len;
      state_ = State::stored;
      return ok();
    }
    case 1: {
      std::array<std::uint8_t, 288> lengths{};
      // The fixed code: 8, 9, 7 and 8 bits for literal/length ranges, and 5 bits for all 32
      // distance symbols, including Deflate64's 30 and 31.
      for (unsigned i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
      build(litlen_, lengths.data(), 288);
      std::array<std::uint8_t, 32> distances;
      distances.fill(5);
      build(distance_, distances.data(), 32);
      state_ = State::codes;
      return ok();
    }
    case 2: {
      if (auto r = read_dynamic_codes(); !r) return r;
      state_ = State::codes;
      return ok();
    }
    default: return data_error("invalid block type");
  }
}

Result<void> Deflate64Decoder::read_dynamic_codes() {
  auto counts = bits(14);
  if (!counts) return fail(counts.error());
  // One 14-bit read holds three counts: 5 bits of literal/length codes minus 257, 5 of distance
  // codes minus 1, 4 of code-length codes minus 4.
  const unsigned litlen_count = (*counts & 31) + 257;
  const unsigned distance_count = ((*counts >> 5) & 31) + 1;
  const unsigned code_length_count = (*counts >> 10) + 4;
  if (litlen_count > 286) return data_error("too many length symbols");

  std::array<std::uint8_t, 19> code_lengths{};
  for (unsigned i = 0; i < code_length_count; ++i) {
    auto len = bits(3);
    if (!len) return fail(len.error());
    code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(*len);
  }
  Huffman code_length_code;
  if (!build(code_length_code, code_lengths.data(), 19)) return data_error("invalid code lengths code");

  std::array<std::uint8_t, 286 + 32> lengths{};
  const unsigned total = litlen_count + distance_count;
  for (unsigned i = 0; i < total;) {
    auto sym = symbol(code_length_code);
    if (!sym) return fail(sym.error());
    if (*sym < 16) {
      lengths[i++] = static_cast<std::uint8_t>(*sym);
      continue;
    }
    std::uint8_t value = 0;
    std::uint32_t repeat = 0;
    // Symbol 16 repeats the previous length 3 to 6 times; 17 writes 3 to 10 zeros and 18 writes 11
    // to 138.
    if (*sym == 16) {
      if (i == 0) return data_error("repeat with no previous length");
      value = lengths[i - 1];
      auto extra = bits(2);
      if (!extra) return fail(extra.error());
      repeat = 3 + *extra;
    } else {
      auto extra = bits(*sym == 17 ? 3 : 7);
      if (!extra) return fail(extra.error());
      repeat = (*sym == 17 ? 3 : 11) + *extra;
    }
    // A repeat may run from the literal/length lengths into the distance lengths, but not past the
    // total.
    if (i + repeat > total) return data_error("too many code lengths");
    while (repeat-- > 0) lengths[i++] = value;
  }
  // Without a code for symbol 256 a block could never end.
  if (lengths[256] == 0) return data_error("no end-of-block code");
  if (!build(litlen_, lengths.data(), litlen_count)) return data_error("invalid literal/length code");
  if (!build(distance_, lengths.data() + litlen_count, distance_count)) return data_error("invalid distance code");
  return ok();
}

Result<std::size_t> Deflate64Decoder::decode(std::span<char> out) {
  std::size_t produced = 0;
  auto emit = [&](std::uint8_t byte) {
    out[produced++] = static_cast<char>(byte);
    window_[window_pos_] = byte;
    window_pos_ = (window_pos_ + 1) & kWindowMask;
    ++total_out_;
  };
  while (produced < out.size()) {
    if (copy_left_ > 0) {
      while (copy_left_ > 0 && produced < out.size()) {
        // Reads and writes go through the same ring one byte at a time, so an overlapping copy
        // repeats itself: after "a", distance 1 length 4 gives "aaaa".
        emit(window_[(window_pos_ - copy_distance_) & kWindowMask]);
        --copy_left_;
      }
      continue;
    }
    switch (state_) {
      case State::done: return produced;
      case State::header:
        // The block just finished had the final bit set, so the stream ends and later calls return
        // 0.
        if (last_block_) {
          state_ = State::done;
          continue;
        }
        if (auto r = read_block_header(); !r) return fail(r.error());
        continue;
      case State::stored:
        if (stored_left_ == 0) {
          state_ = State::header;
          continue;
        }
        while (stored_left_ > 0 && produced < out.size()) {
          auto byte = bits(8);
          if (!byte) return fail(byte.error());
          emit(static_cast<std::uint8_t>(*byte));
          --stored_left_;
        }
        continue;
      case State::codes: {
        auto sym = symbol(litlen_);
        if (!sym) return fail(sym.error());
        if (*sym < 256) {
          emit(static_cast<std::uint8_t>(*sym));
          continue;
        }
        if (*sym == 256) {
          state_ = State::header;
          continue;
        }
        const unsigned index = *sym - 257;
        if (index >= kLengthBase.size()) return data_error("invalid length code");
        auto extra = bits(kLengthExtra[index]);
        if (!extra) return fail(extra.error());
        const std::uint32_t length = kLengthBase[index] + *extra;
        auto dsym = symbol(distance_);
        if (!dsym) return fail(dsym.error());
        if (*dsym >= kDistanceBase.size()) return data_error("invalid distance code");
        auto dextra = bits(kDistanceExtra[*dsym]);
        if (!dextra) return fail(dextra.error());
        const std::uint32_t distance = kDistanceBase[*dsym] + *dextra;
        // Matches may not reach before the first byte of output, which the ring would otherwise
        // return as zeros.
        if (distance > total_out_) return data_error("invalid distance too far back");
        copy_left_ = length;
        copy_distance_ = distance;
        continue;
      }
    }
  }
  return produced;
}

}  // namespace tallowick::zip
