// The generated Unicode tables against ICU of the same Unicode version, character by character
// (Linux only, where ICU is at hand): case mapping and the properties the text helpers use.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <string>

#include "base/text.h"

namespace quib::text {
namespace {

// Compares the text helpers with ICU for every code point except NUL and the surrogates. This
// function gives ICU's answer for one character: it encodes it as UTF-16, maps its case and turns
// the result back into UTF-8. The test then sets that beside to_lower and to_upper, and checks the
// letter, number and whitespace properties as well.
std::string icu_mapped(char32_t c, bool lower) {
  UChar source[2];
  int32_t length = 1;
  if (c >= 0x10000) {
    // For U+10400 the offset is 0x400, which gives the pair D801 DC00.
    source[0] = static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10));
    source[1] = static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF));
    length = 2;
  } else {
    source[0] = static_cast<UChar>(c);
  }
  UChar dest[8];
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale name selects the root locale; a null one would take the process default, and
  // the results would vary by machine.
  const int32_t n = lower ? u_strToLower(dest, 8, source, length, "", &status)
                          : u_strToUpper(dest, 8, source, length, "", &status);
  std::string out;
  for (int32_t i = 0; i < n; ++i) {
    char32_t unit = dest[i];
    // Joins a surrogate pair into one code point before encoding, as UTF-8 has no form for half a
    // pair.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < n) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (char32_t{dest[i + 1]} - 0xDC00);
      ++i;
    }
    append_utf8(out, unit);
  }
  return out;
}

TEST(TextTablesTest, EveryCharacterMapsAndClassifiesAsIcuDoes) {
  int mismatches = 0;
  // Stops after 20 mismatches, so a wrong table does not flood the log.
  for (char32_t c = 1; c <= 0x10FFFF && mismatches < 20; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string one;
    append_utf8(one, c);
    const auto cp = static_cast<UChar32>(c);
    const int type = u_charType(cp);
    const bool icu_letter_or_number = u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) ||
                                      type == U_DECIMAL_DIGIT_NUMBER ||
                                      type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    // Trimming a lone character leaves nothing exactly when it counts as whitespace.
    const bool ok = to_lower(one) == icu_mapped(c, true) && to_upper(one) == icu_mapped(c, false) &&
                    is_letter_or_number(c) == icu_letter_or_number &&
                    trim_unicode_whitespace(one).empty() == static_cast<bool>(u_isUWhiteSpace(cp));
    if (!ok) {
      ++mismatches;
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
    }
  }
}

}  // namespace
}  // namespace quib::text
