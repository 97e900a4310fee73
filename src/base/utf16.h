// UTF-16 text as Windows holds it: in memory (the wide strings of the Win32 API) and as the
// little-endian bytes Windows writes in files (desktop.ini, saved task definitions).
//
// Invalid input becomes U+FFFD the same way on every build: each byte of UTF-8 that does not
// belong to a well-formed sequence is one U+FFFD (as the text helpers count it), and so is each
// unpaired surrogate of UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace quib::text {

// The UTF-16 units of UTF-8 text.
std::u16string utf16_of(std::string_view utf8);
// UTF-8 text of UTF-16 units.
std::string utf8_of(std::u16string_view utf16);
// Whether the units are well-formed UTF-16 (every surrogate paired).
bool valid_utf16(std::u16string_view utf16);

// The UTF-16LE bytes of UTF-8 text (no byte-order mark); invalid UTF-8 becomes U+FFFD.
std::string utf16le_bytes(std::string_view utf8);
// UTF-8 text from UTF-16LE bytes (no byte-order mark expected): an odd last byte is dropped, an
// unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16le(std::string_view bytes);

}  // namespace quib::text
