// UTF-16 conversions over the strict UTF-8 decoder of the text helpers.
#include "base/utf16.h"

#include <cstdint>

#include "base/text.h"

namespace quib::text {
namespace {

// High surrogates carry the upper ten bits of a pair and come first; the low range below does not
// overlap, so one unit tells its own role.
bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::u16string utf16_of(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: one to three bytes give one unit, four bytes give two, and an invalid
  // byte gives one.
  out.reserve(utf8.size());
  // code_points gives each invalid byte as one U+FFFD.
  for (char32_t c : code_points(utf8)) {
    if (c >= 0x10000) {
      // The 20 bits left after taking off 0x10000 are split in halves: U+1F600 gives 0xF600, then
      // 0x3D and 0x200, so D83D DE00.
      const char32_t v = c - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string utf8_of(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    // A high surrogate without its partner stays as it is, and the unit after it is then read on
    // its own.
    if (is_high_surrogate(utf16[i]) && i + 1 < utf16.size() && is_low_surrogate(utf16[i + 1])) {
      // Reverses the split in utf16_of: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t{utf16[i + 1]} - 0xDC00);
      ++i;
    }
    append_utf8(out, c);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

bool valid_utf16(std::u16string_view utf16) {
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    if (is_high_surrogate(utf16[i])) {
      if (i + 1 >= utf16.size() || !is_low_surrogate(utf16[i + 1])) return false;
      // Skips the partner, so a low surrogate met at the top of the loop is always unpaired.
      ++i;
    } else if (is_low_surrogate(utf16[i])) {
      return false;
    }
  }
  return true;
}

std::string utf16le_bytes(std::string_view utf8) {
  const std::u16string units = utf16_of(utf8);
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t unit : units) {
    // Low byte first by arithmetic, whatever the machine's byte order: U+20AC becomes AC 20.
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

std::string utf8_from_utf16le(std::string_view bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Each byte goes through an unsigned type, because a negative char such as 0xAC would set all
    // the upper bits when widened.
    units[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                     (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return utf8_of(units);
}

}  // namespace quib::text
