// SHA-256 digests (libcrypto on Linux, CNG on Windows), for the sign-in's code challenge.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quib::hash {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of the bytes of `data`.
Sha256Digest sha256(std::string_view data);

}  // namespace quib::hash
