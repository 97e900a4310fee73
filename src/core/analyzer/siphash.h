// SipHash-1-3: the 64-bit keyed hash that turns an index path into its map key.
#pragma once

#include <cstdint>
#include <string_view>

namespace quib::analyzer {

// SipHash with one compression round per message block and three finalization rounds, fed in
// pieces: feeding "ab" then "c" gives the hash of "abc".
class SipHash13 {
 public:
  SipHash13(std::uint64_t k0, std::uint64_t k1);
  void write(std::string_view bytes);
  // The hash of everything written so far.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t v0_;
  std::uint64_t v1_;
  std::uint64_t v2_;
  std::uint64_t v3_;
  std::uint64_t tail_ = 0;       // bytes not yet making a whole block, little-endian
  std::uint32_t tail_size_ = 0;  // how many of them
  std::uint64_t length_ = 0;     // bytes written
};

}  // namespace quib::analyzer
