// Names that a listing cannot hand over: a name that is not valid Unicode (a lone UTF-16
// surrogate, which NTFS allows; on the emulated PC a host name that is not UTF-8) cannot be
// written in UTF-8, so nothing above the platform could name it back. Every backend leaves such
// an entry out of its listings and says so once per entry on standard error, so that no act is
// ever taken on a name that stands for something else.
#pragma once

#include <string_view>

namespace quib::platform {

inline constexpr std::string_view kUnreadableNameSkipped =
    "listado: se omite un nombre que no es Unicode válido en ";

// What stands for the folder in that line when the listing is of a held folder, whose path the
// backend does not keep.
inline constexpr std::string_view kHeldFolder = "una carpeta abierta sin seguir enlaces";

// Writes "listado: se omite un nombre que no es Unicode válido en <folder>" on standard error.
void warn_unreadable_name(std::string_view folder);

}  // namespace quib::platform
