// UTF-8 text helpers over a small strict decoder, with case mapping and character properties
// from the Unicode tables generated at build time (the same on every build).
#include "base/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/unicode_tables.h"

namespace quib::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The defaults describe an invalid byte, so decode returns {} for one. The length is at least 1 in
// every result, which is what makes the scanning loops below advance and end.
struct Decoded {
  char32_t code_point = kReplacement;
  std::size_t length = 1;  // bytes consumed; 1 for an invalid byte
  bool valid = false;
};

// char may be signed, and then bytes from 0x80 up would be negative and fail the range comparisons
// in decode.
std::uint8_t byte_at(std::string_view text, std::size_t pos) {
  return static_cast<std::uint8_t>(text[pos]);
}

// Decodes the sequence at `pos` (pos < text.size()). Accepts exactly the well-formed sequences
// of the Unicode standard (table 3-7); anything else is one invalid byte.
Decoded decode(std::string_view text, std::size_t pos) {
  const std::uint8_t lead = byte_at(text, pos);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t value = 0;
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms, so they fall through to the invalid case, as
  // does a continuation byte with no lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) second_low = 0x90;   // no overlong forms
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {};
  }
  // For a sequence cut off by the end of the text only the lead byte is consumed; the bytes after
  // it are then decoded on their own.
  if (pos + length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t b = byte_at(text, pos + i);
    // Only the second byte has a narrowed range, which is enough to exclude overlong forms,
    // surrogates and values above U+10FFFF.
    const std::uint8_t low = i == 1 ? second_low : std::uint8_t{0x80};
    const std::uint8_t high = i == 1 ? second_high : std::uint8_t{0xBF};
    if (b < low || b > high) return {};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (b & 0x3Fu);
  }
  return {value, length, true};
}

// Binary search of a sorted range table.
bool in_ranges(const unicode::CodeRange* ranges, std::size_t count, char32_t code_point) {
  const unicode::CodeRange* end = ranges + count;
  // Finds the first range that starts after the code point, so the one before it is the only range
  // that can hold it. This relies on ranges sorted by start and not overlapping.
  const unicode::CodeRange* it = std::upper_bound(
      ranges, end, code_point, [](char32_t cp, const unicode::CodeRange& r) { return cp < r.first; });
  return it != ranges && code_point <= (it - 1)->last;
}

bool is_white_space(char32_t code_point) {
  return in_ranges(unicode::kWhiteSpace, unicode::kWhiteSpaceCount, code_point);
}

bool is_cased(char32_t code_point) {
  return in_ranges(unicode::kCased, unicode::kCasedCount, code_point);
}

bool is_case_ignorable(char32_t code_point) {
  return in_ranges(unicode::kCaseIgnorable, unicode::kCaseIgnorableCount, code_point);
}

// Appends the full mapping of one character, or the character itself when it has none.
void append_mapped(std::string& out, const unicode::CaseMapping* table, std::size_t count,
                   char32_t code_point) {
  const unicode::CaseMapping* end = table + count;
  // The table must be sorted by code_point for this search to find an entry.
  const unicode::CaseMapping* it = std::lower_bound(
      table, end, code_point,
      [](const unicode::CaseMapping& m, char32_t cp) { return m.code_point < cp; });
  if (it == end || it->code_point != code_point) {
    append_utf8(out, code_point);
    return;
  }
  // One character may map to several, so the result can be longer than the input. Zero slots are
  // padding and are skipped.
  for (char32_t mapped : it->mapped) {
    if (mapped != 0) append_utf8(out, mapped);
  }
}

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;

// Final_Sigma: a capital sigma preceded by a cased letter (case-ignorable characters between
// them skipped) and not followed by one (the same way) lower-cases to the final form.
bool is_final_sigma(const std::u32string& chars, std::size_t at) {
  bool cased_before = false;
  // Testing before decrementing visits at - 1 down to 0 without wrapping the unsigned index; at 0
  // the loop does not run and the sigma is not final.
  for (std::size_t i = at; i-- > 0;) {
    if (is_case_ignorable(chars[i])) continue;
    cased_before = is_cased(chars[i]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t i = at + 1; i < chars.size(); ++i) {
    if (is_case_ignorable(chars[i])) continue;
    // The first character that is not case-ignorable decides. If the loop runs out instead,
    // nothing cased follows and the sigma is final.
    return !is_cased(chars[i]);
  }
  return true;
}

}  // namespace

void append_utf8(std::string& out, char32_t code_point) {
  // Surrogates and values past the Unicode range have no UTF-8 form; replacing them keeps the
  // appended bytes well-formed.
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    code_point = kReplacement;
  }
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    // U+00E9 is written as C3 A9: the top bits give 3, the low six give 0x29.
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string to_lower(std::string_view text) {
  // Plain ASCII, most paths, lower-cases letter by letter exactly as the full mapping does,
  // without decoding into code points.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // The whole text is decoded first because the sigma rule looks at characters on both sides. On
  // this path an invalid byte comes out as U+FFFD.
  const std::u32string chars = code_points(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // Has to come before the table lookup, which sees one character without its neighbours.
    if (chars[i] == kCapitalSigma && is_final_sigma(chars, i)) {
      append_utf8(out, kFinalSigma);
    } else {
      append_mapped(out, unicode::kLowerMappings, unicode::kLowerMappingsCount, chars[i]);
    }
  }
  return out;
}

