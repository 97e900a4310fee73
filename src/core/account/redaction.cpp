// Redaction in two passes over the text: quoted names first, so that a path inside «…» becomes
// one "[archivo]" and never a "[ruta]", then path-like words.
#include "core/account/redaction.h"

#include <optional>
#include <vector>

#include "base/text.h"

namespace quib::account {
namespace {

constexpr std::string_view kOpenQuote = "\u00AB";
constexpr std::string_view kCloseQuote = "\u00BB";

// Every span from « to the first » after it becomes "[archivo]"; quotes do not nest, and a
// lone » is plain text. An « that is never closed takes the rest of the text with it.
std::string redact_quoted_names(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    std::size_t open = text.find(kOpenQuote);
    if (open == std::string_view::npos) {
      out.append(text);
      return out;
    }
    out.append(text.substr(0, open));
    std::size_t close = text.find(kCloseQuote, open + kOpenQuote.size());
    if (close == std::string_view::npos) return out;
    out.append(kRedactedName);
    text.remove_prefix(close + kCloseQuote.size());
  }
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The longest name Windows allows in one folder or file name, in characters.
constexpr std::size_t kMaxNameChars = 255;
constexpr std::string_view kStraightQuote = "\"";
constexpr std::string_view kOpenCurlyQuote = "\u201C";
constexpr std::string_view kCloseCurlyQuote = "\u201D";

// A drive root at its start ("C:\", "d:/"), a network path ("\\server"), a drive path inside
// a longer word ("(C:\x", "ruta=D:\datos"), or any other word with a backslash in it
// ("carpeta\archivo", "Pérez\Docs"): whatever names folders.
bool begins_path(std::string_view word) {
  if (word.size() >= 3 && is_ascii_letter(word[0]) && word[1] == ':' &&
      (word[2] == '/' || word[2] == '\\')) {
    return true;
  }
  return word.find('\\') != std::string_view::npos;
}

// Whether the text can stand inside one Windows name: none of the characters Windows refuses
// in names (control characters, < > : " | ? *) nor a separator.
bool fits_in_name(std::string_view piece) {
  for (char c : piece) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("<>:\"|?*/\\").find(c) != std::string_view::npos) return false;
  }
  return true;
}

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// A path that begins inside an open quote (the word has an opening " or “ that it does not
// close) ends at the word with the closing quote, which no Windows name can hold; nothing when
// the word opens no quote or no later word closes it.
std::optional<std::size_t> quoted_end(const std::vector<std::string_view>& words,
                                      std::size_t first) {
  const std::string_view word = words[first];
  std::string_view close;
  if (count(word, kStraightQuote) % 2 == 1) {
    close = kStraightQuote;
  } else if (auto open = word.rfind(kOpenCurlyQuote);
             open != std::string_view::npos &&
             word.find(kCloseCurlyQuote, open) == std::string_view::npos) {
    close = kCloseCurlyQuote;
  } else {
    return std::nullopt;
  }
  for (std::size_t k = first + 1; k < words.size(); ++k) {
    if (words[k].find(close) != std::string_view::npos) return k;
  }
  return std::nullopt;
}

// The characters of the last name of a path word (after its last backslash).
std::size_t last_name_chars(std::string_view word) {
  const auto slash = word.rfind('\\');
  return text::char_count(slash == std::string_view::npos ? word : word.substr(slash + 1));
}

// The last word of the path that begins at `first`. Its names may hold blanks
// ("C:\Users\Juan Carlos Pérez\Docs" is three words), so the path runs on through the next
// word with a backslash as long as the words before it can be the rest of one name: none holds
// a character Windows refuses in names, and together they stay within a name's length. A word
// whose text before its first backslash cannot end a name ("D:\x", "\\nas") begins a path of
// its own. Words after the path's last backslash stay: nothing says whether they still name
// something, unless a quote opened before the path closes after them.
std::size_t path_end(const std::vector<std::string_view>& words, std::size_t first) {
  if (auto end = quoted_end(words, first)) return *end;
  std::size_t last = first;
  std::size_t name_chars = last_name_chars(words[first]);
  for (std::size_t k = first + 1; k < words.size(); ++k) {
    const std::string_view word = words[k];
    const auto slash = word.find('\\');
    const std::string_view name_part = word.substr(0, slash);
    if (!fits_in_name(name_part)) break;
    name_chars += 1 + text::char_count(name_part);
    if (name_chars > kMaxNameChars) break;
    if (slash == std::string_view::npos) continue;
    if (word.substr(slash).starts_with("\\\\")) break;
    last = k;
    name_chars = last_name_chars(word);
  }
  return last;
}

}  // namespace

std::string redact_personal_text(std::string_view text) {
  const std::string named = redact_quoted_names(text);
  // Words are the pieces between single spaces; consecutive spaces give empty words.
  std::vector<std::string_view> words;
  std::string_view rest = named;
  for (;;) {
    const std::size_t space = rest.find(' ');
    words.push_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  std::vector<bool> path(words.size(), false);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!begins_path(words[i])) continue;
    const std::size_t end = path_end(words, i);
    for (std::size_t k = i; k <= end; ++k) path[k] = true;
    i = end;
  }
  std::string out;
  out.reserve(named.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    // An empty word (between two spaces) is spacing, which stays as it was.
    out.append(path[i] && !words[i].empty() ? kRedactedPath : words[i]);
  }
  return out;
}

}  // namespace quib::account
