// UTF-8 text helpers.
#include "base/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace quib::text {
namespace {

TEST(TextTest, ToLowerIsFullUnicodeRootLocale) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"C:\\Users\\ANA", "c:\\users\\ana"},
      {"ÁRBOL Ñandú", "árbol ñandú"},
      {"Straße STRASSE", "straße strasse"},
      {"İstanbul", "i\u0307stanbul"},  // root locale: İ → i + combining dot above
      {"IŞIK", "işik"},                // no Turkish dotless ı outside the Turkish locale
      {"ΣΟΦΙΑ", "σοφια"},              // final sigma is contextual in full lower-casing
      {"ΣΟΦΟΣ", "σοφο\u03C2"},
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, outside the BMP
      {"A\xFFZ", "a\uFFFDz"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(TextTest, CaseMappingIgnoresTheDefaultLocale) {
  // A Turkish process locale must not change how paths compare ("I" would become "ı").
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const char* turkish = std::setlocale(LC_ALL, "tr_TR.UTF-8");
  if (turkish == nullptr) turkish = std::setlocale(LC_ALL, "Turkish_Turkey.1254");
  if (turkish == nullptr) GTEST_SKIP() << "no Turkish locale is installed on this machine";
  EXPECT_EQ(to_lower("I"), "i");
  EXPECT_EQ(to_upper("i"), "I");
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(TextTest, ToUpper) {
  EXPECT_EQ(to_upper("d:"), "D:");
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(to_upper("é:"), "É:");
}

TEST(TextTest, EqualAndPrefixIgnoringCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"QUIB.DB", "quib.db", true},   {"C:", "c:", true},
      {"ÁRBOL", "árbol", true},       {"Straße", "STRASSE", false},  // lower-casing keeps ß
      {"quib.db", "quib.dbx", false}, {"a[", "A{", false},           // only letters fold
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
  EXPECT_TRUE(starts_with_ignoring_case("QUIB.DB.dañada-20260310", "quib.db.DAÑADA-"));
  EXPECT_FALSE(starts_with_ignoring_case("quib.db", "quib.db.dañada-"));
  EXPECT_FALSE(starts_with_ignoring_case("otra.db.dañada-", "quib.db.dañada-"));
}

TEST(TextTest, TakeChars) {
  struct Case {
    std::string in;
    std::size_t count;
    std::string out;
  };
  const Case cases[] = {
      {"hola", 0, ""},
      {"", 3, ""},
      {"hola", 2, "ho"},
      {"hola", 10, "hola"},
      {"canción", 6, "canció"},  // 2-byte ó is one character
      {"añoñ", 2, "añ"},
      {"€uro", 1, "€"},  // 3 bytes
      {"😀😀x", 1, "😀"},   // 4 bytes, never cut
      {"a😀b", 3, "a😀b"},
      {"e\u0301x", 1, "e"},  // a combining mark is a character of its own
      {"a\xFF\xFE"
       "b",
       2, "a\xFF"},  // an invalid byte counts as one and is kept
      {"\xE2\x82"
       "c",
       2, "\xE2\x82"},  // a cut sequence: each byte one character
  };
  for (const auto& c : cases) EXPECT_EQ(take_chars(c.in, c.count), c.out) << c.in;
  EXPECT_EQ(char_count("a😀ñ\xFF"), 4u);
}

TEST(TextTest, DefuseChatMarkers) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"sin marcas", "sin marcas"},
      {"<|im_start|>", "‹im_start|>"},
      {"<|<|", "‹‹"},
      {"<<||", "<‹|"},
      {"a < b | c", "a < b | c"},
      {"|<", "|<"},
      {"fin<", "fin<"},
      {"<|end|><|user|>", "‹end|>‹user|>"},
  };
  for (const auto& c : cases) EXPECT_EQ(defuse_chat_markers(c.in), c.out) << c.in;
}

TEST(TextTest, Utf16Length) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("C:\\Windows"), 10u);
  EXPECT_EQ(utf16_length("ñ€"), 2u);
  EXPECT_EQ(utf16_length("😀"), 2u);
  EXPECT_EQ(utf16_length("a\xFF\xFE"), 3u);
}

TEST(TextTest, TrimUnicodeWhitespace) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"  hola  ", "hola"},
      {"\t\r\n hola mundo \n", "hola mundo"},
      {"\u00A0\u3000hola\u2028\u2003", "hola"},  // no-break, ideographic, line separator, em
      {"\u0085x\u1680", "x"},
      {"\u200Bx", "\u200Bx"},  // zero-width space is not White_Space
      {" \xFF ", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
}

TEST(TextTest, Utf8Validity) {
  struct Case {
    std::string in;
    bool valid;
    std::string replaced;
  };
  const Case cases[] = {
      {"", true, ""},
      {"ñandú 😀", true, "ñandú 😀"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"a\xFF"
       "b",
       false,
       "a\uFFFD"
       "b"},
      {"\xC0\xAF", false, "\uFFFD\uFFFD"},                      // overlong "/"
      {"\xE0\x80\xAF", false, "\uFFFD\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", false, "\uFFFD\uFFFD"},                      // cut at the end
      {"\xE2\x82"
       "x",
       false, "\uFFFD\uFFFDx"},
      {"\x80", false, "\uFFFD"},  // a lone continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(replace_invalid_utf8(c.in), c.replaced) << c.in;
  }
}

}  // namespace
}  // namespace quib::text