// Needs no context, so each character is mapped alone. Invalid bytes come out as U+FFFD, as
// code_points delivers them.
std::string to_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : code_points(text)) {
    append_mapped(out, unicode::kUpperMappings, unicode::kUpperMappingsCount, c);
  }
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  auto ascii = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  // Both sides must be ASCII for the shortcut: a non-ASCII character can lower-case to an ASCII
  // one, as the Kelvin sign U+212A does to "k".
  if (!ascii(a) || !ascii(b)) return to_lower(a) == to_lower(b);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The form of std::equal with both ends also compares lengths, so a text is not equal to its own
  // prefix.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

// The text is cut at the prefix's length in bytes. An empty prefix matches any text.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// Counts code points, not bytes, so a valid sequence is never split. An invalid byte counts as one
// character and is copied as it is.
std::string take_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
    pos += decode(text, pos).length;
  }
  return std::string(text.substr(0, pos));
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) pos += decode(text, pos).length;
  return count;
}

// Turns each "<|" into U+2039, so the result holds no "<|": "<<|a" becomes "<‹a". Comparing bytes
// is enough, since ASCII values do not occur inside a multi-byte sequence.
std::string defuse_chat_markers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] == '<' && pos + 1 < text.size() && text[pos + 1] == '|') {
      out += "\u2039";
      pos += 2;
    } else {
      out.push_back(text[pos]);
      ++pos;
    }
  }
  return out;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode(text, pos);
    pos += d.length;
    // Characters from U+10000 up take a surrogate pair. An invalid byte counts as one unit, the
    // same as the U+FFFD it decodes to.
    units += d.code_point >= 0x10000 ? 2 : 1;
  }
  return units;
}

std::string trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode(text, begin);
    // An invalid byte is content, not white space, so trimming stops at it.
    if (!d.valid || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  // The end is found by scanning forward, since a backward UTF-8 scan would need to
  // re-synchronise on invalid bytes.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const Decoded d = decode(text, pos);
    pos += d.length;
    // Moves past each character that is kept, so it finishes just after the last one: for " a b "
    // it goes 1, 2, 4 and the result is "a b". With white space only, it stays at begin and the
    // result is empty.
    if (!d.valid || !is_white_space(d.code_point)) end = pos;
  }
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string> pieces;
  std::string piece;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode(text, pos);
    if (d.valid && is_white_space(d.code_point)) {
      // The test for an empty piece keeps leading, trailing and repeated white space from
      // producing empty entries.
      if (!piece.empty()) pieces.push_back(std::move(piece));
      // A moved-from string has an unspecified value, so it is cleared before it collects the next
      // piece.
      piece.clear();
    } else {
      piece.append(text.substr(pos, d.length));
    }
    pos += d.length;
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

bool is_letter_or_number(char32_t code_point) {
  return in_ranges(unicode::kLetterOrNumber, unicode::kLetterOrNumberCount, code_point);
}

// Joins what is left without separators: "a-b 1" gives "ab1". Invalid bytes are dropped.
std::string letters_and_digits(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode(text, pos);
    if (d.valid && is_letter_or_number(d.code_point)) out.append(text.substr(pos, d.length));
    pos += d.length;
  }
  return out;
}

// Here every other character, or an invalid byte, ends the current word: "it's 5" gives "it", "s"
// and "5".
std::vector<std::string> letter_or_number_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode(text, pos);
    if (d.valid && is_letter_or_number(d.code_point)) {
      word.append(text.substr(pos, d.length));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
    pos += d.length;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  // The byte count is an upper bound, since each code point consumes at least one byte.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode(text, pos);
    out.push_back(d.code_point);
    pos += d.length;
  }
  return out;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode(text, pos);
    // Tests the flag and not the code point, because a properly encoded U+FFFD in the text is
    // valid.
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view text) {
  if (valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode(text, pos);
    if (d.valid) {
      out.append(text.substr(pos, d.length));
    } else {
      // One replacement per invalid byte: a text that ends after E2 82 gets two. Each takes three
      // bytes in place of one, hence the extra room reserved above.
      append_utf8(out, kReplacement);
    }
    pos += d.length;
  }
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out.push_back(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes must be compared first: this form of std::equal reads as many characters from b as a
  // has and would run past the end of a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool is_xml_char(char32_t c) {
  // Leaves out the control characters below 0x20 other than tab, line feed and carriage return,
  // the surrogates, and U+FFFE and U+FFFF.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace quib::text
