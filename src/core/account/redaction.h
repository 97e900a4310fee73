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
// without a later » drops the rest of the text), then every path-like word replaced by
// "[ruta]". Words are the pieces between single U+0020 spaces, so the spacing stays exactly as
// it was. A word is path-like when it begins with a drive root ("C:\", "d:/"), or holds "\\"
// or ":\" anywhere; a word holding a backslash right after a word made "[ruta]" (one space
// between) is the rest of the same path, a name with a blank in it ("Mis fotos\x.jpg"), and is
// "[ruta]" too. A relative path on its own ("carpeta\archivo"), "C:" alone and web addresses
// stay. Pure: never fails, keeps no state.
std::string redact_personal_text(std::string_view text);

}  // namespace quib::account
