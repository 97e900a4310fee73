// The Unicode tables of the text helpers, generated at build time from the Unicode Character
// Database by tools/unicode_tables (full case mappings and the character properties used).
#pragma once

#include <cstddef>

namespace quib::text::unicode {

// One full case mapping: up to three characters, the unused ones 0. Sorted by code point.
struct CaseMapping {
  char32_t code_point;
  char32_t mapped[3];
};

// An inclusive range of code points. Sorted, never overlapping.
struct CodeRange {
  char32_t first;
  char32_t last;
};

extern const CaseMapping kLowerMappings[];
extern const std::size_t kLowerMappingsCount;
extern const CaseMapping kUpperMappings[];
extern const std::size_t kUpperMappingsCount;
extern const CodeRange kWhiteSpace[];  // White_Space
extern const std::size_t kWhiteSpaceCount;
extern const CodeRange kLetterOrNumber[];  // Alphabetic, or general category Nd, Nl or No
extern const std::size_t kLetterOrNumberCount;
extern const CodeRange kCased[];  // Cased
extern const std::size_t kCasedCount;
extern const CodeRange kCaseIgnorable[];  // Case_Ignorable
extern const std::size_t kCaseIgnorableCount;

}  // namespace quib::text::unicode
