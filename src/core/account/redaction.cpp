// Redaction in two passes over the text: quoted names first, so that a path inside «…» becomes
// one "[archivo]" and never a "[ruta]", then path-like words.
#include "core/account/redaction.h"

#include <algorithm>
#include <optional>
#include <span>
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
bool is_ascii_letter_or_digit(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

// The longest name Windows allows in one folder or file name, in characters.
constexpr std::size_t kMaxNameChars = 255;
// The two separators a path may be written with.
constexpr std::string_view kSeparators = "\\/";
constexpr std::string_view kStraightQuote = "\"";
constexpr std::string_view kOpenCurlyQuote = "\u201C";
constexpr std::string_view kCloseCurlyQuote = "\u201D";

// Words that open a new clause after a name: conjunctions and relatives, adverbs of time and
// of negation, the commonest verb forms and the pronouns that come before a verb. A name of a
// folder or a file seldom holds them, a sentence about one nearly always does; a word not
// listed here is taken to go on with the name.
constexpr std::string_view kClauseWords[] = {
    "que", "pero", "porque", "aunque", "cuando", "donde", "dónde", "como", "cómo", "si",
    "sino", "pues", "mientras", "qué", "cuál", "cuándo", "cuánto", "quien", "quién",
    "ya", "hoy", "ayer", "ahora", "luego", "después", "antes", "entonces", "también",
    "tampoco", "todavía", "aún", "nunca", "siempre", "cada", "no", "sí",
    "es", "son", "era", "eran", "fue", "está", "están", "estaba", "hay", "había", "ha",
    "han", "he", "tiene", "tienen", "tenía", "ocupa", "ocupan", "pesa", "existe",
    "me", "te", "se", "nos", "lo", "le", "les",
};
// Words that join a sentence's parts (conjunctions, prepositions, articles, possessives): no
// name ends with one, so those right before where a path stops belong to the sentence, as in
// "C:\a y D:\b" or "Fotos a «x»".
constexpr std::string_view kJoiningWords[] = {
    "y", "e", "o", "u", "ni", "a", "al", "de", "del", "en", "con", "por", "para", "desde",
    "hasta", "hacia", "entre", "sin", "sobre", "el", "la", "los", "las", "un", "una", "unos",
    "unas", "mi", "mis", "tu", "tus", "su", "sus",
};
// What may close a word after its last letter: sentence punctuation, closing quotes and
// brackets. Of them, these end the sentence, and the name with it.
constexpr std::string_view kClosers[] = {".", ",", ";", ":", "?", "!", "\u2026", "\"", "\u201D",
                                         "\u00BB", ")", "]"};
constexpr std::string_view kSentenceEnds[] = {".", ";", ":", "?", "!", "\u2026", "\"", "\u201D",
                                              "\u00BB"};

bool listed(std::string_view word, std::span<const std::string_view> list) {
  const std::string lower = text::to_lower(word);
  return std::find(list.begin(), list.end(), lower) != list.end();
}

// A drive root at the word's start or after a character that is neither a letter nor a digit
// ("C:\", "d:/", "(C:/x", "ruta=D:/datos"; not the "s:/" of "https://"), a network path
// ("\\server"), or any other word with a backslash ("carpeta\archivo", "Pérez\Docs"): whatever
// names folders.
bool begins_path(std::string_view word) {
  if (word.find('\\') != std::string_view::npos) return true;
  for (std::size_t at = word.find(":/"); at != std::string_view::npos; at = word.find(":/", at + 1)) {
    if (at >= 1 && is_ascii_letter(word[at - 1]) &&
        (at == 1 || !is_ascii_letter_or_digit(word[at - 2]))) {
      return true;
    }
  }
  return false;
}

bool has_control(std::string_view piece) {
  return std::any_of(piece.begin(), piece.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Whether the text can stand inside one Windows name: none of the characters Windows refuses
// in names (control characters, < > : " | ? *) nor a separator.
bool fits_in_name(std::string_view piece) {
  return !has_control(piece) && piece.find_first_of("<>:\"|?*/\\") == std::string_view::npos;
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

// The last name of a path word: after its last separator.
std::string_view last_name(std::string_view word) {
  const auto separator = word.find_last_of(kSeparators);
  return separator == std::string_view::npos ? word : word.substr(separator + 1);
}

// A word split into its letters and what closes it ("Pablo." is "Pablo" and ".").
struct Closed {
  std::string_view core;
  std::string_view closers;
};
Closed split_closers(std::string_view word) {
  std::string_view core = word;
  for (bool more = true; more;) {
    more = false;
    for (std::string_view closer : kClosers) {
      if (core.ends_with(closer)) {
        core.remove_suffix(closer.size());
        more = true;
      }
    }
  }
  return {core, word.substr(core.size())};
}

// Whether the last name ends the path with itself: a line break (or any control character)
// ends its line, and sentence punctuation or a closing quote its sentence.
bool ends_here(std::string_view name) {
  if (has_control(name)) return true;
  const std::string_view closers = split_closers(name).closers;
  return std::any_of(std::begin(kSentenceEnds), std::end(kSentenceEnds),
                     [&](std::string_view end) { return closers.find(end) != std::string_view::npos; });
}

// A drive alone ("d:", "E:,"): a name of its own, never part of one.
bool is_drive_word(std::string_view word) {
  return word.size() >= 2 && is_ascii_letter(word[0]) && word[1] == ':' &&
         split_closers(word.substr(2)).core.empty();
}

// What a word after a path's first word does with the path.
enum class Next {
  Stops,      // it is no part of the path
  Continues,  // it is part of the path, which may go on
  Ends,       // it is the path's last word
};

// `name_chars` is the length so far of the name the word would go on with; a word with a
// separator starts a new last name.
Next next_word(std::string_view word, std::size_t& name_chars) {
  // A quoted name already stands for itself, and a network path begins a path of its own.
  if (word.find(kRedactedName) != std::string_view::npos) return Next::Stops;
  const auto separator = word.find_first_of(kSeparators);
  const std::string_view head = word.substr(0, separator);
  if (separator != std::string_view::npos) {
    // The rest of the last name, then more names ("Carlos\Docs", "María/nómina.pdf"); a drive
    // ("D:\x") or web address ("https://") before the separator cannot end a name.
    if (word.substr(separator).starts_with("\\\\")) return Next::Stops;
    if (!fits_in_name(head) || listed(head, kClauseWords)) return Next::Stops;
    if (name_chars + 1 + text::char_count(head) > kMaxNameChars) return Next::Stops;
    const std::string_view name = last_name(word);
    name_chars = text::char_count(name);
    return ends_here(name) ? Next::Ends : Next::Continues;
  }
  if (has_control(word)) return Next::Ends;
  const Closed closed = split_closers(word);
  if (closed.core.starts_with("\u00BF") || closed.core.starts_with("\u00A1")) return Next::Stops;
  if (is_drive_word(word) || listed(closed.core, kClauseWords)) return Next::Stops;
  if (!fits_in_name(closed.core)) return Next::Stops;
  name_chars += 1 + text::char_count(word);
  if (name_chars > kMaxNameChars) return Next::Stops;
  return ends_here(word) ? Next::Ends : Next::Continues;
}

// The last word of the path that begins at `first`. Its names may hold blanks
// ("C:\Users\Juan Carlos Pérez\Docs" is three words), and nothing marks where its last name
// ends, so the path runs on until it plainly ends: at a word that ends a sentence or a line
// (kept in the path), or before a word no name goes on with (a clause word, a new sentence, a
// character Windows refuses in names, a drive, another path or quoted name, or past a name's
// 255 characters). Joining words right before that word are the sentence's, not the name's.
// In doubt the words stay in the path. A path opened inside a quote runs to its closing quote.
std::size_t path_end(const std::vector<std::string_view>& words, std::size_t first) {
  if (auto end = quoted_end(words, first)) return *end;
  const std::string_view name = last_name(words[first]);
  if (ends_here(name)) return first;
  std::size_t name_chars = text::char_count(name);
  std::size_t last = first;
  // The first word after the last one with a separator: only there can joining words be.
  std::size_t tail = first + 1;
  for (std::size_t k = first + 1; k < words.size(); ++k) {
    // An empty word is a second space: spacing, inside the name.
    if (words[k].empty()) {
      ++name_chars;
      continue;
    }
    const Next next = next_word(words[k], name_chars);
    if (next == Next::Stops) {
      while (last >= tail &&
             (words[last].empty() || listed(split_closers(words[last]).core, kJoiningWords))) {
        --last;
      }
      return last;
    }
    last = k;
    if (words[k].find_first_of(kSeparators) != std::string_view::npos) tail = k + 1;
    if (next == Next::Ends) return last;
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
