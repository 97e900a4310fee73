// Program name words, their significant forms and the compact name.
#include "core/programs/name_words.h"

#include <gtest/gtest.h>

namespace quib::programs {
namespace {

using Words = std::vector<std::string>;

// Collects words until the chosen function returns nullopt. Both functions take the span by
// reference and move it past what they have read; without that the loop would never end.
Words significant(const Words& words, bool long_words) {
  Words out;
  std::span<const std::string> rest = words;
  while (auto word = long_words ? next_long_significant_word(rest) : next_significant_word(rest)) {
    out.emplace_back(*word);
  }
  return out;
}

TEST(NameWords, SplitAndSignificantWords) {
  struct Case {
    const char* name;
    Words words;
    Words significant;
    Words long_significant;
  };
  // The "6" of 6.24 is lost as a single character. "pro" and "bit" are not significant although
  // "dwg", just as long, is. The long form drops "dwg" but keeps "2024", which the other form
  // leaves out. "á" stays inside a word, whereas "ü" splits one, leaving "ller".
  const Case cases[] = {
      {"WinRAR 6.24 (64-bit)", {"winrar", "24", "64", "bit"}, {"winrar"}, {"winrar"}},
      {"Autodesk DWG TrueView 2024 - English",
       {"autodesk", "dwg", "trueview", "2024", "english"},
       {"autodesk", "dwg", "trueview", "english"},
       {"autodesk", "trueview", "2024", "english"}},
      {"Mozilla Firefox (x64 es-ES)", {"mozilla", "firefox", "x64", "es", "es"}, {"mozilla", "firefox"},
       {"mozilla", "firefox"}},
      {"CÁMARA Pro", {"cámara", "pro"}, {"cámara"}, {"cámara"}},
      {"Müller", {"ller"}, {"ller"}, {"ller"}},
      {"C + +", {}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_name_words(c.name), c.words) << c.name;
    EXPECT_EQ(significant(c.words, false), c.significant) << c.name;
    EXPECT_EQ(significant(c.words, true), c.long_significant) << c.name;
  }
  EXPECT_EQ(join_significant_words(Words{"mozilla", "firefox", "x64", "es", "es"}), "mozillafirefox");
  // Words made only of digits are left out of the joined name.
  EXPECT_EQ(join_significant_words(Words{"zip", "23", "01"}), "zip");
  // Chained over two lists: the second list is read only after the first runs out.
  Words name{"microsoft", "x64"};
  std::span<const std::string> rest = name;
  // Neither word is significant, so the call reads to the end before it gives nullopt.
  EXPECT_EQ(next_significant_word(rest), std::nullopt);
  EXPECT_TRUE(rest.empty());
}

TEST(NameWords, CompactNameKeepsUnicodeLettersAndDigits) {
  // Unlike split_name_words, this keeps single digits and "ü": "2.0" becomes "20".
  EXPECT_EQ(compact_name("Foo-Bar 2.0 (x64)"), "foobar20x64");
  EXPECT_EQ(compact_name("Müller Çelik Ⅻ ²"), "müllerçelikⅻ²");
  EXPECT_EQ(compact_name(" - "), "");
}

}  // namespace
}  // namespace quib::programs
