// Deflate64 (ZIP method 9), which no system library decodes: Deflate with a
// 64 KiB window, length code 285 carrying 16 extra bits (lengths 3 to 65538)
// and the distance codes 30 and 31 (distances up to 65536).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "zip/zip_decoders.h"

namespace tallowick::zip {

class Deflate64Decoder final : public Decoder {
 public:
  explicit Deflate64Decoder(EntrySource source);
  Result<std::size_t> decode(std::span<char> out) override;

  // A canonical Huffman code as a table indexed by the next `bits` input bits
  // (least significant first): symbol << 4 | code length, 0 where no code
  // starts.
  struct Huffman {
    std::vector<std::uint16_t> table;
    unsigned bits = 0;
  };

 private:
  enum class State { header, stored, codes, done };

  bool need(unsigned n);
  std::uint32_t take(unsigned n);
  Result<std::uint32_t> bits(unsigned n);
  Result<unsigned> symbol(const Huffman& code);
  Result<void> read_block_header();
  Result<void> read_dynamic_codes();
  Error data_error(const char* what) const;
  Error end_error() const;

  EntrySource source_;
  std::string_view input_;
  std::string io_error_;
  std::uint64_t bit_buffer_ = 0;
  unsigned bit_count_ = 0;

  State state_ = State::header;
  bool last_block_ = false;
  std::uint32_t stored_left_ = 0;
  std::uint32_t copy_left_ = 0;
  std::uint32_t copy_distance_ = 0;
  Huffman litlen_;
  Huffman distance_;

  std::vector<std::uint8_t> window_;
  std::uint32_t window_pos_ = 0;
  std::uint64_t total_out_ = 0;
};

}  // namespace tallowick::zip
