// File Explorer's sort of photo and video folders: the current user's default views of the
// Pictures and Videos folder types, and the views Explorer remembers for single folders that
// are already sorted by a date, set to date modified, newest first, without grouping. Writes
// only below HKEY_CURRENT_USER; restarts and notifies nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/registry.h"

namespace quib::health {

inline constexpr std::string_view kNoFolderTypeText =
    "Windows no tiene el tipo de carpeta de fotos o vídeos.";
inline constexpr std::string_view kSortNotSavedText =
    "No he podido guardar el orden de las fotos en el Registro.";
inline constexpr std::string_view kViewNotCopiedText =
    "No he podido copiar la vista de fotos de Windows.";
inline constexpr std::string_view kViewsNotFoundText = "No encuentro la vista de fotos en el Registro.";
inline constexpr std::string_view kViewNotOpenedText =
    "No he podido abrir la vista de fotos en el Registro.";

// The subkey names of the key, enumerated by index from 0 with a name buffer of 256 UTF-16
// units, up to the first index that fails (the end, or a name that does not fit).
std::vector<std::string> list_shell_bag_keys(platform::Hive hive, std::string_view key);

// Makes the value `name` of the existing key the REG_SZ `text`: true at once when it already is
// (its text without trailing null characters equal), else whether writing it succeeded.
bool write_registry_value(platform::Hive hive, std::string_view key, std::string_view name,
                          std::string_view text);

// First the default views of Pictures and then of Videos: a user without views of the type gets
// the machine-wide folder type copied, then every view gets "SortByList" = "prop:-System.
// DateModified" and an empty "GroupBy". The first failure stops everything with its text (what
// was changed stays). Then every remembered folder view whose "Sort" is one column of
// System.ItemDate or System.DateModified gets the 44-byte sort by date modified, descending.
// The number of remembered views rewritten.
Result<std::uint32_t, std::string> explorer_sort_by_date();

}  // namespace quib::health
