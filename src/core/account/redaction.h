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
// it was. A path begins at a word that begins with a drive root ("C:\", "d:/") or holds a
// backslash anywhere ("\\nas\x", "(C:\x", "carpeta\archivo"), and runs on over the words
// up to the last later word with a backslash that can continue it: the words between can be
// the rest of one Windows name (no < > : " | ? * / or control character, at most 255
// characters), so "C:\Users\Juan Carlos Pérez\Docs" is three "[ruta]". A path opened inside a
// quote (" or “) runs to the word that closes it. "C:" alone and web addresses stay. Pure:
// never fails, keeps no state.
std::string redact_personal_text(std::string_view text);

}  // namespace quib::account
