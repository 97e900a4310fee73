// The phrase lists are compared as plain substrings of a prepared copy of the text; the blanks
// written inside a phrase are what makes it need a whole word.
#include "core/assistant/phrases.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "base/text.h"

namespace quib::assistant {
namespace {

// Decides what a message is by looking for fixed Spanish phrases in it. Each test first prepares
// the text in its own way, and its list must be written in that form: folded lists have no
// accents, while the change lists, compared with merely lower-cased text, give accented and plain
// spellings. The forget and preference tests also join words by single blanks, which the
// suggestion and unresolved-answer tests do not. Nothing is shared but constant lists, so the
// tests can be called in any order.
constexpr std::string_view kForgetPhrases[] = {
    "olvida lo que sabes", "olvida todo lo que sabes", "olvidate de mi", "olvida mis gustos",
    "borra tu memoria",    "borra lo que sabes",       "no recuerdes nada",
};
// Fixes the number of phrases at build time. A forgotten comma would silently join two
// neighbouring literals into one phrase, and the count would then no longer match.
static_assert(std::size(kForgetPhrases) == 7);

// A blank on both sides asks for the whole word, so " uso " is not found in "abuso". A phrase open
// at the end also takes longer forms: " me gusta" matches "me gustan".
constexpr std::string_view kPreferencePhrases[] = {
    " me gusta",   " no me gusta", " prefiero ",   " odio ",        " me encanta",
    " no quiero ", " quiero que ", " siempre ",    " nunca ",       " no me ",
    " uso ",       " utilizo ",    " trabajo ",    " juego ",       " estudio ",
    " soy ",       " tengo ",      " mi movil",    " mi iphone",    " no toques ",
    " no borres ", " no muevas ",  " no se puede", " recuerda ",    " acuerdate ",
};
static_assert(std::size(kPreferencePhrases) == 25);

// Compared with the start of the message only. The blank in "que " keeps "quedan" from counting as
// a question word.
constexpr std::string_view kQuestionOpeners[] = {
    "cómo",  "como",  "qué",    "que ",   "por qué", "porque", "dónde",    "donde",
    "cuándo", "cuando", "cuál", "cual",   "cuánto",  "cuanto", "para qué",
};
static_assert(std::size(kQuestionOpeners) == 15);

constexpr std::string_view kChangePhrases[] = {
    "quiero que", "haz que", "no quiero",  "deja de",     "no me ", "avísame", "avisame",
    "que no se",  "prefiero", "cada ",     "a la semana", "al mes", "al día",  "al dia",
};
static_assert(std::size(kChangePhrases) == 14);

// Compared for equality with single words, so each verb form must be listed: "pon" is not found in
// "respondes".
constexpr std::string_view kChangeVerbs[] = {
    "llama",      "llamen",    "nombra",    "renombra", "agrupa",   "agrupar",  "separa",
    "cambia",     "cambiar",   "pon",       "ponme",    "poner",    "desactiva", "desactivar",
    "activa",     "activar",   "borra",     "borrar",   "bórrame",  "borrame",  "elimina",
    "eliminar",   "ordena",    "ordenar",   "ordéname", "mueve",    "mover",    "desinstala",
    "desinstalar", "quita",    "quitar",    "apaga",    "apagar",   "enciende", "encender",
    "vacía",      "vacia",     "vaciar",    "limpia",   "limpiar",  "límpiame", "limpiame",
    "guarda",     "guardar",   "conserva",  "conservar", "mantén",  "manten",   "recoge",
    "recoger",    "haz",       "hazme",     "copia",
};
static_assert(std::size(kChangeVerbs) == 53);

constexpr std::string_view kSuggestionPhrases[] = {
    "deberia",      "estaria bien",     "me gustaria que", "seria util",  "seria mejor",
    "podrias anadir", "podriais",       "propongo",        "sugiero",     "sugerencia",
    "mejora para quib", "echo de menos", "falta que",
};
static_assert(std::size(kSuggestionPhrases) == 13);

// The blank closing "no se " can come from punctuation: "No sé." is prepared as "no se " and
// matches.
constexpr std::string_view kUnresolvedPhrases[] = {
    "no puedo",       "todavia no",  "aun no",     "no lo se",   "no se ",
    "no tengo informacion", "no tengo datos", "no esta en", "no dispongo",
};
static_assert(std::size(kUnresolvedPhrases) == 9);

bool contains_any(std::string_view text, std::span<const std::string_view> phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view phrase) {
    return text.find(phrase) != std::string_view::npos;
  });
}

