// Standard Base64 (RFC 4648 alphabet, '=' padding): the data URLs of the interface and the
// pixel texts of the emulated PC's icons; and the unpadded URL-safe form (RFC 4648 section 5)
// of the sign-in's random values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quib::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
// Nothing for a text that is not padded standard Base64.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);
// The URL-safe alphabet ('-' and '_' for '+' and '/') without the trailing '='.
std::string encode_url_unpadded(std::span<const std::uint8_t> bytes);

}  // namespace quib::base64
