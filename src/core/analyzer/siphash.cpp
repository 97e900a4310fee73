// SipHash-1-3 as its authors define it: little-endian 64-bit blocks, the message length in the
// last block's top byte.
#include "core/analyzer/siphash.h"

#include <bit>

namespace quib::analyzer {
namespace {

// Mixes bytes into four 64-bit words, one 8-byte block at a time, and folds them into one hash.
// write gathers bytes in tail_ and hands each full block to compress; finish pads the rest on
// copies, so writing may go on after it. Lanes holds references, so sip_round changes the caller's
// words.
struct Lanes {
  std::uint64_t& v0;
  std::uint64_t& v1;
  std::uint64_t& v2;
  std::uint64_t& v3;
};

void sip_round(Lanes v) {
  v.v0 += v.v1;
  v.v1 = std::rotl(v.v1, 13);
  v.v1 ^= v.v0;
  v.v0 = std::rotl(v.v0, 32);
  v.v2 += v.v3;
  v.v3 = std::rotl(v.v3, 16);
  v.v3 ^= v.v2;
  v.v0 += v.v3;
  v.v3 = std::rotl(v.v3, 21);
  v.v3 ^= v.v0;
  v.v2 += v.v1;
  v.v1 = std::rotl(v.v1, 17);
  v.v1 ^= v.v2;
  v.v2 = std::rotl(v.v2, 32);
}

}  // namespace

SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHash13::compress(std::uint64_t block) {
  v3_ ^= block;
  sip_round({v0_, v1_, v2_, v3_});
  v0_ ^= block;
}

void SipHash13::write(std::string_view bytes) {
  length_ += bytes.size();
  for (char c : bytes) {
    // Without the unsigned char cast a byte from 0x80 up would sign-extend over its neighbours.
    // "ab" gives 0x6261.
    tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * tail_size_);
    if (++tail_size_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_size_ = 0;
    }
  }
}

std::uint64_t SipHash13::finish() const {
  std::uint64_t v0 = v0_;
  std::uint64_t v1 = v1_;
  std::uint64_t v2 = v2_;
  std::uint64_t v3 = v3_;
  // At most 7 bytes wait here, so the top byte is free for the length modulo 256.
  const std::uint64_t last = tail_ | (length_ << 56);
  v3 ^= last;
  sip_round({v0, v1, v2, v3});
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round({v0, v1, v2, v3});
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace quib::analyzer
