// UTF-16LE conversion through ICU's UnicodeString, which replaces what it cannot convert with
// U+FFFD in both directions.
#include "base/utf16.h"

#include <unicode/unistr.h>

#include <cstdint>
#include <vector>

namespace quib::text {

std::string utf16le_bytes(std::string_view utf8) {
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  std::string out;
  out.reserve(static_cast<std::size_t>(text.length()) * 2);
  for (std::int32_t i = 0; i < text.length(); ++i) {
    const auto unit = static_cast<std::uint16_t>(text.charAt(i));
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

std::string utf8_from_utf16le(std::string_view bytes) {
  std::vector<char16_t> units(bytes.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                     (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
  }
  const icu::UnicodeString text(units.data(), static_cast<std::int32_t>(units.size()));
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace quib::text
