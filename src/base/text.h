// UTF-8 text helpers: Unicode case mapping (root locale, from the Unicode tables), clipping by characters,
// UTF-16 lengths, Unicode white space and UTF-8 validity.
//
// Invalid UTF-8: every byte that does not belong to a well-formed sequence is one invalid unit.
// Each such byte counts as one character (take_chars, char_count), as one UTF-16 unit
// (utf16_length, as Windows turns it into one U+FFFD) and becomes one U+FFFD where text is
// converted (to_lower, to_upper, replace_invalid_utf8). take_chars keeps such bytes unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quib::text {

// Full Unicode lower-casing with the root locale, never the process locale: "ÁRBOL" → "árbol",
// "ß" stays, "İ" → "i̇" (i followed by U+0307). Invalid bytes become U+FFFD.
std::string to_lower(std::string_view text);
// Full Unicode upper-casing with the root locale ("straße" → "STRASSE").
std::string to_upper(std::string_view text);

// Whether two texts are equal without regard to case, as Windows compares names: plain ASCII
// by its letters, anything else by full Unicode lower-casing (to_lower).
bool equal_ignoring_case(std::string_view a, std::string_view b);
// ASCII letters lower-cased, every other byte kept: for texts whose comparison is defined on
// ASCII alone (file extensions, fixed names, paths compared as a stored format does).
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lowercase(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
// Whether `text` begins with `prefix` without regard to case (its first prefix.size() bytes
// compared with equal_ignoring_case).
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

// The first `count` characters (Unicode scalar values) of `text`, the whole text when it has
// fewer. Never cuts a character in half; an invalid byte counts as one character and is kept.
std::string take_chars(std::string_view text, std::size_t count);
// The number of characters (Unicode scalar values, invalid bytes one each).
std::size_t char_count(std::string_view text);

// Replaces every "<|" with "‹" (U+2039), scanning from the left without overlap: "<|<|" gives
// "‹‹"; a lone "<" or "|" stays.
std::string defuse_chat_markers(std::string_view text);

// The number of UTF-16 units of the text as Windows would hold it (2 for characters above
// U+FFFF, 1 for each invalid byte).
std::size_t utf16_length(std::string_view text);

// The text without leading and trailing Unicode White_Space (spaces, tabs, line ends, no-break
// spaces, U+2028, the ideographic space, …).
std::string trim_unicode_whitespace(std::string_view text);
// The pieces of the text between runs of Unicode White_Space, empty pieces dropped
// ("  a \u00A0b " → "a", "b").
std::vector<std::string> split_unicode_whitespace(std::string_view text);

// Whether the character is alphabetic or numeric in the Unicode sense: Alphabetic, or a number
// of category Nd, Nl or No (ASCII letters and digits among them).
bool is_letter_or_number(char32_t code_point);
// Only the characters that pass is_letter_or_number, in order: "Foo-Bar 2.0 é" → "FooBar20é".
// Invalid bytes are dropped.
std::string letters_and_digits(std::string_view text);
// The maximal runs of characters that pass is_letter_or_number, in order; every other character
// (and every invalid byte) separates them: "2-3 días," → "2", "3", "días".
std::vector<std::string> letter_or_number_words(std::string_view text);

// The characters of the text in order, each invalid byte as one U+FFFD.
std::u32string code_points(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
bool valid_utf8(std::string_view text);
// The text with each invalid byte replaced by U+FFFD; valid text comes back unchanged.
std::string replace_invalid_utf8(std::string_view text);

// The text as a quoted literal for diagnostic forms: quotes, backslashes and control
// characters escaped ("a\"b" → "\"a\\\"b\"").
std::string debug_quote(std::string_view text);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// Whether XML 1.0 allows the character in a document (its production Char).
bool is_xml_char(char32_t c);

}  // namespace quib::text
