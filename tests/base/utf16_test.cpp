// UTF-16 conversions: invalid input becomes U+FFFD the same way in both directions.
#include "base/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace quib::text {
namespace {

TEST(Utf16Test, FromUtf8) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"", u""},
      {"C:\\Año", u"C:\\Año"},
      {"😀", u"\xD83D\xDE00"},
      // Each byte outside a well-formed sequence is one U+FFFD, a truncated sequence included.
      {"a\xE2\x82z", u"a\xFFFD\xFFFDz"},
      {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},  // an encoded surrogate
      {"\xC0\xAF", u"\xFFFD\xFFFD"},            // an overlong form
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_of(c.in), c.out) << c.in;
}

TEST(Utf16Test, ToUtf8AndValidity) {
  struct Case {
    std::u16string in;
    std::string out;
    bool valid;
  } cases[] = {
      {u"", "", true},
      {u"Fotos ñ", "Fotos ñ", true},
      {u"\xD83D\xDE00", "😀", true},
      {u"a\xD800", "a\uFFFD", false},          // a lone high surrogate at the end
      {u"\xDC00z", "\uFFFDz", false},          // a lone low surrogate
      {u"\xD800\xD800\xDC00", "\uFFFD\U00010000", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_of(c.in), c.out) << c.out;
    EXPECT_EQ(valid_utf16(c.in), c.valid) << c.out;
  }
}

TEST(Utf16Test, LittleEndianBytesRoundTrip) {
  EXPECT_EQ(utf16le_bytes("añ"), std::string("a\0\xF1\0", 4));
  EXPECT_EQ(utf8_from_utf16le(std::string("a\0\xF1\0", 4)), "añ");
  EXPECT_EQ(utf8_from_utf16le(std::string("a\0\x00\xD8", 4)), "a\uFFFD");
  EXPECT_EQ(utf8_from_utf16le(std::string("a\0b", 3)), "a");  // the odd last byte is dropped
}

}  // namespace
}  // namespace quib::text
