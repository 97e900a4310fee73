// The one privacy filter for texts built from local data before they leave the PC (the
// assistant's prompts, the diagnostics of a problem report): quoted names and path-like words
// become fixed placeholder words.
#pragma once

#include <string>
#include <string_view>

namespace quib::account {

inline constexpr std::string_view kRedactedName = "[archivo]";
inline constexpr std::string_view kRedactedPath = "[ruta]";

// The text with every span from « to the next » (both included) replaced by "[archivo]" (an «
// without a later » drops the rest of the text), then every word of a path replaced by
// "[ruta]". Words are the pieces between single U+0020 spaces, so the spacing stays exactly as
// it was. A path begins at a word that begins with a drive root ("C:\", "d:/", also after a
// bracket or "=": "(C:/x") or holds a backslash anywhere ("\\nas\x", "(C:\x",
// "carpeta\archivo"). Its names may hold blanks, written with either separator, so it runs on
// over the later words until it plainly ends: it takes the word that ends a sentence or a line
// ("Pablo."), and stops before a word that no Windows name goes on with (a clause word such as
// "que" or "ya", a word opening a question, a drive "d:", a character Windows refuses in names,
// another path or "[archivo]", or past 255 characters), leaving to the sentence the joining
// words ("y", "a", "de") right before such a word. So "C:\Users\Juan Carlos Pérez" is three
// "[ruta]" and "C:\a y D:\b" keeps its "y". A path opened inside a quote (" or “) runs to the
// word that closes it. "C:" alone and web addresses stay. Pure: never fails, keeps no state.
std::string redact_personal_text(std::string_view text);

}  // namespace quib::account
