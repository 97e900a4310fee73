// Redaction in two passes over the text: quoted names first, so that a path inside «…» becomes
// one "[archivo]" and never a "[ruta]", then path-like words.
#include "core/account/redaction.h"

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

// A drive root at its start ("C:\", "d:/"), a network path ("\\server") or a drive path inside
// a longer word ("(C:\x", "ruta=D:\datos").
bool is_path_like(std::string_view word) {
  if (word.size() >= 3 && is_ascii_letter(word[0]) && word[1] == ':' &&
      (word[2] == '/' || word[2] == '\\')) {
    return true;
  }
  return word.find("\\\\") != std::string_view::npos ||
         word.find(":\\") != std::string_view::npos;
}

}  // namespace

std::string redact_personal_text(std::string_view text) {
  const std::string named = redact_quoted_names(text);
  std::string out;
  out.reserve(named.size());
  std::string_view rest = named;
  // Whether the previous word was a path made "[ruta]" here: a word with a backslash that
  // follows it after one space continues that path past a blank in one of its names.
  bool after_path = false;
  bool first = true;
  while (true) {
    std::size_t space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    if (!first) out.push_back(' ');
    first = false;
    bool path = is_path_like(word) || (after_path && word.find('\\') != std::string_view::npos);
    out.append(path ? kRedactedPath : word);
    after_path = path;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return out;
}

}  // namespace quib::account