// Expects lower case: "Á" has no case of its own here and, being a letter, would keep its accent.
char32_t fold_char(char32_t c) {
  switch (c) {
    case U'á':
      return U'a';
    case U'é':
      return U'e';
    case U'í':
      return U'i';
    case U'ó':
    case U'ö':
      return U'o';
    case U'ú':
    case U'ü':
      return U'u';
    default:
      return text::is_letter_or_number(c) ? c : U' ';
  }
}

// Lower-cased and folded, spaces not collapsed: the preparation of the suggestion and
// unresolved-answer tests.
std::string lower_folded(std::string_view text) {
  // Lowering must come first, because the folding knows only the lower-case accented vowels.
  return fold_accents_for_matching(text::to_lower(text));
}

}  // namespace

std::string fold_accents_for_matching(std::string_view text) {
  std::string out;
  // Enough for the result: a replacement takes no more bytes than the character it stands for.
  out.reserve(text.size());
  for (char32_t c : text::code_points(text)) text::append_utf8(out, fold_char(c));
  return out;
}

std::string normalize_for_match(std::string_view text) {
  std::string out;
  // Splitting follows folding, so punctuation has already become blanks: "olvida,lo" gives two
  // words. A text of punctuation alone gives an empty string.
  for (const auto& word : text::split_unicode_whitespace(lower_folded(text))) {
    if (!out.empty()) out.push_back(' ');
    out += word;
  }
  return out;
}

bool is_forget_request(std::string_view question) {
  return contains_any(normalize_for_match(question), kForgetPhrases);
}

// "Uso Excel" becomes " uso excel " and so contains " uso ", although the word opens the message.
bool mentions_preference(std::string_view question) {
  // The added blanks give the first and the last word a blank on both sides.
  return contains_any(" " + normalize_for_match(question) + " ", kPreferencePhrases);
}

bool is_change_request(std::string_view question) {
  // Accents and punctuation are kept on purpose: the opener test needs to see "¿", and the lists
  // below carry accents.
  const std::string lower = text::to_lower(question);
  // Only "¿" and the plain blank are skipped before the opener test.
  std::string_view rest = lower;
  // Blanks and marks may come mixed and repeated; "¿ ¿cómo" is reduced to "cómo".
  while (true) {
    if (rest.starts_with(' ')) {
      rest.remove_prefix(1);
    } else if (rest.starts_with("\u00BF")) {
      // The mark takes two bytes in UTF-8, and the view counts bytes.
      rest.remove_prefix(2);
    } else {
      break;
    }
  }
  // Openers win over everything below: "¿Cómo limpiar el disco?" holds the verb "limpiar" and is
  // still no change request.
  for (std::string_view opener : kQuestionOpeners) {
    if (rest.starts_with(opener)) return false;
  }
  if (contains_any(lower, kChangePhrases)) return true;
  // Splitting into words drops the punctuation, so "¡limpia!" is compared as "limpia".
  for (const auto& word : text::letter_or_number_words(lower)) {
    if (std::find(std::begin(kChangeVerbs), std::end(kChangeVerbs), word) !=
        std::end(kChangeVerbs)) {
      return true;
    }
  }
  return false;
}

bool is_improvement_suggestion(std::string_view question) {
  return contains_any(lower_folded(question), kSuggestionPhrases);
}

bool is_unresolved_answer(std::string_view answer) {
  return contains_any(lower_folded(answer), kUnresolvedPhrases);
}

}  // namespace quib::assistant
