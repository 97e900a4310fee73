// BLAKE3 hashing of bytes and of whole files read through the platform.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quib::platform {
class FileHandle;
}

namespace quib::hash {

// A 32-byte BLAKE3 digest.
using Digest = std::array<std::byte, 32>;

// The partial hash covers this many bytes, and files are read through a buffer of this size.
inline constexpr std::size_t kDigestBlock = 65'536;

// The digest of the bytes.
Digest hash_bytes(std::span<const std::byte> data);
Digest hash_text(std::string_view text);

// The digest of the whole content of the file at the Windows path, opened for reading (sharing
// read and write) and read to its end. Open and read failures are returned.
OsResult<Digest> hash_file(std::string_view path);
// The digest of what an open file holds from its current position to its end.
OsResult<Digest> hash_handle(platform::FileHandle& file);

// The digest as 64 lower-case hexadecimal digits.
std::string to_hex(const Digest& digest);

// A digest built up piece by piece.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void update(std::span<const std::byte> data);
  void update(std::string_view text);
  Digest finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

enum class DigestSpan { FirstBlock, WholeFile };
// The BLAKE3 digest (64 lower-case hex digits) of the file's first kDigestBlock bytes or of the
// whole file, read with a handle that lets others read, write and delete it meanwhile.
OsResult<std::string> blake3_file_digest(std::string_view path, DigestSpan span);

}  // namespace quib::hash
