// Name words and stop words.
#include "core/programs/name_words.h"

#include <algorithm>

#include "base/text.h"

namespace quib::programs {
namespace {

// The six accented letters that belong to words, as UTF-8.
constexpr std::string_view kWordLetters[] = {"á", "é", "í", "ó", "ú", "ñ"};

// The byte length of the word character at `pos`, or 0 for a separator.
std::size_t word_char_length(std::string_view text, std::size_t pos) {
  const char c = text[pos];
  // Capitals would count as separators, so the text must be lower-cased beforehand.
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return 1;
  for (std::string_view letter : kWordLetters) {
    if (text.substr(pos).starts_with(letter)) return letter.size();
  }
  return 0;
}

bool begins_with_digit(std::string_view word) {
  return !word.empty() && word.front() >= '0' && word.front() <= '9';
}

}  // namespace

bool is_name_stop_word(std::string_view word) {
  // An exact comparison with lower-case words, so "Windows" with a capital is not found.
  return std::find(kNameStopWords.begin(), kNameStopWords.end(), word) != kNameStopWords.end();
}

std::vector<std::string> split_name_words(std::string_view text) {
  const std::string lower = text::to_lower(text);
  std::vector<std::string> words;
  std::string word;
  std::size_t chars = 0;
  auto flush = [&] {
    // Counts characters, not bytes: a lone "ñ" takes two bytes but is dropped, as is the "6" of
    // "6.24".
    if (chars >= 2) words.push_back(word);
    word.clear();
    chars = 0;
  };
  for (std::size_t pos = 0; pos < lower.size();) {
    if (std::size_t length = word_char_length(lower, pos); length > 0) {
      word.append(lower, pos, length);
      ++chars;
      pos += length;
    } else {
      flush();
      // Skip the whole separator character, not just its first byte.
      pos += 1;
      while (pos < lower.size() && (static_cast<unsigned char>(lower[pos]) & 0xC0) == 0x80) ++pos;
    }
  }
  // The last word has no separator after it to push it.
  flush();
  return words;
}

std::optional<std::string_view> next_significant_word(std::span<const std::string>& words) {
  while (!words.empty()) {
    std::string_view word = words.front();
    // The word is taken off before it is judged, so skipped words are gone from the caller's span
    // too. The returned view points into the caller's strings, which must outlive it.
    words = words.subspan(1);
    if (!is_name_stop_word(word) && !begins_with_digit(word)) return word;
  }
  return std::nullopt;
}

std::optional<std::string_view> next_long_significant_word(std::span<const std::string>& words) {
  while (!words.empty()) {
    std::string_view word = words.front();
    words = words.subspan(1);
    // Measured in characters: "año" has four bytes but only three characters and is passed over,
    // while "2024" is accepted.
    if (text::char_count(word) >= 4 && !is_name_stop_word(word)) return word;
  }
  return std::nullopt;
}

// The span is a copy, so the caller's own position does not move.
std::string join_significant_words(std::span<const std::string> words) {
  std::string joined;
  while (auto word = next_significant_word(words)) joined += *word;
  return joined;
}

std::string compact_name(std::string_view text) {
  // Stop words and numbers stay, unlike in join_significant_words: "Foo App 2" gives "fooapp2"
  // here and "foo" there.
  return text::letters_and_digits(text::to_lower(text));
}

}  // namespace quib::programs
