// BLAKE3 through the official C implementation; files are read in blocks through the platform's
// file handles so that the emulated PC and Windows hash the same way.
#include "core/hash/blake3_hash.h"

#include <blake3.h>

#include <vector>

#include "platform/platform.h"

namespace quib::hash {

// The library's hasher is complete only in this file, so code that includes blake3_hash.h does not
// need blake3.h.
struct Hasher::State {
  blake3_hasher hasher;
};

Hasher::Hasher() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->hasher); }
// Defined here because the unique_ptr member can delete State only where State is a complete type;
// defaulting it in the header would not compile.
Hasher::~Hasher() = default;

void Hasher::update(std::span<const std::byte> data) {
  blake3_hasher_update(&state_->hasher, data.data(), data.size());
}

void Hasher::update(std::string_view text) { update(std::as_bytes(std::span(text))); }

// Finalizing does not change the hasher, so update may be called again afterwards and a later
// finish covers all bytes given so far.
Digest Hasher::finish() const {
  Digest out{};
  blake3_hasher_finalize(&state_->hasher, reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  return out;
}

Digest hash_bytes(std::span<const std::byte> data) {
  Hasher hasher;
  hasher.update(data);
  return hasher.finish();
}

Digest hash_text(std::string_view text) { return hash_bytes(std::as_bytes(std::span(text))); }

OsResult<Digest> hash_file(std::string_view path) {
  auto file = TRY(os().files().open(
      path, platform::OpenOptions{platform::Access::Read, platform::Disposition::OpenExisting,
                                  platform::Share::ReadWrite}));
  return hash_handle(*file);
}

OsResult<Digest> hash_handle(platform::FileHandle& file) {
  Hasher hasher;
  std::vector<std::byte> buffer(256 * 1024);
  for (;;) {
    std::size_t n = TRY(file.read(buffer));
    if (n == 0) break;
    // A read may fill only part of the buffer; hashing all of it would mix in bytes left from an
    // earlier read.
    hasher.update(std::span(buffer.data(), n));
  }
  return hasher.finish();
}

std::string to_hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (std::byte b : digest) {
    auto v = std::to_integer<unsigned>(b);
    // High half first: the byte 0xA7 gives 10 and then 7, written "a7".
    out.push_back(kDigits[v >> 4]);
    out.push_back(kDigits[v & 0xF]);
  }
  return out;
}

OsResult<std::string> blake3_file_digest(std::string_view path, DigestSpan span) {
  auto file = TRY(os().files().open(
      path, platform::OpenOptions{platform::Access::Read, platform::Disposition::OpenExisting,
                                  platform::Share::ReadWriteDelete}));
  hash::Hasher hasher;
  std::vector<std::byte> buffer(kDigestBlock);
  std::size_t total = 0;
  for (;;) {
    std::span<std::byte> room(buffer);
    // The room shrinks by what was already read, so several short reads together still stop at
    // kDigestBlock: after 40,000 bytes, 25,536 remain. Once it is empty the loop ends without
    // another read. For WholeFile the total limits nothing.
    if (span == DigestSpan::FirstBlock) room = room.first(kDigestBlock - total);
    if (room.empty()) break;
    const std::size_t n = TRY(file->read(room));
    if (n == 0) break;
    hasher.update(std::span<const std::byte>(buffer.data(), n));
    total += n;
  }
  return hash::to_hex(hasher.finish());
}

}  // namespace quib::hash
