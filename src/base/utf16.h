// UTF-16 little-endian text as Windows writes it in files (desktop.ini, saved task definitions):
// turning UTF-8 into those bytes and back.
#pragma once

#include <string>
#include <string_view>

namespace quib::text {

// The UTF-16LE bytes of UTF-8 text (no byte-order mark); invalid UTF-8 becomes U+FFFD.
std::string utf16le_bytes(std::string_view utf8);
// UTF-8 text from UTF-16LE bytes (no byte-order mark expected): an odd last byte is dropped, an
// unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16le(std::string_view bytes);

}  // namespace quib::text
